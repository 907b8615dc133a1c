#include "links/stations.h"

#include <array>
#include <cstring>

namespace talvex {
namespace {

constexpr std::uint32_t INDEX_MASK = STATION_INDEX_SIZE - 1;
static_assert((STATION_INDEX_SIZE & INDEX_MASK) == 0, "the index size is a power of two");
static_assert(STATION_INDEX_SIZE >= 2 * STATION_SLOTS, "the index stays at most half full");
constexpr int CALLSIGN_CHARS = 9;
constexpr int SSID_AT = 6;

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }
constexpr std::uint16_t EMPTY = 0;  // an index entry holds its record's number + 1
constexpr char PROTOCOL_AX25[] = " AX-25";
constexpr char PROTOCOL_NETROM[] = "NETROM";
constexpr char PROTOCOL_IP[] = "    IP";
constexpr char UI_TYPE[] = "  UI";

// Every byte as itself when it is printable ASCII, else '.'.
constexpr std::array<char, 256> make_shown() {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    return table;
}
constexpr std::array<char, 256> SHOWN = make_shown();

// The index entry a callsign starts its search at: its nine characters mixed.
std::uint32_t home_of(const Callsign& callsign) {
    std::uint64_t word = 0;
    std::memcpy(&word, callsign.text, 8);
    word ^= static_cast<std::uint64_t>(static_cast<unsigned char>(callsign.text[8])) << 56;
    word *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(word >> 40) & INDEX_MASK;
}

bool same_callsign(const Callsign& a, const Callsign& b) {
    return std::memcmp(a.text, b.text, CALLSIGN_CHARS) == 0;
}

// The index entry that holds `callsign`, or the empty entry where it would go.
std::uint32_t index_entry(const StationTable& table, const Callsign& callsign) {
    std::uint32_t at = home_of(callsign);
    while (table.index[at] != EMPTY && !same_callsign(table.records[table.index[at] - 1].callsign, callsign))
        at = (at + 1) & INDEX_MASK;
    return at;
}

// Is `home` outside the cyclic run (hole, at]? Then the entry at `at` may move back to the hole.
bool may_fill_hole(std::uint32_t hole, std::uint32_t at, std::uint32_t home) {
    return ((at - home) & INDEX_MASK) >= ((at - hole) & INDEX_MASK);
}

// Takes the callsign's entry out, moving later entries of its run back so
// every search still finds its callsign before an empty entry.
void index_remove(StationTable& table, const Callsign& callsign) {
    std::uint32_t hole = index_entry(table, callsign);
    if (table.index[hole] == EMPTY) return;
    for (std::uint32_t at = (hole + 1) & INDEX_MASK; table.index[at] != EMPTY; at = (at + 1) & INDEX_MASK) {
        if (!may_fill_hole(hole, at, home_of(table.records[table.index[at] - 1].callsign))) continue;
        table.index[hole] = table.index[at];
        hole = at;
    }
    table.index[hole] = EMPTY;
}

void unlink_record(StationTable& table, std::uint16_t number) {
    StationRecord& record = table.records[number];
    if (record.newer != STATION_NONE) table.records[record.newer].older = record.older;
    else table.newest = record.older;
    if (record.older != STATION_NONE) table.records[record.older].newer = record.newer;
    else table.oldest = record.newer;
}

void link_as_newest(StationTable& table, std::uint16_t number) {
    StationRecord& record = table.records[number];
    record.newer = STATION_NONE;
    record.older = table.newest;
    if (table.newest != STATION_NONE) table.records[table.newest].newer = number;
    table.newest = number;
    if (table.oldest == STATION_NONE) table.oldest = number;
}

// A record for a station not in the table: a free one, else the least recent one's, forgotten.
std::uint16_t take_record(StationTable& table, const Callsign& callsign) {
    std::uint16_t number = table.count;
    if (table.count < STATION_SLOTS) {
        ++table.count;
    } else {
        number = table.oldest;
        index_remove(table, table.records[number].callsign);
        unlink_record(table, number);
    }
    StationRecord& record = table.records[number];
    record.callsign = callsign;
    record.frames = record.frames_i = record.frames_s = record.frames_u = record.repeated = 0;
    record.bytes = 0;
    std::memset(record.destination.text, ' ', CALLSIGN_CHARS);
    record.destination.text[CALLSIGN_CHARS] = '\0';
    record.path_count = 0;
    record.path_repeated = -1;
    record.port = 0;
    std::memcpy(record.protocol, PROTOCOL_AX25, sizeof PROTOCOL_AX25);
    record.text[0] = '\0';
    record.newer = record.older = STATION_NONE;
    return number;
}

// As a link's protocol: raised by a NET/ROM or IP frame, the last of the two, never back to AX.25.
void raise_protocol(StationRecord& record, const DecodedFrame& frame) {
    const bool has_pid = frame.kind == 'I' || (frame.kind == 'U' && std::memcmp(frame.type_text, UI_TYPE, 5) == 0);
    if (!has_pid) return;
    if (frame.pid == PID_NETROM) std::memcpy(record.protocol, PROTOCOL_NETROM, sizeof PROTOCOL_NETROM);
    if (frame.pid == PID_IP) std::memcpy(record.protocol, PROTOCOL_IP, sizeof PROTOCOL_IP);
}

// The frame's via chain, up to STATION_PATH_NODES, and its last repeated digipeater.
void keep_path(StationRecord& record, const DecodedFrame& frame) {
    int count = 0;
    for (const DigiNode* node = frame.digipeaters.get(); node != nullptr && count < STATION_PATH_NODES;
         node = node->next.get())
        record.path[count++] = node->callsign;
    record.path_count = static_cast<std::uint8_t>(count);
    // The fingerprint holds the H bits of the first 32 digipeaters; those past the kept path are not shown.
    const std::uint32_t kept = frame.fingerprint.repeated & ((1u << count) - 1u);
    record.path_repeated = static_cast<std::int8_t>(kept == 0 ? -1 : 31 - __builtin_clz(kept));
}

// The start of a UI frame's information field (after its PID at `position`), printable only.
void keep_text(StationRecord& record, const DecodedFrame& frame, const std::uint8_t* data, int length) {
    int from = frame.position + 1;
    int kept = 0;
    for (; from < length && kept < STATION_TEXT_CHARS; ++from) record.text[kept++] = SHOWN[data[from]];
    record.text[kept] = '\0';
}

// The record of `callsign` made the most recent: found, or taken anew
// (first heard `now`, the least recent forgotten when the table is full).
StationRecord& bring_to_front(StationTable& table, const Callsign& callsign, const Now& now) {
    std::uint16_t number = stations_find(table, callsign);
    if (number == STATION_NONE) {
        number = take_record(table, callsign);
        // Looked for after the record was taken: forgetting a station may have moved entries back.
        table.index[index_entry(table, callsign)] = static_cast<std::uint16_t>(number + 1);
        table.records[number].first_heard = now;
    } else {
        unlink_record(table, number);
    }
    link_as_newest(table, number);
    return table.records[number];
}

void count_kind(StationRecord& record, char kind) {
    switch (kind) {
        case 'I': ++record.frames_i; return;
        case 'S': ++record.frames_s; return;
        default: ++record.frames_u; return;
    }
}

}  // namespace

