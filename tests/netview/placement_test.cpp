// Placement and link drawing: the map's invariants over many random layouts
// on a scripted clock, the bounded search, the linking rules, removal, and
// flashes worked off on their deadlines.
#include "netview/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "map_fixture.h"

namespace talvex {
namespace {

using testing::cell_at;
using testing::clock_at_second;
using testing::counters;
using testing::open_map;
using testing::pixel;
using testing::set_pixels_in;

// The two ends by cell number. Either end may come first: the checks walk from a to b and ask for
// the link from both sides.
struct Link {
    std::uint16_t a, b;
};

// What the map should hold: its stations (the corner included) and links.
struct Layout {
    // Cell 0, the corner, is reserved as soon as the map opens, so it counts in the expected
    // counters. Code that picks or removes a station starts at index 1 to leave it alone.
    std::vector<std::uint16_t> stations{0};
    std::vector<Link> links;
};

// A station put on the map by hand, where a test wants it.
std::uint16_t put_station(NetMap& map, int column, int row, const char* name) {
    const std::uint16_t cell = cell_at(map, column, row);
    // Reserving changes the grid's counters and drawing changes the screen, so both are needed for
    // the two to agree. The name goes into the cell because a later link to this station is
    // checked against it.
    reserve_station(map.grid, cell);
    std::strcpy(map.grid.cells[cell].name, name);
    const LabelLines label = split_label(name);
    draw_station(map.screen, column, row, label.line1, label.line2);
    return cell;
}

// Works the counters out afresh from the layout, so the map's running additions and subtractions
// are compared with an independent sum. Neighbour weights add up where stations are close, and
// each line adds one to the cells it crosses.
std::vector<std::uint8_t> expected_counters(const NetMap& map, const Layout& layout) {
    std::vector<std::uint8_t> expected(map.grid.cell_count, 0);
    for (std::uint16_t s : layout.stations) {
        const ColRow at = cell_to_colrow(map.grid, s);
        for (int r = at.row - 1; r <= at.row + 1; ++r)
            for (int c = at.column - 1; c <= at.column + 1; ++c)
                if (in_grid(map.grid, c, r)) expected[colrow_to_cell(map.grid, c, r)] += NEIGHBOUR_WEIGHT;
    }
    // This assignment has to follow the loop above: a station's three-by-three block includes its
    // own cell, which would otherwise hold a neighbour weight instead of the mark.
    for (std::uint16_t s : layout.stations) expected[s] = STATION_MARK;
    for (const Link& link : layout.links) {
        const ColRow a = cell_to_colrow(map.grid, link.a), b = cell_to_colrow(map.grid, link.b);
        const Direction d = direction_between(a.column, a.row, b.column, b.row);
        // Both ends are left out. For a link from (3,3) to (6,6) the distance is 3, so k takes 1
        // and 2 and the cells (4,4) and (5,5) get one each. Crossing lines add up in the cell they
        // share.
        for (int k = 1; k < aligned_distance(a.column, a.row, b.column, b.row); ++k) {
            ColRow at{};
            step(a.column, a.row, d, static_cast<std::uint8_t>(k), at);
            expected[colrow_to_cell(map.grid, at.column, at.row)] += 1;
        }
    }
    return expected;
}

// A link is stored twice, once at each end: the slot towards B holds B's name, and the opposite
// slot in B holds A's. The pointers are tested before strcmp reads them, so an empty slot gives
// false.
bool names_each_other(const NetMap& map, const Link& link) {
    const ColRow a = cell_to_colrow(map.grid, link.a), b = cell_to_colrow(map.grid, link.b);
    const Direction d = direction_between(a.column, a.row, b.column, b.row);
    const auto& to_b = map.grid.cells[link.a].links[d];
    const auto& to_a = map.grid.cells[link.b].links[opposite_direction(d)];
    return to_b && to_a && std::strcmp(to_b.get(), map.grid.cells[link.b].name) == 0 &&
           std::strcmp(to_a.get(), map.grid.cells[link.a].name) == 0;
}

// Checks the whole map against the layout after every round. A failed ASSERT returns from this
// helper alone, so the caller has to look for a fatal failure itself.
void expect_layout_holds(const NetMap& map, const Layout& layout, const std::string& where) {
    for (std::size_t i = 0; i < layout.stations.size(); ++i)
        for (std::size_t j = i + 1; j < layout.stations.size(); ++j) {
            const ColRow a = cell_to_colrow(map.grid, layout.stations[i]);
            const ColRow b = cell_to_colrow(map.grid, layout.stations[j]);
            // The larger of the two differences counts. Stations at (3,3) and (4,5) give max(1, 2)
            // = 2 and pass, while (3,3) and (4,4) give 1 and fail. The corner takes part too.
            ASSERT_GE(std::max(std::abs(a.column - b.column), std::abs(a.row - b.row)), 2)
                << where << ": stations two or more cells apart";
        }
    for (const Link& link : layout.links) {
        const ColRow a = cell_to_colrow(map.grid, link.a), b = cell_to_colrow(map.grid, link.b);
        const int dc = std::abs(a.column - b.column), dr = std::abs(a.row - b.row);
        // Tested ahead of the checks that use a direction, since a direction and a step count
        // between two cells mean something only when they share a row, a column or a diagonal.
        ASSERT_TRUE(dc == 0 || dr == 0 || dc == dr) << where << ": the two ends in line";
        ASSERT_TRUE(already_linked(map, link.a, link.b) && already_linked(map, link.b, link.a)) << where;
        ASSERT_TRUE(names_each_other(map, link)) << where;
        const Direction d = direction_between(a.column, a.row, b.column, b.row);
        // With the ends in line, the larger difference is the number of steps between them,
        // whichever way the line runs. The two end cells are skipped because they are stations
        // themselves.
        for (int k = 1; k < std::max(dc, dr); ++k) {
            ColRow at{};
            step(a.column, a.row, d, static_cast<std::uint8_t>(k), at);
            const std::uint16_t between = colrow_to_cell(map.grid, at.column, at.row);
            ASSERT_EQ(std::count(layout.stations.begin(), layout.stations.end(), between), 0)
                << where << ": a line passes over no other station's box";
        }
    }
    // Compares the whole grid, not just the cells of the last change, so a counter left behind
    // anywhere by an earlier round or by a refused placement shows up here.
    ASSERT_EQ(counters(map.grid), expected_counters(map, layout)) << where;
}

// A different 9-character callsign text for every number, SSIDs included.
std::string station_name(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "S%04d-%-2d", number, number % 16);
    // A multiple of 16 would give the SSID 0, so the text is written again without one: 18 gives
    // "S0018-2 ", but 32 gives "S0032   ".
    if (number % 16 == 0) std::snprintf(name, sizeof name, "S%04d   ", number);
    return name;
}

// Each seed fills one grid, with the three adapters taking turns, so each gets 40 layouts. A round
// links two known stations, adds one beside a known station, or places a new pair, and the loop
// ends when a new pair finds no room.
TEST(PlacementInvariants, HoldOverManyRandomLayoutsUntilTheGridIsFull) {
    const GraphicsAdapter adapters[] = {
        {DRIVER_VGA, VGAHI}, {DRIVER_CGA, CGAHI}, {DRIVER_HERCMONO, HERCMONOHI}};
    for (int seed = 0; seed < 120; ++seed) {
        NetMap map;
        open_map(map, adapters[seed % 3]);
        // Taken after the map is opened, so it already holds the corner's reservation and the
        // weights around it. The counters must come back to exactly this.
        const std::vector<std::uint8_t> empty = counters(map.grid);
        Clock clock;
        clock_at_second(clock, 3600 * (seed % 24) + 37 * seed);
        // Seeding with the loop's number makes the test's own choices repeatable, so the seed and
        // round in a failure message lead back to the same sequence of picks.
        std::mt19937 pick(static_cast<unsigned>(seed));
        Layout layout;
        for (int round = 0;; ++round) {
            const std::string where = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            const std::string name_a = station_name(2 * round), name_b = station_name(2 * round + 1);
            const char* a = name_a.c_str();
            const char* b = name_b.c_str();
            // More than two entries means at least two stations besides the corner. With three
            // entries, 1 + pick() % 2 gives index 1 or 2, never the corner at 0.
            if (round % 4 == 3 && layout.stations.size() > 2) {
                // Two stations already on the map, linked when they line up with nothing between.
                const std::uint16_t p = layout.stations[1 + pick() % (layout.stations.size() - 1)];
                const std::uint16_t q = layout.stations[1 + pick() % (layout.stations.size() - 1)];
                // The same station may be picked twice, and the two may be linked already or out
                // of line. Nothing is recorded then, and the check below shows that a refusal left
                // the map unchanged.
                if (p != q && !already_linked(map, p, q) && link_aligned(map, p, q, SOLID_LINE))
                    layout.links.push_back({p, q});
            } else if (round % 3 == 2 && layout.stations.size() > 1) {
                const std::uint16_t next_to = layout.stations[1 + pick() % (layout.stations.size() - 1)];
                // The chosen station may have no usable direction left, so a refusal is no failure
                // here and the layout simply stays as it was. The last argument is a line style
                // from 0 to 2.
                const PlacedStation placed =
                    add_station_next_to(map, clock, next_to, b, static_cast<int>(pick() % 3));
                // The comma joins both pushes into one statement, so the station and its link are
                // recorded together or not at all.
                if (placed.placed)
                    layout.stations.push_back(placed.cell), layout.links.push_back({next_to, placed.cell});
            } else {
                // The clock is scripted, so any wait inside the placement would show as a
                // difference between the two readings.
                const std::int64_t before = clock_monotonic_ms(clock);
                const PlacedPair placed = place_pair(map, clock, a, b, static_cast<int>(pick() % 3));
                EXPECT_EQ(clock_monotonic_ms(clock), before) << where << ": placing never waits";
                // The one normal way out of the round loop: no room was found for two new
                // stations.
                if (!placed.placed) break;
                layout.stations.push_back(placed.cell_a);
                layout.stations.push_back(placed.cell_b);
                layout.links.push_back({placed.cell_a, placed.cell_b});
            }
            expect_layout_holds(map, layout, where);
            // Without this the rounds would go on over a map already known to be wrong and bury
            // the first message under later ones.
            if (::testing::Test::HasFatalFailure()) return;
            clock_advance(clock, 1000 * (1 + pick() % 5));
        }
        EXPECT_GE(layout.links.size(), 3u) << "seed " << seed;
        // Take everything off in a shuffled order: the counters come back as they were.
        std::shuffle(layout.links.begin(), layout.links.end(), pick);
        // Links go before stations, so that each station can be shown to have no links left when
        // its turn comes. The shuffled order makes crossing lines come off in different sequences.
        for (const Link& link : layout.links) remove_link(map, link.a, link.b);
        for (std::size_t i = 1; i < layout.stations.size(); ++i) {
            EXPECT_FALSE(has_links(map, layout.stations[i]));
            remove_station(map, layout.stations[i]);
        }
        EXPECT_EQ(counters(map.grid), empty) << "seed " << seed;
        // The area ends above the legend, which stays on the screen. A pixel found here is a
        // remnant of a box or a line.
        EXPECT_EQ(set_pixels_in(map, 0, 0, map.screen.max_x, map.grid.rows * CELL_PITCH_Y), 0)
            << "seed " << seed;
    }
}

TEST(PlacementSearch, AFullGridPlacesNothingAndChangesNothing) {
    NetMap map;
    open_map(map, {DRIVER_CGA, CGAHI});
    Clock clock;
    clock_at_second(clock, 50000);
    // The body is empty because the call does the work. The same two names go in each time, as
    // only the room they take matters here.
    while (place_pair(map, clock, "N0CALL   ", "N1CALL   ", SOLID_LINE).placed) {
    }
    // Copies of the counters and of the frame, taken once the grid is full. The refused pair has
    // other names, so a stray label or box would change the pixels.
    const std::vector<std::uint8_t> before = counters(map.grid);
    const std::vector<std::uint8_t> pixels = map.screen.graphics.frame.pixels;
    const std::int64_t start = clock_monotonic_ms(clock);
    EXPECT_FALSE(place_pair(map, clock, "K1AB     ", "F4XYZ    ", SOLID_LINE).placed);
    EXPECT_EQ(counters(map.grid), before);
    EXPECT_EQ(map.screen.graphics.frame.pixels, pixels);
    EXPECT_EQ(clock_monotonic_ms(clock), start) << "the random draws, then the ordered scan, and no wait";
}

// Twenty-nine new pairs within one second, the map keeping the last eight.
TEST(PlacementSearch, PlacementsWithinOneSecondNeverWaitAndDrawDifferentCells) {
    // The clock is never advanced in this test, so a choice of cells that followed the time alone
    // would start each pair from the same place.
    NetMap map;
    open_map(map);
    Clock clock;
    clock_at_second(clock, 40000);
    const std::int64_t start_ms = clock_monotonic_ms(clock), start_wall = clock_wall_ms(clock);
    std::vector<PlacedPair> kept;
    std::vector<std::uint16_t> first_cells;
    for (int pair = 0; pair < 29; ++pair) {
        // Keeping eight pairs leaves the map room for the next one. The oldest goes first, its
        // link before its two stations.
        if (kept.size() == 8) {
            remove_link(map, kept.front().cell_a, kept.front().cell_b);
            remove_station(map, kept.front().cell_a);
            remove_station(map, kept.front().cell_b);
            kept.erase(kept.begin());
        }
        const std::string a = station_name(2 * pair), b = station_name(2 * pair + 1);
        const PlacedPair placed = place_pair(map, clock, a.c_str(), b.c_str(), SOLID_LINE);
        ASSERT_TRUE(placed.placed) << "pair " << pair;
        ASSERT_EQ(clock_monotonic_ms(clock), start_ms) << "pair " << pair << " waited";
        kept.push_back(placed);
        first_cells.push_back(placed.cell_a);
    }
    EXPECT_EQ(clock_wall_ms(clock), start_wall) << "all in the same second";
    // std::unique drops only equal neighbours, so the cells have to be sorted first. Asking for 20
    // of 29 allows for cells that were freed by a removed pair and drawn again.
    std::sort(first_cells.begin(), first_cells.end());
    const auto distinct = std::unique(first_cells.begin(), first_cells.end()) - first_cells.begin();
    EXPECT_GE(distinct, 20) << "the pairs start on cells of their own, not on one cell drawn each second";
}

TEST(PlacementNextTo, AStationWithNoFreeDirectionGetsNoPartnerAndNothingChanges) {
    NetMap map;
    open_map(map);
    Clock clock;
    clock_at_second(clock, 1234);
    const std::uint16_t a = put_station(map, 1, 2, "N0CALL   ");
    // A slot counts as used once it holds a buffer, so filling them all blocks every direction
    // without drawing a line or touching a counter. The snapshots below are taken after this.
    for (Direction d = 0; d < DIRECTIONS; ++d)
        map.grid.cells[a].links[d] = std::make_unique<char[]>(NAME_COPY_SIZE);
    const std::vector<std::uint8_t> before = counters(map.grid);
    const std::vector<std::uint8_t> pixels = map.screen.graphics.frame.pixels;
    EXPECT_FALSE(add_station_next_to(map, clock, a, "N1CALL   ", SOLID_LINE).placed);
    EXPECT_EQ(counters(map.grid), before);
    EXPECT_EQ(map.screen.graphics.frame.pixels, pixels);
}

// The stations stand at (3,3), (4,5), (6,6) and (9,9). Snapshots before and after the one accepted
// link show that refusals change no counter and that removing the link takes back just what it
// added.
TEST(PlacementLinks, OnlyStationsInLineWithFreeSlotsAreLinked) {
    NetMap map;
    open_map(map);
    const std::uint16_t a = put_station(map, 3, 3, "N0CALL   ");
    const std::uint16_t off_line = put_station(map, 4, 5, "N1CALL   ");
    const std::uint16_t diagonal = put_station(map, 6, 6, "IW2ABC-12");
    const std::uint16_t beyond = put_station(map, 9, 9, "DB0XYZ   ");
    const std::vector<std::uint8_t> before = counters(map.grid);
    EXPECT_FALSE(link_aligned(map, a, off_line, SOLID_LINE)) << "one column and two rows apart";
    EXPECT_EQ(counters(map.grid), before);
    ASSERT_TRUE(link_aligned(map, a, diagonal, CENTER_LINE)) << "three columns and three rows apart";
    // Compared with the earlier value and not with 1, because both cells on the line lie next to
    // stations and already carry neighbour weights: (4,4) touches (3,3) and (4,5), and (5,5)
    // touches (4,5) and (6,6).
    EXPECT_EQ(map.grid.cells[cell_at(map, 4, 4)].occupancy, before[cell_at(map, 4, 4)] + 1);
    EXPECT_EQ(map.grid.cells[cell_at(map, 5, 5)].occupancy, before[cell_at(map, 5, 5)] + 1);
    EXPECT_TRUE(already_linked(map, a, diagonal));
    EXPECT_TRUE(already_linked(map, diagonal, a));
    const std::vector<std::uint8_t> linked = counters(map.grid);
    // The cell (9,9) lies on the same diagonal as (6,6), so the new link would need the slot that
    // already names the station at (6,6).
    EXPECT_FALSE(link_aligned(map, a, beyond, SOLID_LINE)) << "A's south-east slot is in use already";
    EXPECT_EQ(counters(map.grid), linked);
    remove_link(map, a, diagonal);
    EXPECT_FALSE(already_linked(map, a, diagonal));
    EXPECT_EQ(counters(map.grid), before);
}

// All three stand in row 5, at columns 2, 4 and 7. West and east are in line and have free slots,
// so the box at column 4 is what stops the link.
TEST(PlacementLinks, NoLineIsDrawnOverAThirdStationsBox) {
    NetMap map;
    open_map(map);
    const std::uint16_t west = put_station(map, 2, 5, "N0CALL   ");
    const std::uint16_t middle = put_station(map, 4, 5, "IW2ABC-12");
    const std::uint16_t east = put_station(map, 7, 5, "N1CALL   ");
    const std::vector<std::uint8_t> before = counters(map.grid);
    const std::vector<std::uint8_t> pixels = map.screen.graphics.frame.pixels;
    EXPECT_FALSE(link_aligned(map, west, east, SOLID_LINE)) << "IW2ABC stands between them";
    EXPECT_EQ(counters(map.grid), before);
    EXPECT_FALSE(already_linked(map, west, east));
    // Each of them still links to the station in between, and erasing that line leaves its box whole.
    ASSERT_TRUE(link_aligned(map, middle, east, SOLID_LINE));
    // The frame is compared whole with the one from before the line, so an erasure that cut into
    // either box's border would fail.
    remove_link(map, middle, east);
    EXPECT_EQ(map.screen.graphics.frame.pixels, pixels);
}

TEST(PlacementLinks, RemovingALineRedrawsTheCentreWhereAnotherCrossesIt) {
    NetMap map;
    open_map(map);
    const std::uint16_t west = put_station(map, 2, 5, "N0CALL   ");
    const std::uint16_t east = put_station(map, 8, 5, "N1CALL   ");
    const std::uint16_t north = put_station(map, 5, 2, "IW2ABC-12");
    const std::uint16_t south = put_station(map, 5, 8, "DB0XYZ   ");
    ASSERT_TRUE(link_aligned(map, west, east, SOLID_LINE));
    ASSERT_TRUE(link_aligned(map, north, south, SOLID_LINE));
    // The lines run along row 5 and column 5 and meet in cell (5,5), whose counter is 2 while both
    // are there. Erasing one line darkens the shared pixel, so the removal has to put it back for
    // the other.
    const PixelPoint crossing = cell_centre(5, 5);
    remove_link(map, west, east);
    EXPECT_EQ(pixel(map, crossing.x, crossing.y), 15) << "the north-south line keeps its pixel there";
    // Five pixels to the left is still on the old east-west line but clear of the vertical one, so
    // it must be dark.
    EXPECT_EQ(pixel(map, crossing.x - 5, crossing.y), 0) << "the east-west line is gone";
    EXPECT_TRUE(already_linked(map, north, south));
}

// Runs the flashes on a clock stepping by 10 ms until none is left; the inversions made.
int run_flashes(NetMap& map, std::int64_t& now) {
    int inversions = 0;
    // A negative deadline means no flash is left. The clock moves before each run, so the caller's
    // time ends at the last inversion. Steps of 10 ms hit deadlines 50 ms apart exactly, and boxes
    // inverted in the same step count once.
    while (flash_next_due(map) >= 0) {
        now += 10;
        if (flash_run_due(map, now)) ++inversions;
    }
    return inversions;
}

TEST(PlacementFlash, SixInversionsFiftyMillisecondsApartLeaveTheBoxAsItWas) {
    NetMap map;
    open_map(map);
    const std::uint16_t a = put_station(map, 5, 5, "N0CALL   ");
    const std::vector<std::uint8_t> before = map.screen.graphics.frame.pixels;
    std::int64_t now = 1000;
    flash_station(map, a, now);
    EXPECT_NE(map.screen.graphics.frame.pixels, before) << "the first inversion is at once";
    EXPECT_EQ(flash_next_due(map), 1050);
    // One millisecond early does nothing. The second inversion, at 1050, undoes the first, which
    // is why the frame matches the original again.
    EXPECT_FALSE(flash_run_due(map, 1049));
    EXPECT_TRUE(flash_run_due(map, 1050));
    EXPECT_EQ(map.screen.graphics.frame.pixels, before);
    // Two of the six are done, so four remain, at 1100, 1150, 1200 and 1250. The steps from 1010
    // up to 1090 find nothing due.
    EXPECT_EQ(run_flashes(map, now), 4);
    EXPECT_EQ(now, 1250) << "the sixth inversion 250 ms after the first";
    EXPECT_EQ(map.screen.graphics.frame.pixels, before);
}

TEST(PlacementFlash, ABoxFlashingAgainRestartsItsSequence) {
    NetMap map;
    open_map(map);
    const std::uint16_t a = put_station(map, 5, 5, "N0CALL   ");
    const std::vector<std::uint8_t> before = map.screen.graphics.frame.pixels;
    flash_station(map, a, 0);
    flash_run_due(map, 50);
    flash_run_due(map, 100);  // third inversion: shown inverted
    // The box is inverted at this moment, so the restart does not invert it again. The five that
    // follow come at 170, 220, 270, 320 and 370, which makes eight in all and leaves the box as
    // drawn.
    flash_station(map, a, 120);
    EXPECT_EQ(flash_next_due(map), 170);
    std::int64_t now = 120;
    EXPECT_EQ(run_flashes(map, now), 5) << "the inverted box counts as the new sequence's first";
    EXPECT_EQ(now, 370);
    EXPECT_EQ(map.screen.graphics.frame.pixels, before);
}

TEST(PlacementFlash, AStationOffTheMapShowsTwelveInversionsInTheCornerAndGoes) {
    NetMap map;
    open_map(map);
    std::int64_t now = 0;
    // The corner's box covers x from 0 to 36 and y from 0 to 18. The first inversion comes at once
    // and the other eleven follow every 50 ms, the last at 550, after which the box is erased.
    flash_unplaced_station(map, "N9OFF-3  ", now);
    EXPECT_GT(set_pixels_in(map, 0, 0, 36, 18), 0);
    EXPECT_STREQ(map.grid.cells[0].name, "N9OFF-3  ");
    EXPECT_EQ(run_flashes(map, now), 11);
    EXPECT_EQ(now, 550);
    EXPECT_EQ(set_pixels_in(map, 0, 0, 36, 18), 0) << "the corner is blank again";
    EXPECT_EQ(map.grid.cells[0].occupancy, STATION_MARK) << "and still reserved";
}

TEST(PlacementFlash, DrawingTurnsInvertedBoxesBackFirstSoTheyEndAsDrawn) {
    NetMap map;
    open_map(map);
    Clock clock;
    clock_at_second(clock, 777);
    const std::uint16_t a = put_station(map, 5, 5, "N0CALL   ");
    flash_station(map, a, 0);
    // A's box is inverted when this draws. It is turned back before the drawing, so the new line
    // and box are added to a normal picture. With two of the six inversions used, four are left.
    const PlacedStation b = add_station_next_to(map, clock, a, "N1CALL   ", SOLID_LINE);
    ASSERT_TRUE(b.placed);
    const std::vector<std::uint8_t> drawn = map.screen.graphics.frame.pixels;
    std::int64_t now = 0;
    EXPECT_EQ(run_flashes(map, now), 4) << "turning back counted as the second inversion";
    EXPECT_EQ(map.screen.graphics.frame.pixels, drawn);
    // B is removed in the middle of its flash. A flash left running would later invert the blank
    // cell and make a box appear there.
    flash_station(map, b.cell, now);
    remove_link(map, a, b.cell);
    remove_station(map, b.cell);
    EXPECT_EQ(flash_next_due(map), -1) << "a removed station's flash ends with it";
    const PixelPoint c =
        cell_centre(cell_to_colrow(map.grid, b.cell).column, cell_to_colrow(map.grid, b.cell).row);
    // Covers the whole box, border included: 18 pixels to each side of the centre and 9 above and
    // below.
    EXPECT_EQ(set_pixels_in(map, c.x - 18, c.y - 9, c.x + 18, c.y + 9), 0);
}

}  // namespace
}  // namespace talvex
