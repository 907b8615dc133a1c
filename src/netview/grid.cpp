// The grid's counters, directions and picks. The generator is the classic
// DOS compiler's linear congruential one, seeded once and run on: a generator
// seeded afresh from the clock's second at every pick draws the same cell for
// every pick of that second, and a search for a free cell would have to wait
// for the second to turn.
#include "netview/grid.h"

#include <cstdlib>
#include <cstring>

#include "netview/view_screen.h"

namespace talvex {
namespace {

struct GridSize {
    std::uint8_t columns, rows;
};

// Both tables are indexed by Direction, and rows grow down the screen, so NORTH is row -1. Entries
// four apart are negatives of each other, which opposite_direction relies on.
constexpr int STEP_COLUMN[DIRECTIONS] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int STEP_ROW[DIRECTIONS] = {-1, -1, 0, 1, 1, 1, 0, -1};

// Whole cells of 39 by 21 pixels that fit the screen: 18 columns take 702 of 720 pixels, 16 take
// 624, and 9 rows take 189 of 200 lines. Width is tested first, so a max_x of 719 gives 18x16
// whatever max_y is.
GridSize grid_size(int max_x, int max_y) {
    if (max_x == 719) return {18, 16};
    if (max_y == 199) return {16, 9};
    return {16, 16};
}

constexpr std::uint32_t RAND_MULTIPLIER = 22695477u;

// Adds `amount` to every counter of the 3x3 block around index, within the grid.
void add_to_block(NetworkGrid& grid, std::uint16_t index, int amount) {
    const ColRow at = cell_to_colrow(grid, index);
    for (int row = at.row - 1; row <= at.row + 1; ++row)
        for (int column = at.column - 1; column <= at.column + 1; ++column)
            if (in_grid(grid, column, row)) {
                std::uint8_t& counter = grid.cells[colrow_to_cell(grid, column, row)].occupancy;
                // The sum is cut back to 8 bits, so taking 6 from a station's own 5 gives 255;
                // release_station then overwrites that with 0.
                counter = static_cast<std::uint8_t>(counter + amount);
            }
}

}  // namespace

void grid_open(NetworkGrid& grid, int max_x, int max_y) {
    const GridSize size = grid_size(max_x, max_y);
    grid.cells.reset();
    grid.cells = std::make_unique<GridCell[]>(static_cast<std::size_t>(size.columns) * size.rows);
    grid.columns = size.columns;
    grid.rows = size.rows;
    grid.cell_count = static_cast<std::uint16_t>(size.columns * size.rows);
    // Needs columns and rows set, as they clip the block. On a 16-column grid it leaves 5 in cell
    // 0 and 6 in cells 1, 16 and 17, so no random placement uses them.
    reserve_station(grid, 0);
}

void grid_close(NetworkGrid& grid) {
    grid.cells.reset();
    grid.columns = grid.rows = 0;
    grid.cell_count = 0;
}

ColRow cell_to_colrow(const NetworkGrid& grid, std::uint16_t index) {
    return {index % grid.columns, index / grid.columns};
}

std::uint16_t colrow_to_cell(const NetworkGrid& grid, int column, int row) {
    return static_cast<std::uint16_t>(row * grid.columns + column);
}

// Tested before colrow_to_cell wherever a walk can leave the grid, because a column off the edge
// would name a cell of another row: column -1 of row 3 in 16 columns gives 47, the last cell of
// row 2.
bool in_grid(const NetworkGrid& grid, int column, int row) {
    const auto c = static_cast<std::int16_t>(column), r = static_cast<std::int16_t>(row);
    return c >= 0 && r >= 0 && c < grid.columns && r < grid.rows;
}

PixelPoint cell_centre(int column, int row) { return {CELL_PITCH_X * column + 18, CELL_PITCH_Y * row + 9}; }

bool step(int column, int row, Direction d, std::uint8_t k, ColRow& out) {
    if (d >= DIRECTIONS) return false;
    out = {column + STEP_COLUMN[d] * k, row + STEP_ROW[d] * k};
    return true;
}

Direction next_direction(Direction d) { return static_cast<Direction>((d + 1) % DIRECTIONS); }
Direction opposite_direction(Direction d) { return static_cast<Direction>((d + 4) % DIRECTIONS); }

// For cells on no common line this gives only the quadrant, so link_aligned tests alignment before
// it asks.
Direction direction_between(int column1, int row1, int column2, int row2) {
    const int dc = column2 - column1, dr = row2 - row1;
    if (dc == 0) return dr < 0 ? NORTH : SOUTH;
    if (dr == 0) return dc < 0 ? WEST : EAST;
    if (dc > 0) return dr > 0 ? SOUTH_EAST : NORTH_EAST;
    return dr > 0 ? SOUTH_WEST : NORTH_WEST;
}

int aligned_distance(int column1, int row1, int column2, int row2) {
    return column1 == column2 ? std::abs(row1 - row2) : std::abs(column1 - column2);
}

int first_rand(std::uint16_t seed) {
    // Unsigned arithmetic wraps modulo 2^32, as the generator needs. Seed 1 gives 22695478, whose
    // bits 16 to 30 are 346.
    const std::uint32_t next = RAND_MULTIPLIER * seed + 1u;
    return static_cast<int>((next >> 16) & 0x7FFF);
}

void random_seed(RandomPicks& picks, std::uint32_t seed) {
    picks.state = seed;
    picks.seeded = true;
}

int random_next(RandomPicks& picks, const Clock& clock) {
    if (!picks.seeded) random_seed(picks, static_cast<std::uint32_t>(clock_wall_ms(clock)));
    picks.state = RAND_MULTIPLIER * picks.state + 1u;
    return static_cast<int>((picks.state >> 16) & 0x7FFF);
}

std::uint16_t random_cell(const NetworkGrid& grid, RandomPicks& picks, const Clock& clock) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(random_next(picks, clock)) % grid.cell_count);
}

