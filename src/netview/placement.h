// The operations that change the map: placing a new linked pair at random,
// placing a station next to one on the map, linking two placed stations that
// line up, testing and removing links and stations, and flashing a station.
// Each keeps the grid (counters, names, link slots) and the picture in step.
//
// A link between A and B is four things made and undone together: B's name
// in A's slot for the direction from A to B, A's name in B's opposite slot,
// one path mark on every cell strictly between them, and the line.
//
// A flash does not hold the program: it is a sequence of box inversions 50 ms
// apart that flash_run_due works off as their times come. While any box is
// inverted nothing else is drawn: every drawing operation here first turns
// inverted boxes back (counting that as their next inversion), so a box
// always ends as it was drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "netview/grid.h"
#include "netview/view_screen.h"
#include "platform/graphics/presenter.h"
#include "platform/host/clock.h"

namespace talvex {

constexpr int FLASH_INVERSIONS = 6;
constexpr int UNPLACED_FLASH_INVERSIONS = 12;
constexpr int FLASH_STEP_MS = 50;
// Random cells place_pair draws before it scans the free cells in order.
constexpr int PLACE_RANDOM_DRAWS = 64;

struct Flash {
    std::uint16_t cell;
    std::uint8_t inversions_left;
    bool inverted;        // the box is shown inverted now
    bool erase_at_end;    // the corner cell: the station shown there goes at the end
    std::int64_t due_ms;  // monotonic time of the next inversion
    bool timer_only = false;  // flashed elsewhere: this only erases the corner cell at the end
};

// A flash asked of a presenter that flashes boxes itself.
struct FlashAsked {
    PixelBox box;
    int inversions;
};

// The map as a whole: the screen, the grid, and the flashes in progress.
struct NetMap {
    ViewScreen screen;
    NetworkGrid grid;
    std::vector<Flash> flashes;
    RandomPicks picks;  // seeded once, at the first pick, and kept across rebuilds
    // A presenter that flashes boxes itself (the map's window, timed by its
    // own process): a placed station's flash is then asked of it, as the box
    // to flash, and the picture here is not inverted at all.
    bool flashes_shown_elsewhere = false;
    std::vector<FlashAsked> flashes_asked;  // for the caller to hand on
};

struct PlacedPair {
    bool placed;
    std::uint16_t cell_a;
    std::uint16_t cell_b;
};

struct PlacedStation {
    bool placed;
    std::uint16_t cell;
};

// Places A and B and the link between them, in `style`. Up to
// PLACE_RANDOM_DRAWS random cells (each with a random first direction) are
// tried, then the free cells are scanned in order from the last one drawn;
// nothing waits. Not placed, with nothing changed, when no free cell has a
// free run in any direction.
PlacedPair place_pair(NetMap& map, const Clock& clock, const char* name_a, const char* name_b, int style);
// Places new station B linked to A, which is on the map, along the first free
// run from a random direction; not placed, with nothing changed, when none.
PlacedStation add_station_next_to(NetMap& map, const Clock& clock, std::uint16_t cell_a, const char* name_b,
                                  int style);
// Links two placed stations on a common row, column or diagonal whose slots
// for that direction are free and whose line would pass over no other
// station's box (nor the corner cell); false with nothing changed otherwise.
bool link_aligned(NetMap& map, std::uint16_t cell_a, std::uint16_t cell_b, int style);
// One of B's slots holds A's name.
bool already_linked(const NetMap& map, std::uint16_t cell_a, std::uint16_t cell_b);
bool has_links(const NetMap& map, std::uint16_t cell);
// Removes the link between A and B; nothing when they are not linked.
void remove_link(NetMap& map, std::uint16_t cell_a, std::uint16_t cell_b);
// Takes a station without links off the map (its flash ends with it).
void remove_station(NetMap& map, std::uint16_t cell);

// Starts the six inversions of a station's box, the first one now; a box
// already flashing starts its sequence again.
// With flashes shown elsewhere, the box is added to flashes_asked instead.
void flash_station(NetMap& map, std::uint16_t cell, std::int64_t now_ms);
// (With flashes shown elsewhere the corner's box is asked for too, and only
// the station's erasing at the end is timed here.)
// Shows a station that is not on the map in the corner cell, flashes it twelve
// times and clears it at the end; a new one there takes the place of the last.
void flash_unplaced_station(NetMap& map, const char* name, std::int64_t now_ms);
// Makes the inversions that are due; true when one was made (the picture changed).
bool flash_run_due(NetMap& map, std::int64_t now_ms);
// When the next inversion is due, or -1 when no flash is in progress.
std::int64_t flash_next_due(const NetMap& map);
// Turns every inverted box back and counts it as that box's next inversion.
void flash_settle(NetMap& map);

}  // namespace talvex
