// The map kept in step with the link table while it is shown: the station
// directory (which cell each station on the map holds), the building of the
// whole map from the table's active links, the upkeep on each link created
// or closed, the flash of every frame's sender, the rebuild, and the map's keys.
//
// The directory holds one entry per station on the map, in the order they
// were placed; a station not on the map is NOT_PLACED. A pair whose two
// stations have the same name is never drawn. A new pair that finds no place
// where the map stands rebuilds it from the table; one that finds none even
// then stays off the map and out of the directory. The map shows only the
// table's links: a link pushed out of the table takes its line, and the
// stations it leaves without links, off the map. The table's lower units
// report links created, closed and pushed out; control calls the upkeep here.
#pragma once

#include <cstdint>
#include <memory>

#include "ax25/ax25.h"
#include "links/link_table.h"
#include "netview/placement.h"
#include "platform/host/clock.h"

namespace talvex {

constexpr std::uint16_t NOT_PLACED = 1000;
constexpr int STATION_NAME_SIZE = 10;

struct StationEntry {
    char name[STATION_NAME_SIZE];
    std::uint16_t cell;
    std::unique_ptr<StationEntry> next;
};

struct StationDirectory {
    std::unique_ptr<StationEntry> head;
    StationEntry* tail = nullptr;
};

struct NetView {
    NetMap map;
    StationDirectory directory;
    int hidden_shown = 0;  // the count of links not shown that the picture says now
};

// What a key does on the map.
enum class ViewKeyResult : std::uint8_t {
    none,     // not a key of the map
    leave,    // ESC: the map is closed; the caller gives the text screen back
    rebuilt,  // r: the map was drawn afresh
    lost,     // r, but graphics could not open again: the map is closed
};

// A new entry at the tail. Throws std::bad_alloc.
void directory_append(StationDirectory& directory, const char* name, std::uint16_t cell);
// The cell of the first entry with exactly this name, or NOT_PLACED.
std::uint16_t directory_find(const StationDirectory& directory, const char* name);
// Releases the first entry with this name; nothing when there is none.
void directory_remove(StationDirectory& directory, const char* name);
void directory_clear(StationDirectory& directory);

// SOLID_LINE for " AX-25", CENTER_LINE for "    IP", DOTTED_LINE for any other.
int protocol_line_style(const char* protocol);
bool no_active_links(const LinkTable& table);
// Some slot in use holds the pair, in either order, and is active.
bool pair_active_elsewhere(const LinkTable& table, const char* pair);

// Opens graphics and draws every active link of the table; false, with
// nothing drawn, when graphics cannot be had.
bool build_view(NetView& view, const Clock& clock, const LinkTable& table);
// Closes and builds again from the table; false when graphics could not open
// again (the map is then closed).
bool rebuild_view(NetView& view, const Clock& clock, const LinkTable& table);
// Closes the map and empties the directory.
void view_close_all(NetView& view);
// Flashes the frame's sender: its box, or the corner cell when it is not on the map.
void flash_source(NetView& view, const Callsign& source, std::int64_t now_ms);
// A link the table just created. When it cannot be drawn where the map
// stands (its stations out of line or with a box in between, or no room for
// a new station) the map is rebuilt from the table; false when that rebuild
// lost graphics.
bool view_link_created(NetView& view, const Clock& clock, const LinkTable& table, const char* pair,
                       const char* protocol);
// A link that left the map's picture of the table (closed, expired, or pushed
// out of the table by a new one): unless the pair is active in another slot,
// its line goes, and so does each of its stations that has no link left.
void view_link_left(NetView& view, const LinkTable& table, const char* pair);
// A link the table just closed or let expire: view_link_left, and a rebuild
// when no active link is left; false as view_link_created.
bool view_link_closed(NetView& view, const Clock& clock, const LinkTable& table, const char* pair);
// The table's active links the map does not show: no room for a station,
// stations out of line, or a pair of one station with itself.
int view_hidden_links(const NetView& view, const LinkTable& table);
// Acts on one key code read while the map is shown.
ViewKeyResult view_key(NetView& view, const Clock& clock, const LinkTable& table, std::uint8_t code);

}  // namespace talvex
