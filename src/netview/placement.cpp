/*
 * Puts stations on the map, links and removes them, and runs the flashing of their boxes. Each
 * change is made in two places that must agree: the grid (occupancy counters, cell names, link
 * slots at both ends) and the pixels on the screen. Operations that place, link or remove first
 * call flash_settle, so boxes shown inverted are back to normal before anything is drawn or
 * erased. Flashes are a list with one entry per cell; the caller asks flash_next_due when to wake
 * and then calls flash_run_due.
 */
#include "netview/placement.h"

#include <algorithm>
#include <cstring>

namespace talvex {
namespace {

// Cuts the name to 9 characters; make_unique zeroes the 10 bytes, so the last one is always the
// NUL. store_name cuts at the same length, which lets the two be compared with strcmp.
std::unique_ptr<char[]> name_copy(const char* name) {
    auto copy = std::make_unique<char[]>(NAME_COPY_SIZE);
    std::strncpy(copy.get(), name, NAME_COPY_SIZE - 1);
    return copy;
}

void store_name(GridCell& cell, const char* name) {
    // Clears the whole field first, since a cell keeps the name of a station that left and strncpy
    // fills only 9 of its 11 bytes.
    std::memset(cell.name, 0, sizeof cell.name);
    std::strncpy(cell.name, name, NAME_COPY_SIZE - 1);
}

// Reads the name from the cell, so store_name has to come first.
void draw_label(NetMap& map, std::uint16_t cell) {
    const ColRow at = cell_to_colrow(map.grid, cell);
    const LabelLines label = split_label(map.grid.cells[cell].name);
    draw_station(map.screen, at.column, at.row, label.line1, label.line2);
}

std::uint8_t counter_at(const NetMap& map, ColRow at) {
    return map.grid.cells[colrow_to_cell(map.grid, at.column, at.row)].occupancy;
}

// The first direction from `start` on, clockwise, with a free run; none found leaves run.found false.
FreeRun first_free_run(const NetworkGrid& grid, std::uint16_t cell, Direction start, Direction& d) {
    // The start direction is tried first and all eight are tried before giving up. `d` means
    // something to the caller only when a run was found.
    d = start;
    do {
        const FreeRun run = free_run(grid, cell, d);
        if (run.found) return run;
        d = next_direction(d);
    } while (d != start);
    return {false, 0};
}

// B's distance: a random one up to the run, moved out to the first free cell
// (the run's last cell was free when measured, so the search ends there at the latest).
std::uint8_t distance_for_b(NetMap& map, const Clock& clock, ColRow a, Direction d, std::uint8_t run) {
    // With a run of 5 and a pick of 3, cell 3 crossed by a line (counter 1) and cell 4 beside a
    // station (counter 6) are passed over, and 5 is returned without a test.
    std::uint8_t k = random_distance(run, map.picks, clock);
    for (; k < run; ++k) {
        ColRow at{};
        step(a.column, a.row, d, k, at);
        if (counter_at(map, at) == 0) break;
    }
    return k;
}

// B placed k cells from A along d, linked to it; A's slot d already names B.
std::uint16_t place_b(NetMap& map, std::uint16_t cell_a, Direction d, std::uint8_t k, const char* name_b,
                      int style) {
    const ColRow a = cell_to_colrow(map.grid, cell_a);
    ColRow b{};
    step(a.column, a.row, d, k, b);
    const std::uint16_t cell_b = colrow_to_cell(map.grid, b.column, b.row);
    reserve_station(map.grid, cell_b);
    store_name(map.grid.cells[cell_b], name_b);
    // Copies A's name out of its cell, so that name must already be stored.
    map.grid.cells[cell_b].links[opposite_direction(d)] = name_copy(map.grid.cells[cell_a].name);
    draw_label(map, cell_b);
    // Only the cells strictly between are marked. With B two cells from A, the one cell between
    // lies in both stations' blocks and, if nothing else touches it, ends at 6 + 6 + 1 = 13.
    mark_path(map.grid, b.column, b.row, opposite_direction(d), k);
    draw_link(map.screen, a.column, a.row, b.column, b.row, style);
    return cell_b;
}

PlacedPair place_pair_at(NetMap& map, const Clock& clock, std::uint16_t cell_a, Direction d, std::uint8_t run,
                         const char* name_a, const char* name_b, int style) {
    // The run was measured before this reservation and still holds: reserving A changes only its
    // own cell and those one step away, while B stands at least two steps off.
    reserve_station(map.grid, cell_a);
    store_name(map.grid.cells[cell_a], name_a);
    map.grid.cells[cell_a].links[d] = name_copy(name_b);
    draw_label(map, cell_a);
    const std::uint8_t k = distance_for_b(map, clock, cell_to_colrow(map.grid, cell_a), d, run);
    return {true, cell_a, place_b(map, cell_a, d, k, name_b, style)};
}

// A station's box (or the corner cell) on a cell strictly between: a line
// drawn through it would cross its label, and erasing the line later would
// cut its borders. Placement never runs a line over a station, so a
// station's counter is always exactly STATION_MARK.
bool path_meets_station(const NetworkGrid& grid, ColRow from, Direction d, std::uint8_t distance) {
    // Both ends are left out, as they carry STATION_MARK themselves and would refuse every link.
    for (std::uint8_t k = 1; k < distance; ++k) {
        ColRow at{};
        step(from.column, from.row, d, k, at);
        if (grid.cells[colrow_to_cell(grid, at.column, at.row)].occupancy == STATION_MARK) return true;
    }
    return false;
}

Flash* find_flash(NetMap& map, std::uint16_t cell) {
    for (Flash& flash : map.flashes)
        if (flash.cell == cell) return &flash;
    return nullptr;
}

void invert_flash(NetMap& map, Flash& flash) {
    const ColRow at = cell_to_colrow(map.grid, flash.cell);
    // A timer-only entry counts down without touching the screen, because its flash is shown
    // elsewhere.
    if (!flash.timer_only) {
        invert_station(map.screen, at.column, at.row);
        flash.inverted = !flash.inverted;
    }
    flash.inversions_left = static_cast<std::uint8_t>(flash.inversions_left - 1);
}

// Ends the flashes that have made all their inversions.
void end_finished_flashes(NetMap& map) {
    // The erasing is fixed on the corner, so erase_at_end may be set only for a flash on cell 0.
    // It must run before the finished entries are dropped from the list.
    for (const Flash& flash : map.flashes)
        if (flash.inversions_left == 0 && flash.erase_at_end) erase_station(map.screen, 0, 0);
    std::erase_if(map.flashes, [](const Flash& flash) { return flash.inversions_left == 0; });
}

// (Re)starts a sequence of `inversions` on the cell, the first one now.
void start_flash(NetMap& map, std::uint16_t cell, int inversions, bool erase_at_end, std::int64_t now_ms) {
    Flash* flash = find_flash(map, cell);
    if (flash == nullptr) {
        // The zero count is only a placeholder, replaced below before anything can drop the entry
        // as finished. Taking the address after push_back matters, as the list may move when it
        // grows.
        map.flashes.push_back({cell, 0, false, erase_at_end, now_ms});
        flash = &map.flashes.back();
    }
    // The first inversion is made in this call, so the timer is set for the second. An even number
    // of inversions leaves the box normal at the end; an odd one would leave it inverted.
    flash->due_ms = now_ms + FLASH_STEP_MS;
    flash->erase_at_end = erase_at_end;
    // A box shown inverted already has the sequence's first inversion.
    flash->inversions_left = static_cast<std::uint8_t>(flash->inverted ? inversions - 1 : inversions);
    if (!flash->inverted) invert_flash(map, *flash);
}

}  // namespace

PlacedPair place_pair(NetMap& map, const Clock& clock, const char* name_a, const char* name_b, int style) {
    flash_settle(map);
    Direction d = NORTH;
    std::uint16_t cell = 0;
    for (int draw = 0; draw < PLACE_RANDOM_DRAWS; ++draw) {
        cell = random_cell(map.grid, map.picks, clock);
        // This also keeps stations off the reserved corner, whose counter is not 0.
        if (map.grid.cells[cell].occupancy != 0) continue;
        const FreeRun run = first_free_run(map.grid, cell, random_direction(map.picks, clock), d);
        if (run.found) return place_pair_at(map, clock, cell, d, run.distance, name_a, name_b, style);
    }
    // When the random draws fail, the whole grid is scanned once from the last cell drawn,
    // wrapping at the end: with 256 cells, a start at 250 and step 10 give 260 % 256 = 4. Failure
    // therefore means that no free cell has a free run in any direction.
    for (std::uint16_t scanned = 0; scanned < map.grid.cell_count; ++scanned) {
        const auto at = static_cast<std::uint16_t>((cell + scanned) % map.grid.cell_count);
        if (map.grid.cells[at].occupancy != 0) continue;
        const FreeRun run = first_free_run(map.grid, at, NORTH, d);
        if (run.found) return place_pair_at(map, clock, at, d, run.distance, name_a, name_b, style);
    }
    return {false, 0, 0};
}

PlacedStation add_station_next_to(NetMap& map, const Clock& clock, std::uint16_t cell_a, const char* name_b,
                                  int style) {
    flash_settle(map);
    Direction d = NORTH;
    const FreeRun run = first_free_run(map.grid, cell_a, random_direction(map.picks, clock), d);
    if (!run.found) return {false, 0};
    // A already stands on the map, so only its link slot is filled. place_b fills the slot at the
    // other end.
    map.grid.cells[cell_a].links[d] = name_copy(name_b);
    const std::uint8_t k = distance_for_b(map, clock, cell_to_colrow(map.grid, cell_a), d, run.distance);
    return {true, place_b(map, cell_a, d, k, name_b, style)};
}

bool link_aligned(NetMap& map, std::uint16_t cell_a, std::uint16_t cell_b, int style) {
    const ColRow a = cell_to_colrow(map.grid, cell_a), b = cell_to_colrow(map.grid, cell_b);
    // Links run only along rows, columns and diagonals: (3,4) to (6,7) differs by 3 and 3 and
    // passes, (3,4) to (5,7) does not. A cell and itself would pass too, hence the separate test
    // below.
    const bool aligned =
        std::abs(a.column - b.column) == std::abs(a.row - b.row) || a.column == b.column || a.row == b.row;
    if (!aligned || cell_a == cell_b) return false;
    const Direction d = direction_between(a.column, a.row, b.column, b.row);
    const auto distance = static_cast<std::uint8_t>(aligned_distance(a.column, a.row, b.column, b.row));
    GridCell& at_a = map.grid.cells[cell_a];
    GridCell& at_b = map.grid.cells[cell_b];
    // One link per direction: a slot in use at either end cannot take this one.
    if (at_a.links[d] || at_b.links[opposite_direction(d)]) return false;
    if (path_meets_station(map.grid, a, d, distance)) return false;
    // Reached only after all the refusals, so a link that cannot be drawn leaves the flashes, the
    // grid and the screen as they were.
    flash_settle(map);
    mark_path(map.grid, a.column, a.row, d, distance);
    draw_link(map.screen, a.column, a.row, b.column, b.row, style);
    at_a.links[d] = name_copy(at_b.name);
    at_b.links[opposite_direction(d)] = name_copy(at_a.name);
    return true;
}

// Looking at B's slots is enough, because a link is recorded at both ends. The match is by station
// name, not by position.
bool already_linked(const NetMap& map, std::uint16_t cell_a, std::uint16_t cell_b) {
    const GridCell& b = map.grid.cells[cell_b];
    for (const std::unique_ptr<char[]>& copy : b.links)
        if (copy && std::strcmp(copy.get(), map.grid.cells[cell_a].name) == 0) return true;
    return false;
}

bool has_links(const NetMap& map, std::uint16_t cell) {
    const GridCell& at = map.grid.cells[cell];
    return std::any_of(std::begin(at.links), std::end(at.links),
                       [](const auto& copy) { return copy != nullptr; });
}

// Finds the link by B's name in A's slots, which gives its direction. When no slot matches,
// nothing is changed.
void remove_link(NetMap& map, std::uint16_t cell_a, std::uint16_t cell_b) {
    GridCell& at_a = map.grid.cells[cell_a];
    GridCell& at_b = map.grid.cells[cell_b];
    Direction d = 0;
    while (d < DIRECTIONS && !(at_a.links[d] && std::strcmp(at_a.links[d].get(), at_b.name) == 0)) ++d;
    if (d == DIRECTIONS) return;
    flash_settle(map);
    at_a.links[d].reset();
    at_b.links[opposite_direction(d)].reset();
    const ColRow a = cell_to_colrow(map.grid, cell_a), b = cell_to_colrow(map.grid, cell_b);
    // Erase first, then unmark: unmark_path redraws the centre pixel of cells that another line
    // still crosses, and erasing afterwards could wipe those pixels again.
    erase_link(map.screen, a.column, a.row, b.column, b.row);
    unmark_path(map.grid, map.screen, b.column, b.row, cell_a, opposite_direction(d));
}

// Link slots and path marks are left alone, so the station's links have to be taken off with
// remove_link first; has_links tells whether some remain.
void remove_station(NetMap& map, std::uint16_t cell) {
    flash_settle(map);
    // Without this, a flash with inversions left would later invert the emptied cell.
    std::erase_if(map.flashes, [cell](const Flash& flash) { return flash.cell == cell; });
    release_station(map.grid, cell);
    const ColRow at = cell_to_colrow(map.grid, cell);
    erase_station(map.screen, at.column, at.row);
}

// Draws nothing: it queues the box's rectangle and the number of inversions. A centre at (100,50)
// gives the corners (82,41) and (118,59).
void ask_flash(NetMap& map, std::uint16_t cell, int inversions) {
    const ColRow at = cell_to_colrow(map.grid, cell);
    const PixelPoint c = cell_centre(at.column, at.row);
    map.flashes_asked.push_back(
        {{c.x - BOX_HALF_WIDTH, c.y - BOX_HALF_HEIGHT, c.x + BOX_HALF_WIDTH, c.y + BOX_HALF_HEIGHT}, inversions});
}

void flash_station(NetMap& map, std::uint16_t cell, std::int64_t now_ms) {
    if (!map.flashes_shown_elsewhere) return start_flash(map, cell, FLASH_INVERSIONS, false, now_ms);
    ask_flash(map, cell, FLASH_INVERSIONS);
}

void flash_unplaced_station(NetMap& map, const char* name, std::int64_t now_ms) {
    Flash* shown = find_flash(map, 0);
    // Only the corner's own flash is put right here; other stations keep flashing. The count this
    // uses up does not matter, since it is set again below.
    if (shown != nullptr && shown->inverted) invert_flash(map, *shown);
    if (shown != nullptr) shown->inverted = false;
    erase_station(map.screen, 0, 0);
    store_name(map.grid.cells[0], name);
    draw_label(map, 0);
    if (!map.flashes_shown_elsewhere) return start_flash(map, 0, UNPLACED_FLASH_INVERSIONS, true, now_ms);
    ask_flash(map, 0, UNPLACED_FLASH_INVERSIONS);
    // The station goes from the corner when its flash is over, one wake later.
    if (shown == nullptr) {
        map.flashes.push_back({0, 1, false, true, 0, true});
        shown = &map.flashes.back();
    }
    // The single count left stands for the whole flash: when the time below is reached, it drops
    // to 0 without drawing and end_finished_flashes clears the corner. A new name shown meanwhile
    // starts the wait again.
    shown->inversions_left = 1;
    shown->timer_only = true;
    shown->due_ms = now_ms + UNPLACED_FLASH_INVERSIONS * FLASH_STEP_MS;
}

bool flash_run_due(NetMap& map, std::int64_t now_ms) {
    bool changed = false;
    for (Flash& flash : map.flashes) {
        // A late call makes one inversion per flash, not all those missed, and the next is timed
        // from now.
        if (flash.due_ms > now_ms) continue;
        invert_flash(map, flash);
        flash.due_ms = now_ms + FLASH_STEP_MS;
        changed = true;
    }
    end_finished_flashes(map);
    return changed;
}

// Gives -1 when no flash is running, which also marks "none yet" during the search.
std::int64_t flash_next_due(const NetMap& map) {
    std::int64_t next = -1;
    for (const Flash& flash : map.flashes)
        if (next < 0 || flash.due_ms < next) next = flash.due_ms;
    return next;
}

void flash_settle(NetMap& map) {
    // The inversion made here is one of the sequence's own, taken early: a flash inverted with 3
    // left goes back to normal with 2 left and resumes at its unchanged due time.
    for (Flash& flash : map.flashes)
        if (flash.inverted) invert_flash(map, flash);
    end_finished_flashes(map);
}

}  // namespace talvex
