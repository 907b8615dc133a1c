// The map's grid: coarse cells over the graphic screen above the legend, in
// which stations stand and along whose rows, columns and diagonals links run.
//
// A cell's occupancy counter keeps stations apart and records lines: +6 for
// every station whose 3x3 block holds the cell, exactly 5 on a station's own
// cell, +1 for every link line passing through it; only a cell at 0 takes a
// new station. A cell also holds the name of the station placed there and,
// for each of the eight directions, a copy of the name of the station at the
// other end of the link leaving it that way. Cell 0 is reserved for showing
// stations that are not on the map. The grid draws nothing but the pixel
// repair of unmark_path.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/clock.h"

namespace talvex {

struct ViewScreen;

constexpr int CELL_PITCH_X = 39;
constexpr int CELL_PITCH_Y = 21;
constexpr int BOX_HALF_WIDTH = 18;
constexpr int BOX_HALF_HEIGHT = 9;
constexpr std::uint8_t NEIGHBOUR_WEIGHT = 6;
constexpr std::uint8_t STATION_MARK = 5;
constexpr std::uint8_t MIN_RUN = 2;
constexpr int NAME_COPY_SIZE = 10;  // a callsign text and its NUL
constexpr int CELL_NAME_SIZE = 11;
constexpr int DIRECTIONS = 8;

// Directions clockwise from north (screen up).
using Direction = std::uint8_t;
constexpr Direction NORTH = 0, NORTH_EAST = 1, EAST = 2, SOUTH_EAST = 3, SOUTH = 4, SOUTH_WEST = 5, WEST = 6,
                    NORTH_WEST = 7;

struct GridCell {
    std::uint8_t occupancy = 0;
    char name[CELL_NAME_SIZE] = {};             // the station placed here; kept when it leaves
    std::unique_ptr<char[]> links[DIRECTIONS];  // name copies of the stations linked that way
};

struct NetworkGrid {
    std::uint8_t columns = 0;
    std::uint8_t rows = 0;
    std::uint16_t cell_count = 0;
    std::unique_ptr<GridCell[]> cells;
};

struct ColRow {
    int column;
    int row;
};

struct PixelPoint {
    int x;
    int y;
};

// A free run: the farthest free cell met along a direction, at least MIN_RUN away.
struct FreeRun {
    bool found;
    std::uint8_t distance;
};

struct LabelLines {
    char line1[7];  // the callsign
    char line2[3];  // the SSID digits, or empty for SSID 0
};

// A grid sized for the screen: 18x16 when max_x is 719, 16x9 when max_y is
// 199, else 16x16; every cell free but the reserved corner. Throws
// std::bad_alloc when the cells cannot be had.
void grid_open(NetworkGrid& grid, int max_x, int max_y);
// Releases the cells and every name copy they hold.
void grid_close(NetworkGrid& grid);

// index mod columns, index div columns; no bounds test.
ColRow cell_to_colrow(const NetworkGrid& grid, std::uint16_t index);
// row * columns + column; no bounds test.
std::uint16_t colrow_to_cell(const NetworkGrid& grid, int column, int row);
bool in_grid(const NetworkGrid& grid, int column, int row);
// The pixel centre of a cell.
PixelPoint cell_centre(int column, int row);
// The cell k cells away in direction d; false for a direction above 7. No bounds test.
bool step(int column, int row, Direction d, std::uint8_t k, ColRow& out);
Direction next_direction(Direction d);
Direction opposite_direction(Direction d);
// The direction from the first cell to the second; south for a cell and itself.
Direction direction_between(int column1, int row1, int column2, int row2);
// Rows apart when the columns are equal, else columns apart.
int aligned_distance(int column1, int row1, int column2, int row2);

// The map's random picks: the classic DOS compiler's linear congruential
// generator, seeded once from the wall clock at the first pick and then run on,
// so picks made within one second differ like any others.
struct RandomPicks {
    bool seeded = false;
    std::uint32_t state = 0;
};

// The first value of the generator seeded with `seed`, 0 to 32767.
int first_rand(std::uint16_t seed);
// Seeds the picks with `seed` (a test's fixed layout); later picks run on from it.
void random_seed(RandomPicks& picks, std::uint32_t seed);
// The next value, 0 to 32767; the first call seeds from the clock's milliseconds.
int random_next(RandomPicks& picks, const Clock& clock);
std::uint16_t random_cell(const NetworkGrid& grid, RandomPicks& picks, const Clock& clock);
Direction random_direction(RandomPicks& picks, const Clock& clock);
// 2 to limit inclusive; limit is at least 2.
std::uint8_t random_distance(std::uint8_t limit, RandomPicks& picks, const Clock& clock);

// The farthest free cell from `index` along d before the grid's edge or a
// station's own cell (counter exactly 5); none when d's link slot is in use.
FreeRun free_run(const NetworkGrid& grid, std::uint16_t index, Direction d);
// One path mark on each cell strictly between the start and `distance` cells away.
void mark_path(NetworkGrid& grid, int column, int row, Direction d, std::uint8_t distance);
// Takes one path mark from each cell along d up to end_index; where a counter
// is left that is no multiple of 6, another line still crosses, and the
// cell's centre pixel is drawn again. Stops at the grid's edge if end_index
// is never met.
void unmark_path(NetworkGrid& grid, ViewScreen& screen, int column, int row, std::uint16_t end_index,
                 Direction d);
// +6 over the station's 3x3 block within the grid, then 5 on its own cell.
void reserve_station(NetworkGrid& grid, std::uint16_t index);
// -6 over the block, then 0 on its own cell; its name stays.
void release_station(NetworkGrid& grid, std::uint16_t index);
// The two label lines of a 9-character callsign text: the callsign, and the SSID digits.
LabelLines split_label(const char* name);

}  // namespace talvex
