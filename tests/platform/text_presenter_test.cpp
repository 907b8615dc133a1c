// The steady update, byte for byte: what it sends for xterm's and vt100's
// strings, and, read back by a small terminal of the test's own, that the
// bytes of any update leave the terminal showing exactly the screen wanted.
#include "platform/console/text_presenter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>

// From terminfo, for the one test that needs a terminal's speed (term.h's
// macros would clash with the names of TerminalStrings).
struct term;
extern "C" int setupterm(const char* type, int fd, int* error);
extern "C" term* set_curterm(term* terminal);
extern "C" int del_curterm(term* terminal);

namespace talvex {
namespace {

using Cells = Cell[SCREEN_ROWS][SCREEN_COLUMNS];

constexpr Cell BLANK{' ', LOW_VIDEO};

TerminalStrings xterm_strings() {
    TerminalStrings t;
    t.cursor_address = "\x1b[%i%p1%d;%p2%dH";
    t.column_address = "\x1b[%i%p1%dG";
    t.clear_screen = "\x1b[H\x1b[2J";
    t.bold = "\x1b[1m";
    t.normal = "\x1b(B\x1b[m";
    t.margins_off = "\x1b[?7l";
    t.margins_on = "\x1b[?7h";
    t.auto_margins = true;
    return t;
}

// As terminfo holds them, padding included; no column move.
TerminalStrings vt100_strings() {
    TerminalStrings t;
    t.cursor_address = "\x1b[%i%p1%d;%p2%dH$<5>";
    t.clear_screen = "\x1b[H\x1b[J$<50>";
    t.bold = "\x1b[1m$<2>";
    t.normal = "\x1b[m\x0f$<2>";
    t.margins_off = "\x1b[?7l";
    t.margins_on = "\x1b[?7h";
    t.auto_margins = true;
    return t;
}

// tmux's "screen": margins that cannot be switched off.
TerminalStrings screen_strings() {
    TerminalStrings t = xterm_strings();
    t.normal = "\x1b[m\x0f";
    t.margins_off.clear();
    t.margins_on.clear();
    return t;
}

std::unique_ptr<TextPresenterStrings> made(const TerminalStrings& terminal) {
    auto strings = std::make_unique<TextPresenterStrings>();
    EXPECT_TRUE(text_presenter_strings_make(terminal, *strings));
    return strings;
}

void fill(Cells& cells, Cell cell) {
    for (auto& row : cells)
        for (Cell& c : row) c = cell;
}

// A terminal shown blank and known, in low video.
void blank_known(TextPresenterShown& shown) {
    fill(shown.cells, BLANK);
    shown.known = true;
    shown.video_known = true;
}

std::string update(TextPresenterShown& shown, const Cells& wanted, const TextPresenterStrings& strings,
                   std::uint32_t rows = (1u << SCREEN_ROWS) - 1) {
    std::string bytes;
    text_presenter_update(shown, wanted, rows, strings, bytes);
    return bytes;
}

// --- a terminal of the test's own ---------------------------------------------

// Reads the bytes the update uses (moves, video, margins, clear, UTF-8) the
// way an xterm with auto margins does; anything else is a fault.
struct TestTerminal {
    char32_t glyph[SCREEN_ROWS][SCREEN_COLUMNS];
    bool high[SCREEN_ROWS][SCREEN_COLUMNS];
    int row = 0, column = 0;
    bool bold = false, margins = true, wrap_pending = false;
    std::string fault;

    explicit TestTerminal(const Cells& shown) {
        for (int r = 0; r < SCREEN_ROWS; ++r)
            for (int c = 0; c < SCREEN_COLUMNS; ++c) {
                glyph[r][c] = cp437_to_unicode(shown[r][c].code);
                high[r][c] = (shown[r][c].attribute & 0x08) != 0;
            }
    }

    void put(char32_t character) {
        if (wrap_pending) {
            wrap_pending = false;
            column = 0;
            if (++row == SCREEN_ROWS) {
                fault = "the screen scrolled";
                row = SCREEN_ROWS - 1;
            }
        }
        glyph[row][column] = character;
        high[row][column] = bold;
        if (column < SCREEN_COLUMNS - 1) {
            ++column;
        } else if (margins) {
            wrap_pending = true;
        }
    }