int callsign_short(const Callsign& callsign, char (&out)[CALLSIGN_SHORT_SIZE]) {
    // The blanks that pad the callsign go; one inside it stays, as a TNC
    // writes it ("N0 C-1"), or it would name another station.
    int kept = SSID_AT;
    while (kept > 0 && callsign.text[kept - 1] == ' ') --kept;
    int length = 0;
    for (int i = 0; i < kept; ++i) {
        const char c = callsign.text[i];
        out[length++] = printable(c) ? c : '?';
    }
    for (int i = SSID_AT; i < 9 && callsign.text[i] != ' ' && callsign.text[i] != '\0'; ++i)
        out[length++] = callsign.text[i];
    out[length] = '\0';
    return length;
}

bool callsign_from_short(const char* text, std::size_t length, Callsign& callsign) {
    std::size_t call_length = length;
    int ssid = 0;
    for (std::size_t i = length; i > 0; --i) {
        if (text[i - 1] != '-') continue;
        call_length = i - 1;
        const std::size_t digits = length - i;
        if (digits == 0 || digits > 2) return false;
        for (std::size_t d = i; d < length; ++d) {
            if (text[d] < '0' || text[d] > '9') return false;
            ssid = ssid * 10 + (text[d] - '0');
        }
        if (ssid < 1 || ssid > 15 || (digits == 2 && text[i] == '0')) return false;
        break;
    }
    if (call_length == 0 || call_length > SSID_AT || text[0] == ' ' || text[call_length - 1] == ' ') return false;
    for (std::size_t i = 0; i < call_length; ++i)
        if (!printable(text[i])) return false;
    Callsign made;
    std::memset(made.text, ' ', CALLSIGN_CHARS);
    std::memcpy(made.text, text, call_length);
    if (ssid > 0) {
        made.text[SSID_AT] = '-';
        made.text[SSID_AT + 1] = static_cast<char>(ssid >= 10 ? '1' : '0' + ssid);
        if (ssid >= 10) made.text[SSID_AT + 2] = static_cast<char>('0' + ssid - 10);
    }
    made.text[CALLSIGN_CHARS] = '\0';
    callsign = made;
    return true;
}