Direction random_direction(RandomPicks& picks, const Clock& clock) {
    return static_cast<Direction>(random_next(picks, clock) % 8);
}

std::uint8_t random_distance(std::uint8_t limit, RandomPicks& picks, const Clock& clock) {
    // A limit of 7 gives a remainder of 0 to 5 and so 2 to 7; a limit of 1 would divide by zero,
    // which free_run's MIN_RUN rules out.
    return static_cast<std::uint8_t>(random_next(picks, clock) % (limit - 1) + 2);
}

FreeRun free_run(const NetworkGrid& grid, std::uint16_t index, Direction d) {
    if (d >= DIRECTIONS || grid.cells[index].links[d]) return {false, 0};
    const ColRow from = cell_to_colrow(grid, index);
    std::uint8_t last = 0;
    for (std::uint8_t k = 1; k < 255; ++k) {
        ColRow at{};
        step(from.column, from.row, d, k, at);
        if (!in_grid(grid, at.column, at.row)) break;
        const std::uint8_t counter = grid.cells[colrow_to_cell(grid, at.column, at.row)].occupancy;
        if (counter == STATION_MARK) break;
        // Cells with lines or a neighbour's weight are passed over, not stopped at: counters 6, 0,
        // 1, 0, 5 going outward give a run of 4.
        if (counter == 0) last = k;
    }
    // One cell away lies in the start station's own 3x3 block, so B could not stand there.
    return last < MIN_RUN ? FreeRun{false, 0} : FreeRun{true, last};
}

void mark_path(NetworkGrid& grid, int column, int row, Direction d, std::uint8_t distance) {
    for (std::uint8_t k = 1; k < distance; ++k) {
        ColRow at{};
        if (step(column, row, d, k, at) && in_grid(grid, at.column, at.row))
            grid.cells[colrow_to_cell(grid, at.column, at.row)].occupancy += 1;
    }
}

void unmark_path(NetworkGrid& grid, ViewScreen& screen, int column, int row, std::uint16_t end_index,
                 Direction d) {
    for (std::uint8_t k = 1; k < 255; ++k) {
        ColRow at{};
        if (!step(column, row, d, k, at) || !in_grid(grid, at.column, at.row)) return;
        const std::uint16_t index = colrow_to_cell(grid, at.column, at.row);
        if (index == end_index) return;
        std::uint8_t& counter = grid.cells[index].occupancy;
        if (counter > 0) counter -= 1;
        // A station's neighbour crossed by two lines holds 8; taking one leaves 7, remainder 1, so
        // the pixel is redrawn, whereas 7 falling to 6 means no line is left.
        if (counter % NEIGHBOUR_WEIGHT != 0) draw_centre_pixel(screen, at.column, at.row);
    }
}

void reserve_station(NetworkGrid& grid, std::uint16_t index) {
    add_to_block(grid, index, NEIGHBOUR_WEIGHT);
    // Written after the block, which adds 6 to this cell too; free_run and path_meets_station look
    // for exactly 5.
    grid.cells[index].occupancy = STATION_MARK;
}

void release_station(NetworkGrid& grid, std::uint16_t index) {
    add_to_block(grid, index, -NEIGHBOUR_WEIGHT);
    grid.cells[index].occupancy = 0;
}

LabelLines split_label(const char* name) {
    LabelLines lines{};
    int length = 0;
    while (length < 6 && name[length] != '\0' && name[length] != ' ' && name[length] != '-') ++length;
    std::memcpy(lines.line1, name, static_cast<std::size_t>(length));
    // The SSID is read only behind a dash at the seventh character, so a shorter callsign must be
    // padded to six with spaces. N0CALL-12 gives N0CALL and 12. A length above 7 also makes
    // name[8] readable, if only as the NUL.
    if (std::strlen(name) > 7 && name[6] == '-') {
        lines.line2[0] = name[7];
        if (name[8] != ' ' && name[8] != '\0') lines.line2[1] = name[8];
    }
    return lines;
}

}  // namespace talvex