    void control(const std::string& parameters, char final) {
        int first = 0, second = 0;
        const bool two = std::sscanf(parameters.c_str(), "%d;%d", &first, &second) == 2;
        wrap_pending = false;
        if (final == 'H' && (parameters.empty() || two)) {
            row = parameters.empty() ? 0 : first - 1;
            column = parameters.empty() ? 0 : second - 1;
        } else if (final == 'G') {
            column = std::atoi(parameters.c_str()) - 1;
        } else if (final == 'm') {
            bold = parameters == "1";
        } else if (final == 'J' && parameters == "2") {
            for (int r = 0; r < SCREEN_ROWS; ++r)
                for (int c = 0; c < SCREEN_COLUMNS; ++c) glyph[r][c] = U' ', high[r][c] = false;
        } else if ((final == 'l' || final == 'h') && parameters == "?7") {
            margins = final == 'h';
        } else {
            fault = "unknown sequence " + parameters + final;
        }
    }

    void read(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size() && fault.empty();) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            if (byte == 0x1b && at + 1 < bytes.size() && bytes[at + 1] == '(') {
                at += 3;  // the character set: ASCII
            } else if (byte == 0x1b && at + 1 < bytes.size() && bytes[at + 1] == '[') {
                std::size_t end = at + 2;
                while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) ||
                                              bytes[end] == ';' || bytes[end] == '?'))
                    ++end;
                if (end == bytes.size()) fault = "a sequence cut short";
                if (end == bytes.size()) break;
                control(bytes.substr(at + 2, end - at - 2), bytes[end]);
                at = end + 1;
            } else if (byte < 0x20 || byte == 0x7f) {
                fault = "control byte " + std::to_string(byte);
            } else {
                const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : 3;
                char32_t c = length == 1 ? byte : length == 2 ? (byte & 0x1F) : (byte & 0x0F);
                for (int k = 1; k < length; ++k)
                    c = (c << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
                put(c);
                at += static_cast<std::size_t>(length);
            }
        }
    }

    // The first cell that differs from `wanted` (the bottom-right one only
    // when `bottom_right`), or "" when the terminal shows it all.
    std::string difference(const Cells& wanted, bool bottom_right) const {
        if (!fault.empty()) return fault;
        for (int r = 0; r < SCREEN_ROWS; ++r)
            for (int c = 0; c < SCREEN_COLUMNS; ++c) {
                if (!bottom_right && r == SCREEN_ROWS - 1 && c == SCREEN_COLUMNS - 1) continue;
                const Cell cell = wanted[r][c];
                if (glyph[r][c] != cp437_to_unicode(cell.code) ||
                    high[r][c] != ((cell.attribute & 0x08) != 0))
                    return "cell row " + std::to_string(r) + " column " + std::to_string(c);
            }
        return "";
    }
};

// --- the bytes of one update ----------------------------------------------------

struct UpdateCase {
    const char* what;
    TerminalStrings (*terminal)();
    void (*change)(Cells& wanted);
    const char* expected;
    bool video_known = true;
};

void put_text(Cells& cells, int row, int column, const char* text, std::uint8_t attribute = LOW_VIDEO) {
    for (; *text != '\0'; ++text, ++column)
        cells[row][column] = Cell{static_cast<std::uint8_t>(*text), attribute};
}