void stations_init(StationTable& table) {
    std::memset(table.index, 0, sizeof table.index);
    table.count = 0;
    table.newest = table.oldest = STATION_NONE;
    table.heard = 0;
}

void stations_hear(StationTable& table, const DecodedFrame& frame, const std::uint8_t* data, int length,
                   const Now& now) {
    const std::uint8_t port = length > 1 ? static_cast<std::uint8_t>(data[1] >> 4) : 0;
    StationRecord& record = bring_to_front(table, frame.source, now);
    record.frames += 1;
    count_kind(record, frame.kind);
    record.bytes += frame.fingerprint.length;
    record.last_heard = now;
    record.destination = frame.destination;
    record.port = port;
    raise_protocol(record, frame);
    keep_path(record, frame);
    if (frame.kind == 'U' && std::memcmp(frame.type_text, UI_TYPE, 5) == 0) keep_text(record, frame, data, length);
    // The copy heard took the air from its digipeater: heard after its source.
    if (const Callsign* repeater = stations_repeater(frame); repeater != nullptr && !same_callsign(*repeater, frame.source)) {
        StationRecord& digipeater = bring_to_front(table, *repeater, now);
        digipeater.repeated += 1;
        digipeater.last_heard = now;
        digipeater.port = port;
    }
    ++table.heard;
}

void stations_restore(StationTable& table, const StationRecord& kept) {
    StationRecord& record = bring_to_front(table, kept.callsign, kept.first_heard);
    const std::uint16_t newer = record.newer, older = record.older;
    record = kept;
    record.newer = newer;
    record.older = older;
}

const Callsign* stations_repeater(const DecodedFrame& frame) {
    const std::uint32_t repeated = frame.fingerprint.repeated;
    if (repeated == 0) return nullptr;
    const int last = 31 - __builtin_clz(repeated);
    const DigiNode* node = frame.digipeaters.get();
    for (int i = 0; i < last && node != nullptr; ++i) node = node->next.get();
    return node != nullptr ? &node->callsign : nullptr;
}

std::uint16_t stations_find(const StationTable& table, const Callsign& callsign) {
    const std::uint16_t entry = table.index[index_entry(table, callsign)];
    return entry == EMPTY ? STATION_NONE : static_cast<std::uint16_t>(entry - 1);
}

std::uint16_t stations_at_rank(const StationTable& table, int rank) {
    std::uint16_t number = table.newest;
    for (int i = 0; i < rank && number != STATION_NONE; ++i) number = table.records[number].older;
    return rank < 0 ? STATION_NONE : number;
}

}  // namespace talvex
