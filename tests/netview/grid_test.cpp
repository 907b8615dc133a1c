// The grid: sizes for each screen, the occupancy rules, directions, the
// picks seeded once, free runs, path marks and their pixel repair, label lines.
#include "netview/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "map_fixture.h"

namespace talvex {
namespace {

using testing::cell_at;
using testing::open_map;
using testing::pixel;

// The largest coordinates are one less than the size in pixels: 719 means 720 pixels across.
struct SizeCase {
    int max_x, max_y;
    int columns, rows;
};

TEST(GridSize, ComesFromTheScreensLargestCoordinates) {
    // The columns fit a pitch of 40 pixels: 640 / 40 = 16 and 720 / 40 = 18. The rows do not
    // follow from the height alone: 199 gives 9 rows beside 639 but 16 beside 719.
    const SizeCase cases[] = {
        {719, 347, 18, 16}, {639, 199, 16, 9}, {639, 349, 16, 16}, {639, 479, 16, 16}, {719, 199, 18, 16},
    };
    for (const SizeCase& c : cases) {
        NetworkGrid grid;
        grid_open(grid, c.max_x, c.max_y);
        EXPECT_EQ(grid.columns, c.columns) << c.max_x << "x" << c.max_y;
        EXPECT_EQ(grid.rows, c.rows);
        EXPECT_EQ(grid.cell_count, c.columns * c.rows);
        EXPECT_EQ(grid.cell_count % 8, 0);
    }
}

TEST(GridOccupancy, ANewGridReservesTheCornerCellOnly) {
    NetworkGrid grid;
    grid_open(grid, 639, 349);
    for (int i = 0; i < grid.cell_count; ++i) {
        // On this grid of 16 by 16, cells 1, 16 and 17 are the three neighbours of corner cell 0.
        // The corner holds the station value 5 and each neighbour the weight 6.
        const int expected = i == 0 ? 5 : (i == 1 || i == 16 || i == 17) ? 6 : 0;
        EXPECT_EQ(grid.cells[i].occupancy, expected) << "cell " << i;
    }
}

TEST(GridOccupancy, AStationWeighsOnTheCellsAroundItWithinTheGrid) {
    struct Case {
        int column, row, changed;
    };
    // The count includes the station's own cell: a corner changes 2 x 2 = 4 cells, an edge 2 x 3 =
    // 6, and the middle 3 x 3 = 9.
    for (const Case c : {Case{15, 15, 4}, Case{15, 7, 6}, Case{7, 7, 9}}) {
        NetworkGrid grid;
        grid_open(grid, 639, 349);
        const std::vector<std::uint8_t> before = testing::counters(grid);
        const std::uint16_t index = colrow_to_cell(grid, c.column, c.row);
        reserve_station(grid, index);
        int changed = 0;
        for (int i = 0; i < grid.cell_count; ++i) changed += grid.cells[i].occupancy != before[i];
        EXPECT_EQ(changed, c.changed) << c.column << "," << c.row;
        EXPECT_EQ(grid.cells[index].occupancy, STATION_MARK);
        release_station(grid, index);
        // Release must take back exactly what reserve added, or cells would stay occupied after
        // their station has gone.
        EXPECT_EQ(testing::counters(grid), before);
    }
}

TEST(GridDirections, StepsOppositesAndTheDirectionBetweenTwoCells) {
    ColRow at{};
    // Rows grow southwards, so three steps south-west take 3 from the column and add 3 to the row.
    ASSERT_TRUE(step(5, 5, SOUTH_WEST, 3, at));
    EXPECT_EQ(at.column, 2);
    EXPECT_EQ(at.row, 8);
    EXPECT_FALSE(step(5, 5, 8, 1, at)) << "a direction above 7 yields nothing";
    EXPECT_EQ(opposite_direction(NORTH_EAST), SOUTH_WEST);
    EXPECT_EQ(next_direction(NORTH_WEST), NORTH);
    struct Case {
        int c1, r1, c2, r2;
        Direction d;
    };
    // The first case is a cell compared with itself, which yields SOUTH. The others lie on a
    // straight line or an exact diagonal.
    for (const Case c : {Case{3, 3, 3, 3, SOUTH}, Case{3, 3, 3, 1, NORTH}, Case{3, 3, 1, 3, WEST},
                         Case{3, 3, 6, 6, SOUTH_EAST}, Case{3, 3, 5, 1, NORTH_EAST},
                         Case{3, 3, 1, 5, SOUTH_WEST}, Case{3, 3, 1, 1, NORTH_WEST}, Case{3, 3, 9, 3, EAST}})
        EXPECT_EQ(direction_between(c.c1, c.r1, c.c2, c.r2), c.d) << c.c2 << "," << c.r2;
    EXPECT_EQ(aligned_distance(3, 3, 3, 8), 5);
    // A diagonal counts in steps, not as columns plus rows: from (3, 3) to (7, 7) is 4, not 8.
    EXPECT_EQ(aligned_distance(3, 3, 7, 7), 4);
}

TEST(GridPicks, SeededOnceFromTheClockThenRunOnWithinOneSecond) {
    Clock clock;
    NetworkGrid grid;
    grid_open(grid, 639, 349);
    // The clock is set once and not moved, so seeding again at each pick would repeat the same
    // cell 200 times.
    testing::clock_at_second(clock, 43200);
    RandomPicks picks;
    std::vector<std::uint16_t> cells;
    for (int pick = 0; pick < 200; ++pick) {
        cells.push_back(random_cell(grid, picks, clock));
        EXPECT_LT(cells.back(), grid.cell_count);
        EXPECT_LT(random_direction(picks, clock), DIRECTIONS);
        // Distances run from 2 up to the limit, both included, so a limit of 2 leaves one possible
        // answer.
        EXPECT_EQ(random_distance(2, picks, clock), 2);
        const std::uint8_t distance = random_distance(9, picks, clock);
        EXPECT_GE(distance, 2);
        EXPECT_LE(distance, 9);
    }
    // std::unique drops only neighbouring duplicates, hence the sort. An even draw of 200 from 256
    // cells gives about 139 distinct ones, so the bound of 100 leaves room.
    std::sort(cells.begin(), cells.end());
    const auto distinct = std::unique(cells.begin(), cells.end()) - cells.begin();
    EXPECT_GT(distinct, 100) << "picks within one second are as different as any";

    // The first pick seeds from the clock; the same seed gives the same picks.
    RandomPicks same_clock, seeded;
    // The cast keeps the low 32 bits of the milliseconds. Both generators then make the same calls
    // in the same order, which keeps them in step.
    random_seed(seeded, static_cast<std::uint32_t>(clock_wall_ms(clock)));
    for (int pick = 0; pick < 20; ++pick)
        EXPECT_EQ(random_cell(grid, same_clock, clock), random_cell(grid, seeded, clock));
    // With seed 1 the formula gives 22695478, whose upper 16 bits are 346.
    EXPECT_EQ(first_rand(1), 346) << "the generator is the DOS compiler's: 22695477 * seed + 1";
}

// A grid with the counters given along row 5 east of (2, 5).
NetworkGrid grid_with_row(std::vector<std::uint8_t> east_of_start) {
    NetworkGrid grid;
    grid_open(grid, 639, 349);
    // Entry k lands in column 3 + k, at distance k + 1 from the start. Only counters are written:
    // a 5 placed here adds no weight to its neighbours.
    for (std::size_t k = 0; k < east_of_start.size(); ++k)
        grid.cells[colrow_to_cell(grid, 3 + static_cast<int>(k), 5)].occupancy = east_of_start[k];
    return grid;
}

TEST(GridFreeRun, ReportsTheFarthestFreeCellBeforeAStationOrTheEdge) {
    struct Case {
        const char* title;
        std::vector<std::uint8_t> row;
        bool found;
        int distance;
    };
    // A run ends just before a counter of exactly 5, passes over other non-zero counters, and
    // reports the last 0 it met. With an empty row it reaches column 15, and 15 - 2 = 13. In the
    // second case the 0 behind the 5 is out of reach, so the answer is 4. A free cell at distance
    // 1 is too near to count.
    const Case cases[] = {
        {"to the edge", {}, true, 13},
        {"passes near-station and crossed cells", {6, 12, 1, 0, 5, 0}, true, 4},
        {"stops at a station", {0, 0, 5, 0, 0}, true, 2},
        {"a free cell at distance 1 only", {0, 5}, false, 0},
        {"a station crossed by a line does not stop it", {6, 6, 0, 0, 5}, true, 4},
    };
    for (const Case& c : cases) {
        NetworkGrid grid = grid_with_row(c.row);
        // Cells of the row not given stay free up to the edge unless a 5 stops the run.
        const FreeRun run = free_run(grid, colrow_to_cell(grid, 2, 5), EAST);
        EXPECT_EQ(run.found, c.found) << c.title;
        EXPECT_EQ(run.distance, c.distance) << c.title;
    }
}

TEST(GridFreeRun, ADirectionWhoseSlotIsInUseHasNoRun) {
    NetworkGrid grid;
    grid_open(grid, 639, 349);
    const std::uint16_t start = colrow_to_cell(grid, 5, 5);
    ASSERT_TRUE(free_run(grid, start, SOUTH).found);
    // The buffer is zero-filled and holds no name, so it is the slot being set that refuses the
    // run. The check above shows the way south was free before.
    grid.cells[start].links[SOUTH] = std::make_unique<char[]>(NAME_COPY_SIZE);
    EXPECT_FALSE(free_run(grid, start, SOUTH).found);
}

TEST(GridPaths, MarkingTouchesTheCellsBetweenAndUnmarkingRepairsCrossings) {
    NetMap map;
    open_map(map);
    // Counters along row 4 after unmarking, starting from: 1, 7, 13, 0 + 1, 6 + 1.
    const std::uint8_t start[] = {2, 8, 14, 1, 7};
    // Each counter starts one above the value wanted after unmarking, as if the path from (2, 4)
    // to (8, 4) were already marked.
    for (int k = 0; k < 5; ++k) map.grid.cells[cell_at(map, 3 + k, 4)].occupancy = start[k];
    unmark_path(map.grid, map.screen, 2, 4, cell_at(map, 8, 4), EAST);
    // A remainder of 1 over 0, 6 or 12 means that another line still crosses the cell, so its
    // centre is drawn again; at 0 and 6 no line is left. No path was drawn beforehand, so a lit
    // centre comes from the repair.
    const bool redrawn[] = {true, true, true, false, false};
    for (int k = 0; k < 5; ++k) {
        const PixelPoint c = cell_centre(3 + k, 4);
        EXPECT_EQ(map.grid.cells[cell_at(map, 3 + k, 4)].occupancy, start[k] - 1);
        EXPECT_EQ(pixel(map, c.x, c.y) != 0, redrawn[k]) << "counter " << start[k] - 1;
    }
    // Unmarking takes the end as a cell, marking takes a distance: 6 steps from column 2 reach
    // column 8, with five cells between. Marking must bring back the starting counters.
    mark_path(map.grid, 2, 4, EAST, 6);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(map.grid.cells[cell_at(map, 3 + k, 4)].occupancy, start[k]);
    EXPECT_EQ(map.grid.cells[cell_at(map, 8, 4)].occupancy, 0) << "the end cell is not touched";
}

TEST(GridLabels, TheCallsignAndTheSsidDigits) {
    struct Case {
        const char* name;
        const char* line1;
        const char* line2;
    };
    // Names are nine characters wide: a callsign padded to six, then a dash and the digits or
    // spaces. The padding goes even when it stands before the dash, and the dash is dropped.
    // Without an SSID the second line is empty.
    for (const Case c : {Case{"N0CALL   ", "N0CALL", ""}, Case{"N1CALL-7 ", "N1CALL", "7"},
                         Case{"IW2A  -12", "IW2A", "12"}, Case{"K1A      ", "K1A", ""}}) {
        const LabelLines lines = split_label(c.name);
        EXPECT_STREQ(lines.line1, c.line1) << c.name;
        EXPECT_STREQ(lines.line2, c.line2) << c.name;
    }
}

}  // namespace
}  // namespace talvex