const UpdateCase UPDATE_CASES[] = {
    {"one changed cell", xterm_strings, [](Cells& w) { put_text(w, 3, 10, "A"); }, "\x1b[4;11HA"},
    {"a run of cells", xterm_strings, [](Cells& w) { put_text(w, 0, 5, "ABC"); }, "\x1b[1;6HABC"},
    {"a short gap is written over", xterm_strings, [](Cells& w) { put_text(w, 0, 0, "A  B"); },
     "\x1b[1;1HA  B"},
    {"a long gap is a column move", xterm_strings,
     [](Cells& w) {
         put_text(w, 0, 0, "A");
         put_text(w, 0, 40, "B");
     },
     "\x1b[1;1HA\x1b[41GB"},
    {"high video, and back to low at the end", xterm_strings,
     [](Cells& w) { put_text(w, 24, 1, "X", HIGH_VIDEO); }, "\x1b[25;2H\x1b[1mX\x1b(B\x1b[m"},
    {"CP437 as Unicode", xterm_strings,
     [](Cells& w) {
         put_text(w, 0, 0, "\xDA\xC4\xBF");
         w[1][0] = Cell{0x1B, LOW_VIDEO};
         w[1][1] = Cell{0x02, LOW_VIDEO};
     },
     "\x1b[1;1H┌─┐\x1b[2;1H←☻"},
    {"nothing changed, a NUL over a blank", xterm_strings,
     [](Cells& w) {
         w[5][5] = Cell{0, LOW_VIDEO};
     },
     ""},
    {"after another drawing, low video first", xterm_strings, [](Cells& w) { put_text(w, 2, 2, "A"); },
     "\x1b[3;3H\x1b(B\x1b[mA", false},
    {"the bottom-right cell with the margins off", xterm_strings, [](Cells& w) { put_text(w, 24, 79, "Z"); },
     "\x1b[25;80H\x1b[?7lZ\x1b[?7h"},
    {"no bottom-right cell where margins stay on", screen_strings, [](Cells& w) { put_text(w, 24, 79, "Z"); },
     ""},
    {"vt100: no literal padding", vt100_strings,
     [](Cells& w) {
         put_text(w, 3, 10, "A");
         put_text(w, 3, 40, "B", HIGH_VIDEO);
     },
     "\x1b[4;11HA\x1b[4;41H\x1b[1mB\x1b[m\x0f"},
};

TEST(TextPresenterUpdateTest, SendsTheCellsThatDifferWithTheTerminalsStrings) {
    for (const UpdateCase& c : UPDATE_CASES) {
        SCOPED_TRACE(c.what);
        const auto strings = made(c.terminal());
        TextPresenterShown shown;
        blank_known(shown);
        shown.video_known = c.video_known;
        Cells wanted;
        fill(wanted, BLANK);
        c.change(wanted);
        EXPECT_EQ(update(shown, wanted, *strings), c.expected);
        // What was recorded as shown is what was sent: the same screen again sends nothing.
        EXPECT_EQ(update(shown, wanted, *strings), "");
    }
}

TEST(TextPresenterUpdateTest, AnUnknownTerminalIsClearedThenDrawnWhole) {
    const auto strings = made(xterm_strings());
    TextPresenterShown shown;
    fill(shown.cells, Cell{'Q', HIGH_VIDEO});  // stale: none of it may be trusted
    text_presenter_forget(shown);
    Cells wanted;
    fill(wanted, BLANK);
    put_text(wanted, 0, 0, "AB");
    put_text(wanted, 9, 3, "C");
    // Only row 9 is marked as changed, yet every row is drawn.
    EXPECT_EQ(update(shown, wanted, *strings, 1u << 9), "\x1b(B\x1b[m\x1b[H\x1b[2JAB\x1b[10;4HC");
    EXPECT_TRUE(shown.known);
}

TEST(TextPresenterUpdateTest, RowsNotMarkedAreLeftAlone) {
    const auto strings = made(xterm_strings());
    TextPresenterShown shown;
    blank_known(shown);
    Cells wanted;
    fill(wanted, BLANK);
    put_text(wanted, 4, 0, "A");
    put_text(wanted, 7, 0, "B");
    EXPECT_EQ(update(shown, wanted, *strings, 1u << 7), "\x1b[8;1HB");
    EXPECT_EQ(update(shown, wanted, *strings, 1u << 4), "\x1b[5;1HA");
}

// --- padding ------------------------------------------------------------------

