// The steady update as a function of its arguments.
//
// The moves are made once, when the terminal opens, because tiparm costs more
// than a whole update; their padding goes through tputs then, so a terminal
// that needs delay bytes (a VT100 on a serial line) gets them and one that
// does not gets nothing. An update is then string work alone: no buffer of a
// fixed size, so no cell is ever left out of the bytes.

#include "platform/console/text_presenter.h"

#include <cstddef>

// From terminfo (term.h would also bring in macros such as `columns` and
// `lines` that clash with the names used here).
extern "C" char* tiparm(const char* capability, ...);
extern "C" int tputs(const char* text, int lines_affected, int (*put)(int));

namespace talvex {

namespace {

constexpr std::uint32_t ALL_ROWS = (1u << SCREEN_ROWS) - 1;
constexpr Cell BLANK{' ', LOW_VIDEO};
constexpr int LAST_ROW = SCREEN_ROWS - 1;
constexpr int LAST_COLUMN = SCREEN_COLUMNS - 1;

// CP437 codes 0x00-0x1F as the PC showed them; 0x00 is a blank.
constexpr char32_t LOW_GLYPHS[] = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
// CP437 codes 0x7F-0xFF; 0xFF is the no-break space.
constexpr char32_t HIGH_GLYPHS[] =
    U"⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof LOW_GLYPHS / sizeof(char32_t) == 0x20 + 1);
static_assert(sizeof HIGH_GLYPHS / sizeof(char32_t) == 0x81 + 1);

// --- the strings, made once ----------------------------------------------------

std::string* tputs_target = nullptr;  // where tputs_put appends; tputs takes no context of its own

int tputs_put(int byte) {
    tputs_target->push_back(static_cast<char>(byte));
    return byte;
}

// `text` without its padding marks (`$<5>`, `$<2*/>`).
std::string without_padding(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "$<") == 0) {
            const std::size_t end = text.find('>', at);
            if (end != std::string::npos) {
                at = end;
                continue;
            }
        }
        out.push_back(text[at]);
    }
    return out;
}

// `text` as the terminal is to get it: its padding turned by tputs into the
// delay bytes of the terminal's speed, or into nothing. A terminal without a
// pad character could only be waited for by sleeping, which an update never
// does: its padding is left out.
std::string padded(const char* text, int lines_affected, bool no_pad_character) {
    std::string out;
    if (text == nullptr || *text == '\0') return out;
    if (no_pad_character) return without_padding(text);
    tputs_target = &out;
    tputs(text, lines_affected, tputs_put);
    tputs_target = nullptr;
    return out;
}

// The parameters of a move put in, then its padding; "" when the capability does not take them.
std::string move_string(const std::string& capability, bool no_pad_character, int first, int second = 0) {
    if (capability.empty()) return {};
    return padded(tiparm(capability.c_str(), first, second), 1, no_pad_character);
}

// --- one update ----------------------------------------------------------------

bool high_video(Cell cell) { return (cell.attribute & 0x08) != 0; }

// Two cells the terminal shows alike (0x00 and 0x20 are both a blank).
bool looks_same(Cell a, Cell b) {
    return cp437_to_unicode(a.code) == cp437_to_unicode(b.code) && high_video(a) == high_video(b);
}

std::size_t utf8_length(char32_t character) {
    if (character < 0x80) return 1;
    if (character < 0x800) return 2;
    return 3;
}

// An update in progress: the bytes so far and where they leave the terminal's cursor.
struct Update {
    TextPresenterShown& shown;
    const TextPresenterStrings& strings;
    std::string& bytes;
    int row = -1;  // -1: not known
    int column = -1;
    bool bold = false;
};

bool has_video(const TextPresenterStrings& strings) {
    return !strings.bold.empty() && !strings.normal.empty();
}

void add_video(Update& update, bool bold) {
    if (!has_video(update.strings)) return;
    if (!update.shown.video_known) {
        update.bytes += update.strings.normal;  // after someone else drew, the video is whatever they left
        update.shown.video_known = true;
        update.bold = false;
    }
    if (bold == update.bold) return;
    update.bytes += bold ? update.strings.bold : update.strings.normal;
    update.bold = bold;
}

// The shorter of a move to the column alone (on the cursor's row) and a move to the cell.
const std::string& move_for(const Update& update, int row, int column) {
    const std::string& to_cell = update.strings.move_to[row][column];
    const std::string& to_column = update.strings.column_to[column];
    const bool same_row = row == update.row && !to_column.empty() && to_column.size() < to_cell.size();
    return same_row ? to_column : to_cell;
}

