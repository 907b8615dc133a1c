// The map kept in step with the link table: the station directory, building
// from the active links, links created and closed, the sender's flash, the
// rebuild and the map's keys.
#include "netview/view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "map_fixture.h"

namespace talvex {
namespace {

using testing::clock_at_second;
using testing::set_pixels_in;

// Drives a NetView against a link table and compares what they hold: the table's slots, the
// station directory, and the map's cells and pixels. A map test adds links, calls build_view,
// which opens the screen and draws, then changes a slot and reports the change to the view. The
// table has to change before the report, because the view reads it to decide which boxes and lines
// stay. Two plain tests exercise the directory and the table's queries without any view.
constexpr char A[] = "N0CALL   ";
// Station names are padded with blanks to nine characters, the width at which pairs are cut apart
// later on.
constexpr char B[] = "N1CALL-5 ";
constexpr char Y[] = "IW2ABC-12";
constexpr char Z[] = "DB0XYZ   ";

// Nine characters, the four of the arrow and nine more: the second name starts at offset 13.
std::string pair_text(const char* a, const char* b) { return std::string(a) + "<==>" + b; }

// Fills the next free slot and returns its number, so that a test can close the link later. The
// view is not told. Nothing checks for a full table, so a test may add no more than LINK_SLOTS
// links.
int add_link(LinkTable& table, const char* a, const char* b, const char* protocol = " AX-25",
             bool active = true) {
    const int slot = table.link_count++;
    LinkRecord& record = table.slots[slot];
    std::strcpy(record.pair, pair_text(a, b).c_str());
    std::strcpy(record.protocol, protocol);
    record.active = active ? 1 : 0;
    return slot;
}

// Holds a view that is not open yet: SetUp only chooses the adapter, and a test's own build_view
// opens the screen. Links added before that call are therefore part of the first layout.
struct ViewFixture : ::testing::Test {
    NetView view;
    LinkTable table{};
    Clock clock;

