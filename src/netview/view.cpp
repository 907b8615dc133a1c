/*
 * Keeps the link table, the drawn map and a directory from station name to cell in agreement. A
 * build walks the table's slots in order and places the active pairs. Later events change only the
 * line and boxes they concern, and a new link that the standing map cannot take leads to a full
 * rebuild. Names are cut from the pair text and looked up in the directory, and the cells found
 * there go to the placement calls. The table must already reflect an event when its call is made,
 * because rebuilds and the hidden count read it.
 */
#include "netview/view.h"

#include <cstdio>
#include <cstring>

#include "platform/console/keys.h"

namespace talvex {
namespace {

struct PairNames {
    char a[STATION_NAME_SIZE];
    char b[STATION_NAME_SIZE];
};

// Station A is the pair text's first 9 characters, station B the 9 from position 13.
PairNames pair_names(const char* pair) {
    PairNames names{};
    // A text too short for both sides gives two equal names, so same_station drops it just as it
    // drops a station paired with itself. The zeroed arrays also end each name, since the copies
    // fill nine of the ten bytes.
    if (std::strlen(pair) < SIDE_B_OFFSET + 9) return names;
    std::memcpy(names.a, pair, 9);
    std::memcpy(names.b, pair + SIDE_B_OFFSET, 9);
    return names;
}

bool same_station(const PairNames& names) { return std::strcmp(names.a, names.b) == 0; }

// The entry is made only after the placement succeeded, so a name found in the directory has a
// cell on the map.
bool add_next(NetView& view, const Clock& clock, std::uint16_t placed_cell, const char* name, int style) {
    const PlacedStation placed = add_station_next_to(view.map, clock, placed_cell, name, style);
    if (placed.placed) directory_append(view.directory, name, placed.cell);
    return placed.placed;
}

bool place_new_pair(NetView& view, const Clock& clock, const PairNames& names, int style) {
    const PlacedPair placed = place_pair(view.map, clock, names.a, names.b, style);
    if (!placed.placed) return false;
    directory_append(view.directory, names.a, placed.cell_a);
    directory_append(view.directory, names.b, placed.cell_b);
    return true;
}

// A pair with one station on the map: the other goes next to it; false when
// it found no place. Neither or both on the map: nothing, and true.
bool add_missing_partner(NetView& view, const Clock& clock, const PairNames& names, int style) {
    const std::uint16_t cell_a = directory_find(view.directory, names.a);
    const std::uint16_t cell_b = directory_find(view.directory, names.b);
    // The station already placed gives the starting cell, whichever side of the pair it is on; the
    // other one is the new name.
    if (cell_a != NOT_PLACED && cell_b == NOT_PLACED) return add_next(view, clock, cell_a, names.b, style);
    if (cell_b != NOT_PLACED && cell_a == NOT_PLACED) return add_next(view, clock, cell_b, names.a, style);
    return true;
}

// After a new pair: the later active pairs that share a station with it are
// placed in line with it before any later pair is placed.
void place_sharing_pairs(NetView& view, const Clock& clock, const LinkTable& table, int slot,
                         const PairNames& names) {
    // With A-B in slot 0, C-D in slot 1 and B-E in slot 2, E is put beside B before C and D can
    // take the cells around it. When the build reaches slot 2 it finds that pair linked and leaves
    // it. Only sharers of this pair's two names are sought, not those of the partners added here.
    for (int later = slot + 1; later < table.link_count; ++later) {
        const LinkRecord& record = table.slots[later];
        if (!record.active || (!std::strstr(record.pair, names.a) && !std::strstr(record.pair, names.b)))
            continue;
        const PairNames shared = pair_names(record.pair);
        if (!same_station(shared))
            add_missing_partner(view, clock, shared, protocol_line_style(record.protocol));
    }
}

// Both stations being on the map is not enough: the line between them must exist too.
bool pair_shown(const NetView& view, const char* pair) {
    const PairNames names = pair_names(pair);
    if (same_station(names)) return false;
    const std::uint16_t cell_a = directory_find(view.directory, names.a);
    const std::uint16_t cell_b = directory_find(view.directory, names.b);
    return cell_a != NOT_PLACED && cell_b != NOT_PLACED && already_linked(view.map, cell_a, cell_b);
}

// The picture says how many links it does not show, when that changed.
void say_hidden_links(NetView& view, const LinkTable& table) {
    // Comparing with the count last drawn avoids repainting the corner on each event. A fall to 0
    // still goes through, and that call wipes the old text.
    const int hidden = view_hidden_links(view, table);
    if (hidden == view.hidden_shown) return;
    draw_hidden_links(view.map.screen, hidden);
    view.hidden_shown = hidden;
}

// Refusals are not acted on here, because this runs inside the rebuild that would be the answer to
// them. A pair that cannot be drawn is simply counted by view_hidden_links afterwards.
void build_slot(NetView& view, const Clock& clock, const LinkTable& table, int slot) {
    const LinkRecord& record = table.slots[slot];
    const PairNames names = pair_names(record.pair);
    if (same_station(names)) return;
    const int style = protocol_line_style(record.protocol);
    const std::uint16_t cell_a = directory_find(view.directory, names.a);
    const std::uint16_t cell_b = directory_find(view.directory, names.b);
    if (cell_a == NOT_PLACED && cell_b == NOT_PLACED) {
        place_new_pair(view, clock, names, style);
        // The directory tells whether the pair was placed, as place_new_pair adds the names only
        // on success.
        if (directory_find(view.directory, names.a) != NOT_PLACED)
            place_sharing_pairs(view, clock, table, slot, names);
    } else if (cell_a == NOT_PLACED || cell_b == NOT_PLACED) {
        add_missing_partner(view, clock, names, style);
    } else if (!already_linked(view.map, cell_a, cell_b)) {
        link_aligned(view.map, cell_a, cell_b, style);  // not in line: both stay, without a line
    }
}

// A station whose last link went leaves the map.
void remove_if_unlinked(NetView& view, const char* name) {
    // Call this after remove_link, since has_links looks at the slots which that call frees.
    const std::uint16_t cell = directory_find(view.directory, name);
    if (cell == NOT_PLACED || has_links(view.map, cell)) return;
    remove_station(view.map, cell);
    directory_remove(view.directory, name);
}

}  // namespace

void directory_append(StationDirectory& directory, const char* name, std::uint16_t cell) {
    auto entry = std::make_unique<StationEntry>();
    // At most nine characters are copied into a zeroed entry, so the name stays terminated.
    std::strncpy(entry->name, name, STATION_NAME_SIZE - 1);
    entry->cell = cell;
    // The plain pointer is taken before ownership moves into the chain; tail never owns the entry
    // it points to.
    StationEntry* added = entry.get();
    if (directory.tail == nullptr)
        directory.head = std::move(entry);
    else
        directory.tail->next = std::move(entry);
    directory.tail = added;
}

std::uint16_t directory_find(const StationDirectory& directory, const char* name) {
    for (const StationEntry* entry = directory.head.get(); entry != nullptr; entry = entry->next.get())
        if (std::strcmp(entry->name, name) == 0) return entry->cell;
    return NOT_PLACED;
}

void directory_remove(StationDirectory& directory, const char* name) {
    // link points at the owner of the current entry, either head or the previous entry's next, so
    // unlinking is the same assignment in both cases.
    std::unique_ptr<StationEntry>* link = &directory.head;
    StationEntry* before = nullptr;
    while (*link && std::strcmp((*link)->name, name) != 0) {
        before = link->get();
        link = &(*link)->next;
    }
    if (!*link) return;
    // When the last entry goes, tail steps back to the one before it, or to null if it was the
    // only one. This has to precede the release below, which destroys the entry being compared.
    if (directory.tail == link->get()) directory.tail = before;
    *link = std::move((*link)->next);
}

void directory_clear(StationDirectory& directory) {
    // One entry at a time: a long chain is not released by recursion.
    while (directory.head) directory.head = std::move(directory.head->next);
    // A tail left behind would make the next directory_append write through a released entry.
    directory.tail = nullptr;
}

// The leading blanks are part of the comparison: "IP" without them gets a dotted line.
int protocol_line_style(const char* protocol) {
    if (std::strcmp(protocol, " AX-25") == 0) return SOLID_LINE;
    if (std::strcmp(protocol, "    IP") == 0) return CENTER_LINE;
    return DOTTED_LINE;
}

bool no_active_links(const LinkTable& table) {
    for (int slot = 0; slot < table.link_count; ++slot)
        if (table.slots[slot].active) return false;
    return true;
}

bool pair_active_elsewhere(const LinkTable& table, const char* pair) {
    const PairNames names = pair_names(pair);
    char reversed[PAIR_TEXT_SIZE];
    // Nine characters and the four of the arrow put the second name at position 13, where
    // pair_names reads it, so the swapped text can be compared with a whole record.
    std::snprintf(reversed, sizeof reversed, "%s<==>%s", names.b, names.a);
    for (int slot = 0; slot < table.link_count; ++slot) {
        const LinkRecord& record = table.slots[slot];
        if (record.active && (std::strcmp(record.pair, pair) == 0 || std::strcmp(record.pair, reversed) == 0))
            return true;
    }
    return false;
}

// The directory has to be empty on entry, as names left from an earlier map would be taken as
// placed and their old cells used. rebuild_view sees to that by closing first.
bool build_view(NetView& view, const Clock& clock, const LinkTable& table) {
    if (!view_open(view.map.screen, view.map.grid)) return false;
    // A newly opened screen carries no count, so the record of what is shown starts at 0 as well.
    view.hidden_shown = 0;
    for (int slot = 0; slot < table.link_count; ++slot)
        if (table.slots[slot].active) build_slot(view, clock, table, slot);
    say_hidden_links(view, table);
    return true;
}

bool rebuild_view(NetView& view, const Clock& clock, const LinkTable& table) {
    // Closing comes first and is not undone: if graphics then fail to open, the directory and
    // flashes are already empty.
    view_close_all(view);
    return build_view(view, clock, table);
}

void view_close_all(NetView& view) {
    // Flashes refer to cells, so they are dropped before the grid is closed.
    view.map.flashes.clear();
    directory_clear(view.directory);
    view_close(view.map.screen, view.map.grid);
}

void flash_source(NetView& view, const Callsign& source, std::int64_t now_ms) {
    char name[STATION_NAME_SIZE] = {};
    // Nine characters are copied, the length pair_names cuts, so the exact comparison in
    // directory_find can match; the tenth byte stays zero.
    std::memcpy(name, source.text, 9);
    const std::uint16_t cell = directory_find(view.directory, name);
    if (cell != NOT_PLACED)
        flash_station(view.map, cell, now_ms);
    else
        flash_unplaced_station(view.map, name, now_ms);
}

bool view_link_created(NetView& view, const Clock& clock, const LinkTable& table, const char* pair,
                       const char* protocol) {
    const PairNames names = pair_names(pair);
    if (same_station(names)) return true;
    const int style = protocol_line_style(protocol);
    const std::uint16_t cell_a = directory_find(view.directory, names.a);
    const std::uint16_t cell_b = directory_find(view.directory, names.b);
    // Stays true for a pair already linked, which needs no drawing and no rebuild.
    bool drawn = true;
    if (cell_a == NOT_PLACED && cell_b == NOT_PLACED)
        drawn = place_new_pair(view, clock, names, style);
    else if (cell_a == NOT_PLACED || cell_b == NOT_PLACED)
        drawn = add_missing_partner(view, clock, names, style);
    else if (!already_linked(view.map, cell_a, cell_b))
        drawn = link_aligned(view.map, cell_a, cell_b, style);
    // Out of line, in the way of another box, or no room left where the map
    // stands: the map is laid out afresh from the table's links.
    if (!drawn && !rebuild_view(view, clock, table)) return false;
    // After a rebuild this changes nothing, because build_view has already brought the count up to
    // date.
    say_hidden_links(view, table);
    return true;
}

void view_link_left(NetView& view, const LinkTable& table, const char* pair) {
    const PairNames names = pair_names(pair);
    const std::uint16_t cell_a = directory_find(view.directory, names.a);
    const std::uint16_t cell_b = directory_find(view.directory, names.b);
    // The whole table is searched, the departed link's own slot included, so that slot must
    // already be inactive or the line would stay. The line goes before the stations are tested,
    // because until then each still counts as linked.
    if (!same_station(names) && !pair_active_elsewhere(table, pair) && cell_a != NOT_PLACED &&
        cell_b != NOT_PLACED && already_linked(view.map, cell_a, cell_b)) {
        remove_link(view.map, cell_a, cell_b);
        remove_if_unlinked(view, names.a);
        remove_if_unlinked(view, names.b);
    }
    say_hidden_links(view, table);
}

bool view_link_closed(NetView& view, const Clock& clock, const LinkTable& table, const char* pair) {
    view_link_left(view, table, pair);
    // The left link is handled first; with nothing active the rebuild then gives an empty map with
    // its legend.
    if (no_active_links(table)) return rebuild_view(view, clock, table);
    return true;
}

int view_hidden_links(const NetView& view, const LinkTable& table) {
    int hidden = 0;
    for (int slot = 0; slot < table.link_count; ++slot)
        if (table.slots[slot].active && !pair_shown(view, table.slots[slot].pair)) ++hidden;
    return hidden;
}

ViewKeyResult view_key(NetView& view, const Clock& clock, const LinkTable& table, std::uint8_t code) {
    switch (code) {
        case KEY_ESC: view_close_all(view); return ViewKeyResult::leave;
        // Only the lower-case letter is matched. On a lost result the old map is already closed.
        case 'r': return rebuild_view(view, clock, table) ? ViewKeyResult::rebuilt : ViewKeyResult::lost;
        default: return ViewKeyResult::none;
    }
}

}  // namespace talvex
