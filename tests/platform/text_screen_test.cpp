// The text screen behaves as the DOS console did: windows, wrapping,
// scrolling, the four control codes, and every other code as a glyph.
#include "platform/console/text_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace talvex {
namespace {

// Row `row` (1-based), columns first..last, as text.
std::string cells_text(const TextScreen& screen, int row, int first = 1, int last = SCREEN_COLUMNS) {
    std::string text;
    // Columns and rows here count from the screen's own corner, whatever window is selected: the
    // cell at column 1 of a window with left edge 10 is read as column 10.
    for (int column = first; column <= last; ++column) {
        text += static_cast<char>(screen_cell(screen, column, row).code);
    }
    return text;
}

// Fills the whole screen with `marker` so that a stray write shows.
void fill_screen(TextScreen& screen, char marker) {
    for (auto& row : screen.cells) {
        // Storing the cells directly leaves the cursor, the window and row_changed alone, and
        // cannot scroll as 2000 calls of putch would.
        for (Cell& cell : row) cell = Cell{static_cast<std::uint8_t>(marker), LOW_VIDEO};
    }
}

// The framework builds a new fixture for each test, and SetUp initialises its screen, so a test
// may write without placing the cursor first and count on starting at the top left.
class TextScreenTest : public ::testing::Test {
protected:
    void SetUp() override { screen_init(screen); }
    TextScreen screen;
};

TEST_F(TextScreenTest, SelectingAWindowHomesTheCursorAndWritesFromItsCorner) {
    gotoxy(screen, 40, 12);
    window(screen, 10, 5, 20, 8);
    EXPECT_EQ(wherex(screen), 1);
    EXPECT_EQ(wherey(screen), 1);
    cputs(screen, "AB");
    EXPECT_EQ(cells_text(screen, 5, 10, 11), "AB");
    EXPECT_EQ(wherex(screen), 3);
}

TEST_F(TextScreenTest, EmptyWindowIsRefusedAndOversizedOneIsClamped) {
    window(screen, 10, 5, 20, 8);
    // Left 30 lies past right 20, so the call is dropped whole and the window 10 to 20 from the
    // line above stays selected.
    window(screen, 30, 5, 20, 8);
    EXPECT_EQ(screen.window.left, 10);
    EXPECT_EQ(screen.window.right, 20);
    window(screen, 0, -3, 200, 99);
    EXPECT_EQ(screen.window.left, 1);
    EXPECT_EQ(screen.window.top, 1);
    EXPECT_EQ(screen.window.right, SCREEN_COLUMNS);
    EXPECT_EQ(screen.window.bottom, SCREEN_ROWS);
}

TEST_F(TextScreenTest, GotoxyOutsideTheWindowLeavesTheCursor) {
    window(screen, 10, 5, 20, 8);
    // The window is 20-10+1 = 11 columns by 8-5+1 = 4 rows, so (11, 4) is its last cell and still
    // allowed.
    gotoxy(screen, 11, 4);
    EXPECT_EQ(wherex(screen), 11);
    EXPECT_EQ(wherey(screen), 4);
    // Each of these three breaks one limit: column 12, row 5, column 0. The coordinate that is in
    // range is not applied either, so the cursor stays at (11, 4).
    gotoxy(screen, 12, 1);
    gotoxy(screen, 1, 5);
    gotoxy(screen, 0, 1);
    EXPECT_EQ(wherex(screen), 11);
    EXPECT_EQ(wherey(screen), 4);
}

TEST_F(TextScreenTest, WritingAtTheLastColumnMovesToTheNextRowAtOnce) {
    window(screen, 1, 1, 5, 3);
    // Five glyphs fill the row exactly and the cursor is already on row 2; no wrap is held back
    // until the sixth.
    cputs(screen, "abcde");
    EXPECT_EQ(cells_text(screen, 1, 1, 6), "abcde ");
    EXPECT_EQ(wherex(screen), 1);
    EXPECT_EQ(wherey(screen), 2);
    cputs(screen, "f");
    EXPECT_EQ(cells_text(screen, 2, 1, 1), "f");
}

TEST_F(TextScreenTest, WritingPastTheLastRowScrollsTheWindowAlone) {
    fill_screen(screen, '#');
    window(screen, 10, 5, 14, 7);
    clrscr(screen);
    highvideo(screen);
    cputs(screen, "abcdefghijklmno");  // the 15th glyph fills the last cell and scrolls
    // The window held abcde, fghij, klmno; the scroll drops the first and lifts the others. The #
    // at columns 9 and 15 lie just outside it.
    EXPECT_EQ(cells_text(screen, 5, 9, 15), "#fghij#");
    EXPECT_EQ(cells_text(screen, 6, 9, 15), "#klmno#");
    EXPECT_EQ(cells_text(screen, 7, 9, 15), "#     #");
    // The row the scroll blanks is expected in high video, the attribute in force by then,
    // although clrscr ran before highvideo.
    EXPECT_EQ(screen_cell(screen, 12, 7).attribute, HIGH_VIDEO);
    EXPECT_EQ(cells_text(screen, 4, 9, 15), "#######");
    EXPECT_EQ(cells_text(screen, 8, 9, 15), "#######");
    EXPECT_EQ(wherex(screen), 1);
    EXPECT_EQ(wherey(screen), 3);
}

TEST_F(TextScreenTest, ControlCodesMoveTheCursorWithoutWriting) {
    struct Case {
        const char* title;
        const char* text;
        const char* row1;
        const char* row2;
        int x, y;
    };
    // In the LF case the cursor stands at column 3 after "ab", so "cd" fills columns 3 and 4 of
    // row 2 and leaves it at (5, 2). The BEL text is split in two because b is a hex digit and
    // would be read as part of the escape.
    const Case cases[] = {
        {"LF moves down and keeps the column", "ab\ncd", "ab    ", "  cd  ", 5, 2},
        {"CR goes to column 1", "ab\rc", "cb    ", "      ", 2, 1},
        {"BS moves one left", "ab\bc", "ac    ", "      ", 3, 1},
        {"BS stops at column 1", "\b\bx", "x     ", "      ", 2, 1},
        {"BEL is ignored",
         "a\x07"
         "b",
         "ab    ", "      ", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // SetUp runs once for the whole test, so each case needs its own fresh screen.
        screen_init(screen);
        window(screen, 3, 2, 8, 4);
        cputs(screen, c.text);
        EXPECT_EQ(cells_text(screen, 2, 3, 8), c.row1);
        EXPECT_EQ(cells_text(screen, 3, 3, 8), c.row2);
        EXPECT_EQ(wherex(screen), c.x);
        EXPECT_EQ(wherey(screen), c.y);
    }
}

TEST_F(TextScreenTest, LineFeedOnTheLastRowScrolls) {
    window(screen, 1, 1, 10, 2);
    // LF keeps the column, so the CR is what brings each word back to column 1. The second LF
    // comes on the last row and pushes "one" out.
    cputs(screen, "one\r\ntwo\r\nthree");
    EXPECT_EQ(cells_text(screen, 1, 1, 5), "two  ");
    EXPECT_EQ(cells_text(screen, 2, 1, 5), "three");
    EXPECT_EQ(wherey(screen), 2);
}

TEST_F(TextScreenTest, EveryOtherCodeIsWrittenAsAGlyph) {
    // Left out are 0x07, 0x08, 0x0A and 0x0D, the codes putch acts on.
    const std::uint8_t codes[] = {0x00, 0x01, 0x02, 0x09, 0x0C, 0x18, 0x19, 0x1B, 0x7F, 0xB3, 0xFE, 0xFF};
    for (std::uint8_t code : codes) putch(screen, code);
    for (std::size_t i = 0; i < sizeof codes; ++i) {
        EXPECT_EQ(screen_cell(screen, static_cast<int>(i) + 1, 1).code, codes[i]) << "code " << int(codes[i]);
    }
    EXPECT_EQ(wherex(screen), static_cast<int>(sizeof codes) + 1);
}

// Received text must never act on the console, not even as LF, CR, BEL or BS.
TEST_F(TextScreenTest, CputGlyphsWritesControlBytesAsCells) {
    gotoxy(screen, 5, 3);
    cput_glyphs(screen, "\n\r\x07\x08", 4);
    EXPECT_EQ(cells_text(screen, 3, 5, 8), "\n\r\x07\x08");
    EXPECT_EQ(wherex(screen), 9);
    EXPECT_EQ(wherey(screen), 3);
}

TEST_F(TextScreenTest, ClrscrBlanksTheWindowInTheCurrentAttributeOnly) {
    fill_screen(screen, '#');
    window(screen, 3, 3, 5, 4);
    // Moving off the corner first lets the last two checks show that clrscr homes the cursor.
    gotoxy(screen, 2, 2);
    highvideo(screen);
    clrscr(screen);
    EXPECT_EQ(cells_text(screen, 2, 2, 6), "#####");
    EXPECT_EQ(cells_text(screen, 3, 2, 6), "#   #");
    EXPECT_EQ(cells_text(screen, 4, 2, 6), "#   #");
    EXPECT_EQ(cells_text(screen, 5, 2, 6), "#####");
    EXPECT_EQ(screen_cell(screen, 4, 4).attribute, HIGH_VIDEO);
    EXPECT_EQ(wherex(screen), 1);
    EXPECT_EQ(wherey(screen), 1);
}

TEST_F(TextScreenTest, GettextAndPuttextRestoreCodesAndAttributes) {
    highvideo(screen);
    cputs(screen, "saved");
    ScreenSave save;
    gettext(screen, save);
    lowvideo(screen);
    clrscr(screen);
    // Cleared after clrscr, so that the mask checked below comes from puttext alone.
    screen.row_changed = 0;
    puttext(screen, save);
    EXPECT_EQ(cells_text(screen, 1, 1, 5), "saved");
    EXPECT_EQ(screen_cell(screen, 1, 1).attribute, HIGH_VIDEO);
    EXPECT_EQ(std::memcmp(screen.cells, save.cells, sizeof save.cells), 0);
    EXPECT_EQ(screen.row_changed, (1u << SCREEN_ROWS) - 1);
}

TEST_F(TextScreenTest, RowsTouchedAreMarkedChanged) {
    screen.row_changed = 0;
    gotoxy(screen, 1, 5);
    cputs(screen, "x");
    // Bit 0 stands for row 1, so row 5 is bit 4.
    EXPECT_EQ(screen.row_changed, 1u << 4);
    screen.row_changed = 0;
    window(screen, 2, 18, 35, 22);
    gotoxy(screen, 34, 5);
    // (34, 5) is the last cell of this 34 by 5 window, so a single blank is enough to scroll it.
    putch(screen, ' ');  // scrolls rows 18 to 22
    EXPECT_EQ(screen.row_changed, 0x1Fu << 17);
}

// The packet window relies on this: its cursor waits on the last cell, and each
// line's first blank fills it, scrolls, and the rest lands on the new bottom row.
TEST_F(TextScreenTest, PacketLineScrollsTheWindowAndFillsTheBottomRow) {
    fill_screen(screen, '#');
    window(screen, 2, 18, 35, 22);
    clrscr(screen);
    const char* lines[] = {"  N0CALL   ->N1CALL-5   I      3 1", "  N1CALL-5 ->N0CALL     S   RR   4"};
    for (const char* line : lines) {
        window(screen, 2, 18, 35, 22);
        // Selecting the window has just homed the cursor, so it must be put back on the last cell
        // for every line. Each line is 34 characters: one fills that cell and scrolls, the other
        // 33 end at column 33, and a 35th would scroll again.
        gotoxy(screen, 34, 5);
        cprintf(screen, "%s", line);
        window(screen, 1, 1, 80, 25);
    }
    EXPECT_EQ(cells_text(screen, 22, 1, 36), "# N1CALL-5 ->N0CALL     S   RR   4 #");
    EXPECT_EQ(cells_text(screen, 21, 1, 36), "# N0CALL   ->N1CALL-5   I      3 1 #");
    EXPECT_EQ(cells_text(screen, 20, 2, 35), std::string(34, ' '));
    EXPECT_EQ(cells_text(screen, 17, 1, 36), std::string(36, '#'));
    EXPECT_EQ(cells_text(screen, 23, 1, 36), std::string(36, '#'));
}

TEST_F(TextScreenTest, CprintfWritesLongOutputWhole) {
    const std::string long_text(1000, 'z');
    cprintf(screen, "<%s>", long_text.c_str());
    EXPECT_EQ(screen_cell(screen, 1, 1).code, '<');
    // The output is 1002 characters: 12 full rows take 960, leaving 41 z and the closing > for row
    // 13, with the cursor at column 43.
    EXPECT_EQ(cells_text(screen, 13, 1, 43), std::string(41, 'z') + "> ");
    EXPECT_EQ(wherex(screen), 43);
    EXPECT_EQ(wherey(screen), 13);
}

}  // namespace
}  // namespace talvex
