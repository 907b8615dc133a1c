/*
 * Checks how a key in the keyboard queue becomes a menu command, how the line status shares row 25
 * with the date and clock, and how a list of digipeaters is printed. The key cases need a Host for
 * its queue and two counts that decide whether digits and the a key are accepted. The other tests
 * draw on a bare TextScreen and read it back with row_text, which keeps trailing blanks so that
 * columns can be cut out by position.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/main_screen.h"
#include "console/menu.h"

namespace talvex {
namespace {

struct KeyCase {
    const char* title;
    std::string codes;  // what the keyboard queue holds
    std::uint8_t link_count;
    std::uint16_t captured;
    MenuCommand command;
    // Compared only when the command is link_info.
    std::uint8_t slot;
};

class MenuKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MenuKeyTest, CodeAloneDecidesTheCommand) {
    const KeyCase& c = GetParam();
    auto host = std::make_unique<Host>();
    // The loop goes by the string's length, so the zero that opens an extended key is pushed too.
    for (char code : c.codes) key_queue_push(host->keys, static_cast<std::uint8_t>(code));
    const MenuKey key = read_menu_key(*host, c.link_count, c.captured);
    EXPECT_EQ(key.command, c.command);
    if (c.command == MenuCommand::link_info) {
        EXPECT_EQ(key.slot, c.slot);
    }
    EXPECT_TRUE(key_queue_empty(host->keys)) << "one key, extended or not, is read whole";
}

// A case prints as its title, so that the test's listed name carries no raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.title; }

// The same code gives the same command typed or extended: 0x3F is both the question mark and F5.
// Strings that begin with a zero need their length of 2, or the constructor would stop at once.
// With 3 links the digits 0 to 2 are valid, so 2 gives slot 2 and 3 gives no command.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeyTest,
    ::testing::Values(KeyCase{"NoKey", "", 3, 0, MenuCommand::none, 0},
                      KeyCase{"S", "s", 0, 0, MenuCommand::exit_saving, 0},
                      KeyCase{"E", "e", 0, 0, MenuCommand::exit_discarding, 0},
                      KeyCase{"Question", "?", 0, 0, MenuCommand::redraw_menu, 0},
                      KeyCase{"F5IsQuestion", std::string("\0\x3F", 2), 0, 0, MenuCommand::redraw_menu, 0},
                      KeyCase{"ScanCodeOfS", std::string("\0\x73", 2), 0, 0, MenuCommand::exit_saving, 0},
                      KeyCase{"C", "c", 0, 0, MenuCommand::toggle_capture, 0},
                      KeyCase{"D", "d", 0, 0, MenuCommand::dos_shell, 0},
                      KeyCase{"V", "v", 0, 0, MenuCommand::graphic_view, 0},
                      KeyCase{"AWithCaptures", "a", 0, 1, MenuCommand::analysis, 0},
                      KeyCase{"AWithoutCaptures", "a", 0, 0, MenuCommand::none, 0},
                      KeyCase{"DigitOfALink", "2", 3, 0, MenuCommand::link_info, 2},
                      KeyCase{"DigitPastTheLinks", "3", 3, 0, MenuCommand::none, 0},
                      KeyCase{"DigitOfAnEmptyTable", "0", 0, 0, MenuCommand::none, 0},
                      KeyCase{"CapitalS", "S", 3, 0, MenuCommand::none, 0},
                      KeyCase{"CapitalC", "C", 3, 0, MenuCommand::none, 0},
                      KeyCase{"F1", std::string("\0\x3B", 2), 3, 0, MenuCommand::none, 0}),
    [](const auto& info) { return std::string(info.param.title); });

std::string row_text(const TextScreen& screen, int row) {
    char text[SCREEN_COLUMNS + 1];
    screen_row_text(screen, row, text);
    return text;
}

TEST(LineStatus, StandsBetweenTheDateAndTheClockAndIsClearedAgain) {
    TextScreen screen;
    screen_init(screen);
    ClockShown shown;
    Now now{};
    // Date fields run year, day, month and time fields start with minute, hour: this is
    // 20-12-2026, 14:05.
    now.date = {2026, 20, 12};
    now.time = {5, 14, 0, 0};
    update_clock(screen, shown, now, CLOCK_COLUMN, CLOCK_ROW);
    draw_line_status(screen, std::string(100, 'x').c_str());  // longer than its place
    const std::string shown_row = row_text(screen, 25);
    EXPECT_EQ(shown_row.substr(1, 10), "20-12-2026");
    EXPECT_EQ(shown_row.substr(LINE_STATUS_COLUMN - 1, LINE_STATUS_WIDTH), std::string(LINE_STATUS_WIDTH, 'x'));
    EXPECT_EQ(shown_row.substr(74, 5), "14:05");
    EXPECT_EQ(screen_cell(screen, LINE_STATUS_COLUMN, 25).attribute, HIGH_VIDEO);
    draw_line_status(screen, nullptr);
    // Columns 12 to 74, the whole stretch between the date and the clock, must be blank again.
    EXPECT_EQ(row_text(screen, 25).substr(11, 63), std::string(63, ' '));
    EXPECT_EQ(row_text(screen, 25).substr(74, 5), "14:05");
}

TEST(PrintDigipeaters, WritesASpaceAndTheNineCharactersOfEachNode) {
    auto second = std::make_unique<DigiNode>(DigiNode{{"WIDE2 -12"}, nullptr});
    DigiNode first{{"DIGI1 -1 "}, std::move(second)};
    TextScreen screen;
    screen_init(screen);
    // A null list must print nothing: the next call's text is expected from column 1.
    print_digipeaters(screen, nullptr);
    print_digipeaters(screen, &first);
    // The two nodes take 10 columns each; the 21st character is a blank of the empty row.
    EXPECT_EQ(row_text(screen, 1).substr(0, 21), " DIGI1 -1  WIDE2 -12 ");
}

}  // namespace
}  // namespace talvex