// What writing the cells from the cursor up to `column` again costs, against a move over them.
bool rewrite_is_shorter(const Update& update, const Cell (&wanted)[SCREEN_ROWS][SCREEN_COLUMNS], int row,
                        int column) {
    if (row != update.row || update.column < 0 || column <= update.column) return false;
    const std::size_t move = move_for(update, row, column).size();
    std::size_t cost = 0;
    bool bold = update.bold;
    for (int between = update.column; between < column && cost < move; ++between) {
        const Cell cell = wanted[row][between];
        if (has_video(update.strings) && high_video(cell) != bold) {
            bold = high_video(cell);
            cost += (bold ? update.strings.bold : update.strings.normal).size();
        }
        cost += utf8_length(cp437_to_unicode(cell.code));
    }
    return cost < move;
}

void add_cell(Update& update, int row, int column, Cell cell) {
    const bool bottom_right = row == LAST_ROW && column == LAST_COLUMN;
    if (bottom_right && !update.strings.bottom_right_writable) return;  // it would scroll the screen
    if (row != update.row || column != update.column) update.bytes += move_for(update, row, column);
    add_video(update, high_video(cell));
    if (bottom_right) update.bytes += update.strings.before_bottom_right;
    text_presenter_put_utf8(update.bytes, cp437_to_unicode(cell.code));
    if (bottom_right) update.bytes += update.strings.after_bottom_right;
    update.shown.cells[row][column] = cell;
    update.row = row;
    update.column = column + 1;
    // After the last column the cursor waits to wrap, or has wrapped: the next cell needs a full move.
    if (column == LAST_COLUMN) update.row = update.column = -1;
}

// The terminal blanked, the cursor at its top-left corner; every row is to be drawn.
void clear_terminal(Update& update) {
    TextPresenterShown& shown = update.shown;
    if (!shown.video_known && has_video(update.strings)) update.bytes += update.strings.normal;
    shown.video_known = true;
    update.bytes += update.strings.clear_screen;
    for (auto& row : shown.cells)
        for (Cell& cell : row) cell = BLANK;
    shown.known = true;
    update.row = update.column = 0;
}

void update_row(Update& update, const Cell (&wanted)[SCREEN_ROWS][SCREEN_COLUMNS], int row, bool every_cell) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
        const Cell cell = wanted[row][column];
        if (!every_cell && looks_same(cell, update.shown.cells[row][column])) continue;
        if (rewrite_is_shorter(update, wanted, row, column))
            for (int between = update.column; between < column; ++between)
                add_cell(update, row, between, wanted[row][between]);
        add_cell(update, row, column, cell);
    }
}

}  // namespace

char32_t cp437_to_unicode(std::uint8_t code) {
    if (code < 0x20) return LOW_GLYPHS[code];
    if (code < 0x7F) return code;
    return HIGH_GLYPHS[code - 0x7F];
}

void text_presenter_put_utf8(std::string& out, char32_t character) {
    const auto c = static_cast<std::uint32_t>(character);
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool text_presenter_strings_make(const TerminalStrings& terminal, TextPresenterStrings& out) {
    const bool npc = terminal.no_pad_character;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            out.move_to[row][column] = move_string(terminal.cursor_address, npc, row, column);
            if (out.move_to[row][column].empty()) return false;
        }
    }
    for (int column = 0; column < SCREEN_COLUMNS; ++column)
        out.column_to[column] = move_string(terminal.column_address, npc, column);
    out.clear_screen = padded(terminal.clear_screen.c_str(), SCREEN_ROWS, npc);
    const bool video = !terminal.bold.empty() && !terminal.normal.empty();
    out.bold = video ? padded(terminal.bold.c_str(), 1, npc) : "";
    out.normal = video ? padded(terminal.normal.c_str(), 1, npc) : "";
    // Where writing the last column moves on, the bottom-right cell is written
    // with the margins off, or not at all.
    const bool margins_switch = !terminal.margins_off.empty() && !terminal.margins_on.empty();
    out.bottom_right_writable = !terminal.auto_margins || margins_switch;
    out.before_bottom_right =
        terminal.auto_margins && margins_switch ? padded(terminal.margins_off.c_str(), 1, npc) : "";
    out.after_bottom_right =
        terminal.auto_margins && margins_switch ? padded(terminal.margins_on.c_str(), 1, npc) : "";
    return true;
}

void text_presenter_update(TextPresenterShown& shown, const Cell (&wanted)[SCREEN_ROWS][SCREEN_COLUMNS],
                           std::uint32_t rows, const TextPresenterStrings& strings, std::string& bytes) {
    Update update{shown, strings, bytes};
    // Without a clear, every cell is written over whatever the terminal shows.
    const bool every_cell = !shown.known && strings.clear_screen.empty();
    if (!shown.known) {
        rows = ALL_ROWS;
        if (every_cell) {
            shown.known = true;
        } else {
            clear_terminal(update);
        }
    }
    for (int row = 0; row < SCREEN_ROWS; ++row)
        if ((rows & (1u << row)) != 0) update_row(update, wanted, row, every_cell);
    if (update.bold) bytes += strings.normal;
}

void text_presenter_forget(TextPresenterShown& shown) {
    shown.known = false;
    shown.video_known = false;
}

}  // namespace talvex