    void SetUp() override {
        init_link_table(table);
        // 36000 seconds is 10:00:00, a fixed start for the layouts that depend on the clock.
        clock_at_second(clock, 36000);
        view.map.screen.graphics.adapter = {DRIVER_VGA, VGAHI};
    }
    // Gives NOT_PLACED for a name that is not in the directory, which is how the tests ask whether
    // a station is on the map.
    std::uint16_t cell_of(const char* name) const { return directory_find(view.directory, name); }
    // Samples one border pixel, 18 left of and 9 above the centre of the station's cell. The
    // station must be placed, and an inverted box reads as not shown because its border is then
    // dark.
    bool box_shown(const char* name) const {
        const ColRow at = cell_to_colrow(view.map.grid, cell_of(name));
        const PixelPoint c = cell_centre(at.column, at.row);
        return getpixel(view.map.screen.graphics, c.x - 18, c.y - 9) != 0;
    }
    // Set pixels above the legend: the boxes and lines.
    int map_pixels() const { return set_pixels_in(view.map, 0, 0, 639, 16 * CELL_PITCH_Y); }
    // True for two cells in one column, one row or on one diagonal. Columns and rows count here,
    // not pixels: (2,3) and (5,6) differ by 3 both ways and are in line, (2,3) and (4,6) differ by
    // 2 and 3 and are not. Both stations must be placed.
    bool aligned(const char* a, const char* b) const {
        const ColRow p = cell_to_colrow(view.map.grid, cell_of(a)),
                     q = cell_to_colrow(view.map.grid, cell_of(b));
        return p.column == q.column || p.row == q.row ||
               std::abs(p.column - q.column) == std::abs(p.row - q.row);
    }
};

TEST(StationDirectory, FindsRemovesAndKeepsItsTailRight) {
    StationDirectory directory;
    directory_append(directory, A, 10);
    directory_append(directory, B, 20);
    directory_append(directory, Y, 30);
    EXPECT_EQ(directory_find(directory, B), 20);
    // Y is the last entry, so its removal has to move the tail back to B; otherwise the next
    // append would not join the chain.
    directory_remove(directory, Y);
    EXPECT_EQ(directory_find(directory, Y), NOT_PLACED);
    directory_append(directory, Z, 40);  // after the last entry went, the tail is its predecessor
    EXPECT_EQ(directory.tail->cell, 40);
    // Removing the first entry is the other end case: the head must pass on to B, which holds cell
    // 20.
    directory_remove(directory, A);
    EXPECT_EQ(directory.head->cell, 20);
    // A name that is not there must leave the other entries as they were.
    directory_remove(directory, "NOBODY   ");
    EXPECT_EQ(directory_find(directory, Z), 40);
    for (int i = 0; i < 500; ++i) directory_append(directory, "MANY     ", static_cast<std::uint16_t>(i));
    directory_clear(directory);
    EXPECT_EQ(directory.head, nullptr);
    // The tail has to be reset along with the head, or the next append would go through an entry
    // that is gone.
    EXPECT_EQ(directory.tail, nullptr);
    EXPECT_EQ(directory_find(directory, B), NOT_PLACED);
}

TEST(LinkTableTests, StylesActiveLinksAndPairsInEitherOrder) {
    EXPECT_EQ(protocol_line_style(" AX-25"), SOLID_LINE);
    EXPECT_EQ(protocol_line_style("    IP"), CENTER_LINE);
    EXPECT_EQ(protocol_line_style("NETROM"), DOTTED_LINE);
    LinkTable table{};
    init_link_table(table);
    EXPECT_TRUE(no_active_links(table));
    // An inactive record fills a slot but counts neither as an active link nor as another active
    // copy of its pair.
    add_link(table, A, B, " AX-25", false);
    EXPECT_TRUE(no_active_links(table));
    EXPECT_FALSE(pair_active_elsewhere(table, pair_text(A, B).c_str()));
    add_link(table, B, A);
    EXPECT_FALSE(no_active_links(table));
    // The only active record reads B then A, so the match must come from comparing the names in
    // both orders.
    EXPECT_TRUE(pair_active_elsewhere(table, pair_text(A, B).c_str()));
    // Sharing one station is not enough: A is in an active link, but not with Y.
    EXPECT_FALSE(pair_active_elsewhere(table, pair_text(A, Y).c_str()));
}

// B is already on the map when the second link is reached, so only Y needs a cell, and it must be
// one that a straight line from B can reach.
TEST_F(ViewFixture, BuildingPlacesAStationSharedWithANewPairInLineWithIt) {
    add_link(table, A, B);
    add_link(table, B, Y, "NETROM");
    ASSERT_TRUE(build_view(view, clock, table));
    ASSERT_NE(cell_of(Y), NOT_PLACED);
    EXPECT_TRUE(already_linked(view.map, cell_of(B), cell_of(Y))) << "the B-Y line is drawn";
    EXPECT_TRUE(aligned(B, Y));
    // The directory keeps the order of placing, so the third entry is the first station added
    // after the opening pair.
    EXPECT_STREQ(view.directory.head->next->next->name, Y) << "placed right after A and B";
}

TEST_F(ViewFixture, ABuildOfManyPairsNeverWaits) {
    for (int i = 0; i < LINK_SLOTS; ++i) {
        const std::string a = "A" + std::to_string(i) + "       ", b = "B" + std::to_string(i) + "       ";
        add_link(table, a.c_str(), b.c_str());
    }
    // The clock is scripted, so an equal reading before and after the build shows that nothing in
    // it let time pass.
    const std::int64_t start = clock_monotonic_ms(clock);
    ASSERT_TRUE(build_view(view, clock, table));
    EXPECT_EQ(clock_monotonic_ms(clock), start);
    int placed = 0;
    for (const StationEntry* e = view.directory.head.get(); e != nullptr; e = e->next.get()) ++placed;
    EXPECT_EQ(placed, 2 * LINK_SLOTS) << "all ten pairs found a place";
}

TEST_F(ViewFixture, BuildingTakesTheActiveSlotsOnlyEachOnce) {
    const char* names[] = {"S0       ", "S1       ", "S2       ", "S3       ", "S4       ",
                           "S5       ", "S6       ", "S7       ", "S8       ", "S9       "};
    for (int i = 0; i < LINK_SLOTS; ++i) {
        const std::string partner = "T" + std::to_string(i) + "       ";
        // Slots 0, 3, 6 and 9 are inactive, which leaves 1, 2, 4, 5, 7 and 8: six links with
        // twelve different stations.
        add_link(table, names[i], partner.c_str(), " AX-25", i % 3 != 0);
    }
    ASSERT_TRUE(build_view(view, clock, table));
    for (int i = 0; i < LINK_SLOTS; ++i) EXPECT_EQ(cell_of(names[i]) != NOT_PLACED, i % 3 != 0) << names[i];
    int entries = 0;
    for (const StationEntry* e = view.directory.head.get(); e != nullptr; e = e->next.get()) ++entries;
    // Six pairs give twelve stations at most; a slot taken twice could push the count above that.
    EXPECT_LE(entries, 12);
    EXPECT_GE(entries, 10) << "six pairs, a crowded one may be left off";
}

TEST_F(ViewFixture, ALinkBetweenAStationAndItselfStaysOffTheMap) {
    add_link(table, A, A);
    ASSERT_TRUE(build_view(view, clock, table));
    EXPECT_EQ(cell_of(A), NOT_PLACED);
    const int pixels = map_pixels();
    // The call still succeeds: a link from a station to itself is passed over, not reported as a
    // failure.
    EXPECT_TRUE(view_link_created(view, clock, table, pair_text(B, B).c_str(), " AX-25"));
    EXPECT_EQ(cell_of(B), NOT_PLACED);
    EXPECT_EQ(map_pixels(), pixels);
}

TEST_F(ViewFixture, NewLinksComeOnTheMapAsTheirStationsAllow) {
    add_link(table, A, B);
    ASSERT_TRUE(build_view(view, clock, table));
    // A new station next to one on the map.
    add_link(table, B, Y, "    IP");
    // B is on the map and Y is not, so this takes the path that places one station beside its
    // partner.
    ASSERT_TRUE(view_link_created(view, clock, table, pair_text(B, Y).c_str(), "    IP"));
    ASSERT_NE(cell_of(Y), NOT_PLACED);
    EXPECT_TRUE(aligned(B, Y));
    EXPECT_TRUE(already_linked(view.map, cell_of(B), cell_of(Y)));
    // Two stations on the map already linked: nothing new.
    const std::vector<std::uint8_t> pixels = view.map.screen.graphics.frame.pixels;
    // The pair is named in reverse and with another protocol, yet the line drawn for B and Y stays
    // as it is.
    ASSERT_TRUE(view_link_created(view, clock, table, pair_text(Y, B).c_str(), " AX-25"));
    EXPECT_EQ(view.map.screen.graphics.frame.pixels, pixels);
    // Two new stations.
    add_link(table, Z, "K1AB     ");
    // Neither station is on the map, so both need cells, as a pair does during a build.
    ASSERT_TRUE(view_link_created(view, clock, table, pair_text(Z, "K1AB     ").c_str(), " AX-25"));
    EXPECT_NE(cell_of(Z), NOT_PLACED);
    EXPECT_TRUE(box_shown("K1AB     "));
}

TEST_F(ViewFixture, ANewLinkBetweenStationsOutOfLineRebuildsTheMap) {
    add_link(table, A, B);
    add_link(table, Y, Z);
    ASSERT_TRUE(build_view(view, clock, table));
    // A second whose layout has A and Y out of line.
    for (int second = 1; aligned(A, Y) && second < 100; ++second) {
        // Each try moves the clock by a second to get another layout. The loop stops after 99
        // tries, and the assertion below ends the test if A and Y were in line in all of them.
        clock_advance(clock, 1000);
        ASSERT_TRUE(rebuild_view(view, clock, table));
    }
    ASSERT_FALSE(aligned(A, Y));
    // The link goes into the table before the view hears of it, since the rebuild lays the map out
    // from the table alone.
    add_link(table, A, Y);
    clock_advance(clock, 1000);
    ASSERT_TRUE(view_link_created(view, clock, table, pair_text(A, Y).c_str(), " AX-25"));
    for (const char* name : {A, B, Y, Z}) EXPECT_NE(cell_of(name), NOT_PLACED) << name;
    EXPECT_TRUE(already_linked(view.map, cell_of(A), cell_of(Y))) << "placed in line by the rebuild";
}

TEST_F(ViewFixture, AClosedLinkTakesItsStationsOffUnlessTheyHaveOtherLinks) {
    add_link(table, A, B);
    const int by = add_link(table, B, Y);
    ASSERT_TRUE(build_view(view, clock, table));
    // The slot is made inactive first: while it still counted as active, Y would seem to have a
    // link left.
    table.slots[by].active = 0;
    ASSERT_TRUE(view_link_closed(view, clock, table, table.slots[by].pair));
    EXPECT_EQ(cell_of(Y), NOT_PLACED);
    EXPECT_NE(cell_of(B), NOT_PLACED);
    // Wiping the line to Y must not damage the box of B, where that line ended.
    EXPECT_TRUE(box_shown(B));
    EXPECT_TRUE(already_linked(view.map, cell_of(A), cell_of(B)));
}

TEST_F(ViewFixture, APairStillActiveElsewhereKeepsItsLine) {
    const int first = add_link(table, A, B);
    add_link(table, B, A);
    ASSERT_TRUE(build_view(view, clock, table));
    // The second slot holds the same two stations in reverse and is still active, so the line
    // belongs to it as well.
    table.slots[first].active = 0;
    ASSERT_TRUE(view_link_closed(view, clock, table, table.slots[first].pair));
    EXPECT_TRUE(already_linked(view.map, cell_of(A), cell_of(B)));
}

// The table as the link tracker keeps it: a new link takes the oldest slot
// once all ten are used, and the map hears of both.
void turn_table_over(NetView& view, const Clock& clock, LinkTable& table, const std::string& a,
                     const std::string& b, int& oldest) {
    int slot = table.link_count;
    std::string evicted;
    if (table.link_count == LINK_SLOTS) {
        slot = oldest;
        // Ten links fill slots 0 to 9; the eleventh takes slot 0 and makes slot 1 the oldest, and
        // after slot 9 the turn comes back to 0.
        oldest = (oldest + 1) % LINK_SLOTS;
        // Copied before the slot is overwritten, because the view needs the name of the pair that
        // went.
        evicted = table.slots[slot].pair;
    } else {
        ++table.link_count;
    }
    std::strcpy(table.slots[slot].pair, pair_text(a.c_str(), b.c_str()).c_str());
    std::strcpy(table.slots[slot].protocol, " AX-25");
    table.slots[slot].active = 1;
    // Called once the slot holds the new pair, so the old one no longer counts as a link of its
    // stations, and before the new link is reported, so its cells are free by then.
    if (!evicted.empty()) view_link_left(view, table, evicted.c_str());
    ASSERT_TRUE(view_link_created(view, clock, table, table.slots[slot].pair, " AX-25"));
}

TEST_F(ViewFixture, TheMapFollowsTheTableAsLinksArePushedOut) {
    // An empty table is a valid start: the build succeeds with no station placed.
    ASSERT_TRUE(build_view(view, clock, table));
    int oldest = 0;
    for (int pair = 0; pair < 60; ++pair) {
        // Chains of three links share a station, so the map must keep shared boxes.
        const std::string a = "S" + std::to_string(pair / 3 * 3) + "         ";
        // Padded generously and cut to nine characters below, so one-digit and two-digit numbers
        // give names of the same width.
        const std::string b = "T" + std::to_string(pair) + "         ";
        // Pairs 0, 1 and 2 share S0. Pair 10 pushes out pair 0, but S0 must stay until pair 12
        // pushes out pair 2, its last link.
        turn_table_over(view, clock, table, a.substr(0, 9), b.substr(0, 9), oldest);
        // A fatal assertion in the helper only returns from the helper, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
        // Every active link of the table is drawn, and the map holds nothing else.
        int stations_of_table = 0;
        // One direction of the comparison: whatever the directory holds must be named in some
        // slot. The loop over the slots below checks the other direction.
        for (const StationEntry* e = view.directory.head.get(); e != nullptr; e = e->next.get()) {
            bool in_table = false;
            for (int slot = 0; slot < table.link_count; ++slot)
                in_table = in_table || std::strstr(table.slots[slot].pair, e->name) != nullptr;
            EXPECT_TRUE(in_table) << e->name << " stayed on the map after its links left the table";
            ++stations_of_table;
        }
        for (int slot = 0; slot < table.link_count; ++slot) {
            // Each name is cut out by position, since the first one is followed by the arrow and
            // not by a terminator.
            const std::string first(table.slots[slot].pair, 9), second(table.slots[slot].pair + 13, 9);
            ASSERT_NE(cell_of(first.c_str()), NOT_PLACED) << "pair " << pair << " slot " << slot;
            ASSERT_NE(cell_of(second.c_str()), NOT_PLACED) << "pair " << pair << " slot " << slot;
            EXPECT_TRUE(already_linked(view.map, cell_of(first.c_str()), cell_of(second.c_str())));
        }
        EXPECT_LE(stations_of_table, 2 * LINK_SLOTS);
    }
}

TEST_F(ViewFixture, APairWithNoRoomLeftRebuildsTheMapFromTheTable) {
    add_link(table, A, B);
    ASSERT_TRUE(build_view(view, clock, table));
    // Boxes of no link of the table fill the map, as links pushed out of it once did.
    for (int filler = 0;; ++filler) {
        const std::string a = "F" + std::to_string(filler) + "A        ", b = "F" + std::to_string(filler) + "B        ";
        // Placed straight on the map, so neither the table nor the directory knows these boxes.
        // They take up room, and a rebuild from the table has no reason to bring them back.
        if (!place_pair(view.map, clock, a.substr(0, 9).c_str(), b.substr(0, 9).c_str(), SOLID_LINE).placed)
            break;
    }
    add_link(table, Y, Z);
    ASSERT_TRUE(view_link_created(view, clock, table, pair_text(Y, Z).c_str(), " AX-25"));
    ASSERT_NE(cell_of(Y), NOT_PLACED) << "the rebuild made room";
    ASSERT_NE(cell_of(Z), NOT_PLACED);
    EXPECT_TRUE(already_linked(view.map, cell_of(Y), cell_of(Z)));
    EXPECT_TRUE(already_linked(view.map, cell_of(A), cell_of(B)));
    int entries = 0;
    for (const StationEntry* e = view.directory.head.get(); e != nullptr; e = e->next.get()) ++entries;
    // A, B, Y and Z, the stations of the table's two links.
    EXPECT_EQ(entries, 4);
    int stations = 0;
    // Starts at 1 because cell 0 is the corner's, used for a sender that has no place on the map.
    // The grid is counted as well as the directory, since the fillers were never in the directory.
    for (int i = 1; i < view.map.grid.cell_count; ++i) stations += view.map.grid.cells[i].occupancy == STATION_MARK;
    EXPECT_EQ(stations, 4) << "the fillers are gone";
}

// A hub with ten partners: no more than eight can stand in line with it.
// The map says how many of the table's links it does not show, and says
// nothing once a rebuild shows them all.
TEST_F(ViewFixture, TheMapSaysHowManyLinksItDoesNotShow) {
    std::vector<std::string> partners;
    for (int i = 0; i < 10; ++i) partners.push_back("P" + std::to_string(i) + "CALL   ");
    for (const std::string& partner : partners) add_link(table, A, partner.c_str());
    ASSERT_TRUE(build_view(view, clock, table));
    // The right end of the legend's rows, where the count is written.
    auto count_area = [this] { return set_pixels_in(view.map, 540, 338, 639, 349); };
    int shown = 0;
    for (const std::string& partner : partners)
        shown += cell_of(partner.c_str()) != NOT_PLACED && already_linked(view.map, cell_of(A), cell_of(partner.c_str()));
    EXPECT_LE(shown, 8);
    // With eight partners shown, for example, two of the ten links are hidden.
    EXPECT_EQ(view_hidden_links(view, table), 10 - shown);
    EXPECT_GT(count_area(), 0) << "the count of links not shown";

    // Two shown links close: the two left off stay off until a rebuild, which shows them.
    int closed = 0;
    for (int slot = 0; slot < table.link_count && closed < 2; ++slot) {
        const char* pair = table.slots[slot].pair;
        const std::string partner(pair + 13, 9);
        // A partner left off the map has no line to lose; only the closing of shown links is
        // wanted here.
        if (cell_of(partner.c_str()) == NOT_PLACED) continue;
        table.slots[slot].active = 0;
        ASSERT_TRUE(view_link_closed(view, clock, table, pair));
        ++closed;
    }
    // Both sides fall by two: with eight shown at first, eight links are now active and six drawn,
    // so two are still hidden.
    EXPECT_EQ(view_hidden_links(view, table), 10 - shown);
    // Eight partners are left, few enough for all of them to stand in line with the hub.
    ASSERT_EQ(view_key(view, clock, table, 'r'), ViewKeyResult::rebuilt);
    EXPECT_EQ(view_hidden_links(view, table), 0);
    EXPECT_EQ(count_area(), 0) << "a count said where every link is shown";
}

TEST_F(ViewFixture, TheLastLinkClosingLeavesTheLegendAlone) {
    const int slot = add_link(table, A, B);
    ASSERT_TRUE(build_view(view, clock, table));
    EXPECT_GT(map_pixels(), 0);
    table.slots[slot].active = 0;
    ASSERT_TRUE(view_link_closed(view, clock, table, table.slots[slot].pair));
    EXPECT_EQ(cell_of(A), NOT_PLACED);
    // Zero, not just fewer: both boxes and the line must be wiped without a trace.
    EXPECT_EQ(map_pixels(), 0);
    EXPECT_GT(set_pixels_in(view.map, 0, 338, 639, 349), 0) << "the legend";
}

TEST_F(ViewFixture, TheSenderFlashesOnTheMapOrInTheCorner) {
    add_link(table, A, B);
    ASSERT_TRUE(build_view(view, clock, table));
    Callsign source{};
    // Copies the nine characters without the terminator, into a callsign that starts out zeroed.
    std::memcpy(source.text, A, 9);
    flash_source(view, source, 0);
    EXPECT_FALSE(box_shown(A)) << "inverted: the border is dark";
    std::memcpy(source.text, Z, 9);
    flash_source(view, source, 10);
    // The flash of A is still running when the corner's begins; the second must not replace the
    // first.
    EXPECT_EQ(view.map.flashes.size(), 2u);
    EXPECT_STREQ(view.map.grid.cells[0].name, Z);
    // The earliest step of the two is reported: that of A, which began at 0, and not the corner's,
    // which began at 10.
    EXPECT_EQ(flash_next_due(view.map), 50);
}

// A window that times flashes itself gets the box to flash; the picture here is not inverted.
TEST_F(ViewFixture, FlashesShownElsewhereAreAskedOfThePresenterAsTheBox) {
    add_link(table, A, B);
    ASSERT_TRUE(build_view(view, clock, table));
    // Set after the build, so the picture is drawn as usual and only the flashes are handed over.
    view.map.flashes_shown_elsewhere = true;
    const std::vector<std::uint8_t> drawn = view.map.screen.graphics.frame.pixels;
    Callsign source{};
    std::memcpy(source.text, A, 9);
    flash_source(view, source, 0);
    EXPECT_EQ(view.map.screen.graphics.frame.pixels, drawn);
    // -1 means that no step is due, so a caller has nothing to wake for.
    EXPECT_EQ(flash_next_due(view.map), -1) << "no inversion of its own is timed";
    ASSERT_EQ(view.map.flashes_asked.size(), 1u);
    const ColRow at = cell_to_colrow(view.map.grid, cell_of(A));
    const PixelPoint c = cell_centre(at.column, at.row);
    EXPECT_EQ(view.map.flashes_asked[0].box.left, c.x - BOX_HALF_WIDTH);
    EXPECT_EQ(view.map.flashes_asked[0].box.bottom, c.y + BOX_HALF_HEIGHT);
    EXPECT_EQ(view.map.flashes_asked[0].inversions, FLASH_INVERSIONS);

    // One not on the map: shown in the corner, its flash asked, and taken off when the flash is over.
    view.map.flashes_asked.clear();
    std::memcpy(source.text, "W1AW     ", 9);
    flash_source(view, source, 1000);
    ASSERT_EQ(view.map.flashes_asked.size(), 1u);
    EXPECT_EQ(view.map.flashes_asked[0].inversions, UNPLACED_FLASH_INVERSIONS);
    EXPECT_GT(set_pixels_in(view.map, 0, 0, 36, 18), 0) << "the corner's station drawn";
    EXPECT_EQ(flash_next_due(view.map), 1000 + UNPLACED_FLASH_INVERSIONS * FLASH_STEP_MS) << "one wake, at its end";
    // Run at exactly the due time, which must already count as due.
    flash_run_due(view.map, 1000 + UNPLACED_FLASH_INVERSIONS * FLASH_STEP_MS);
    EXPECT_EQ(set_pixels_in(view.map, 0, 0, 36, 18), 0) << "the corner cleared";
    EXPECT_EQ(flash_next_due(view.map), -1);
}

TEST_F(ViewFixture, KeysRebuildOrLeaveAndCapitalRDoesNothing) {
    const int slot = add_link(table, A, B);
    // Seeded before the build and again before the rebuild, so both make the same picks and the
    // pixel counts can be compared.
    random_seed(view.map.picks, 1234);
    ASSERT_TRUE(build_view(view, clock, table));
    const std::vector<std::uint8_t> pixels = view.map.screen.graphics.frame.pixels;
    EXPECT_EQ(view_key(view, clock, table, 'R'), ViewKeyResult::none);
    EXPECT_EQ(view.map.screen.graphics.frame.pixels, pixels);
    // A protocol that changed keeps its line until the rebuild; the same seed gives the same layout.
    const int solid = map_pixels();
    std::strcpy(table.slots[slot].protocol, "    IP");
    EXPECT_EQ(map_pixels(), solid);
    random_seed(view.map.picks, 1234);
    EXPECT_EQ(view_key(view, clock, table, 'r'), ViewKeyResult::rebuilt);
    // The boxes and the line's ends are where they were, so the drop comes from the gaps in the
    // new line style alone.
    EXPECT_LT(map_pixels(), solid) << "dash and dot now";
    EXPECT_EQ(view_key(view, clock, table, KEY_ESC), ViewKeyResult::leave);
    EXPECT_FALSE(view.map.screen.graphics.open);
    // Leaving empties the directory as well as closing the screen, so no station keeps a cell on a
    // map that is gone.
    EXPECT_EQ(cell_of(A), NOT_PLACED);
}

TEST_F(ViewFixture, ARebuildThatCannotOpenGraphicsClosesTheMap) {
    add_link(table, A, B);
    ASSERT_TRUE(build_view(view, clock, table));
    // An empty adapter makes the next opening of the screen fail, while the map now showing was
    // opened with a good one.
    view.map.screen.graphics.adapter = GraphicsAdapter{};
    // Reported apart from leave, so a caller can tell a failed rebuild from the user's own exit.
    EXPECT_EQ(view_key(view, clock, table, 'r'), ViewKeyResult::lost);
    EXPECT_FALSE(view.map.screen.graphics.open);
    EXPECT_EQ(view.directory.head, nullptr);
}

}  // namespace
}  // namespace talvex