// A vt100 on a 9600-baud line needs its padding as delay bytes: 5 ms of a
// move are 5 NULs, 2 ms of a video change 2; never the text `$<5>`.
TEST(TextPresenterStringsTest, Vt100PaddingBecomesDelayBytesAtTheLinesSpeed) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo terminal here";
    termios modes{};
    tcgetattr(slave, &modes);
    cfsetospeed(&modes, B9600);
    cfsetispeed(&modes, B9600);
    tcsetattr(slave, TCSANOW, &modes);
    int error = 0;
    if (setupterm("vt100", slave, &error) != 0) {
        close(master);
        close(slave);
        GTEST_SKIP() << "no vt100 entry in terminfo here";
    }
    const auto strings = made(vt100_strings());
    del_curterm(set_curterm(nullptr));
    close(master);
    close(slave);
    EXPECT_EQ(strings->move_to[3][10], std::string("\x1b[4;11H") + std::string(5, '\0'));
    EXPECT_EQ(strings->bold, std::string("\x1b[1m") + std::string(2, '\0'));
    EXPECT_EQ(strings->clear_screen, std::string("\x1b[H\x1b[J") + std::string(53, '\0'));
}

TEST(TextPresenterStringsTest, PaddingWithoutAPadCharacterIsLeftOutNotSleptFor) {
    TerminalStrings terminal = vt100_strings();
    terminal.no_pad_character = true;
    terminal.bold = "\x1b[1m$<2*/>";
    const auto strings = made(terminal);
    EXPECT_EQ(strings->move_to[0][0], "\x1b[1;1H");
    EXPECT_EQ(strings->bold, "\x1b[1m");
    EXPECT_EQ(strings->clear_screen, "\x1b[H\x1b[J");
}

TEST(TextPresenterStringsTest, ATerminalThatCannotAddressTheCursorIsRefused) {
    TerminalStrings terminal = xterm_strings();
    terminal.cursor_address.clear();
    TextPresenterStrings strings;
    EXPECT_FALSE(text_presenter_strings_make(terminal, strings));
}

// --- read back ----------------------------------------------------------------

// Every cell of the screen changes, high and low video in turn, on a terminal
// whose way back to low video is long (the Linux console's): more than the
// 16 KiB a present once held, and not one cell is left out.
TEST(TextPresenterReadBackTest, AWholeScreenOfChangesArrivesWhole) {
    TerminalStrings console = xterm_strings();
    console.normal = "\x1b[0;10m";
    const auto strings = made(console);
    TextPresenterShown shown;
    blank_known(shown);
    Cells wanted;
    for (int r = 0; r < SCREEN_ROWS; ++r)
        for (int c = 0; c < SCREEN_COLUMNS; ++c)
            wanted[r][c] =
                Cell{static_cast<std::uint8_t>(0xB0 + (r + c) % 32), (c % 2) != 0 ? HIGH_VIDEO : LOW_VIDEO};
    const Cells& before = shown.cells;
    TestTerminal terminal(before);
    const std::string bytes = update(shown, wanted, *strings);
    ASSERT_GT(bytes.size(), 16384u);
    terminal.read(bytes);
    EXPECT_EQ(terminal.difference(wanted, true), "");
    EXPECT_FALSE(terminal.bold) << "the update must end in low video";
}

// Random screens over random screens, from a known terminal and from an
// unknown one: the terminal always ends up showing the screen wanted.
TEST(TextPresenterReadBackTest, AnyUpdateLeavesTheScreenWanted) {
    const auto strings = made(xterm_strings());
    std::mt19937 random(13);
    const std::uint8_t codes[] = {' ', 0, 'A', 'z', 0xB3, 0xC4, 0xDA, 0xFE, 0x02, 0x1B, 0xFF};
    auto random_cell = [&] {
        return Cell{codes[random() % std::size(codes)], random() % 4 == 0 ? HIGH_VIDEO : LOW_VIDEO};
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        TextPresenterShown shown;
        for (auto& row : shown.cells)
            for (Cell& cell : row) cell = random_cell();
        shown.known = round % 10 != 0;
        shown.video_known = round % 3 != 0;
        Cells wanted;
        const int density = 1 + static_cast<int>(random() % 20);  // a few changed cells, up to all of them
        for (int r = 0; r < SCREEN_ROWS; ++r)
            for (int c = 0; c < SCREEN_COLUMNS; ++c)
                wanted[r][c] = static_cast<int>(random() % 20) < density ? random_cell() : shown.cells[r][c];
        TestTerminal terminal(shown.cells);
        terminal.bold = !shown.video_known;  // whatever someone else left
        terminal.read(update(shown, wanted, *strings));
        ASSERT_EQ(terminal.difference(wanted, true), "");
    }
}

}  // namespace
}  // namespace talvex
