// The link table: ten fixed slots, filled in number order and never emptied.
//
// A link is known by its pair text, side A's 9-character callsign, "<==>",
// side B's: 22 characters. Texts are built with memcpy and compared with
// memcmp, since every frame of the channel goes through find_link.
//
// Time is handed in by the caller (one reading per frame), so every record
// touched by one frame gets the same time: the time the frame was heard.
// Nothing here writes the log or draws: LinkChanges and ExpiredLinks carry
// what happened up to the receive loop.
#include "links/link_table.h"

#include <bit>
#include <cstring>

namespace talvex {

namespace {

constexpr int CALLSIGN_CHARS = 9;
constexpr int PAIR_CHARS = PAIR_TEXT_SIZE - 1;
constexpr char PAIR_JOIN[] = "<==>";

constexpr char PROTOCOL_AX25[] = " AX-25";
constexpr char PROTOCOL_NETROM[] = "NETROM";
constexpr char PROTOCOL_IP[] = "    IP";

// Type texts are 4 characters and a NUL; comparing the NUL too keeps
// "SABME" (5 characters) apart from any 4-character text.
constexpr int TYPE_COMPARE = 5;

// The S frames that count as traffic on a link. SREJ (AX.25 v2.2) is left out:
// it is shown in the packet window but leaves the table alone.
constexpr const char* COUNTED_SUPERVISORY[] = {"  RR", " RNR", " REJ"};
constexpr const char* LINK_ENDS[] = {"DISC", "  DM"};

// The fields a new link takes from the kind of the frame that opens it.
struct KindStart {
    char kind;
    std::uint16_t i_frames;
    std::uint16_t sent_a;
    bool takes_ns;  // the frame's N(S) becomes last_ns_a
};

constexpr KindStart KIND_STARTS[] = {
    {'I', 1, 1, true},
    {'S', 0, 0, false},
    {'U', 1, 1, false},
};

// Four characters and the NUL, compared as a word and a byte (inline, where
// memcmp of five is a call).
bool type_is(const DecodedFrame& frame, const char* text) {
    static_assert(TYPE_COMPARE == 5);
    return std::memcmp(frame.type_text, text, 4) == 0 && frame.type_text[4] == text[4];
}

template <std::size_t N>
bool type_is_one_of(const DecodedFrame& frame, const char* const (&texts)[N]) {
    for (const char* text : texts)
        if (type_is(frame, text)) return true;
    return false;
}

void set_text(char* field, const char* text, int size) {
    std::memcpy(field, text, static_cast<std::size_t>(size));
}

void make_pair_text(char* pair, const Callsign& first, const Callsign& second) {
    std::memcpy(pair, first.text, CALLSIGN_CHARS);
    std::memcpy(pair + CALLSIGN_CHARS, PAIR_JOIN, 4);
    std::memcpy(pair + SIDE_B_OFFSET, second.text, CALLSIGN_CHARS);
    pair[PAIR_CHARS] = '\0';
}

// A callsign text as a word of its first eight characters and its ninth:
// compared without memcmp (a call for nine bytes) and without a branch.
struct CallsignKey {
    std::uint64_t first_eight;
    char ninth;
};

CallsignKey key_of(const char* text) {
    static_assert(CALLSIGN_CHARS == 9);
    CallsignKey key;
    std::memcpy(&key.first_eight, text, 8);
    key.ninth = text[8];
    return key;
}

bool same_key(const CallsignKey& a, const CallsignKey& b) {
    return ((a.first_eight ^ b.first_eight) | static_cast<unsigned char>(a.ninth ^ b.ninth)) == 0;
}

bool same_callsign(const char* text, const Callsign& callsign) {
    return same_key(key_of(text), key_of(callsign.text));
}

// The record's pair is `a` "<==>" `b` or `b` "<==>" `a`: a record in use
// always holds the join and the NUL, so the two callsigns decide. The four
// compares are made together: every slot of every frame comes here, and which
// of them matches is no pattern a branch could learn.
bool pair_is_either_way(const LinkRecord& record, const CallsignKey& a, const CallsignKey& b) {
    const CallsignKey side_a = key_of(record.pair), side_b = key_of(record.pair + SIDE_B_OFFSET);
    const unsigned forward = unsigned{same_key(side_a, a)} & unsigned{same_key(side_b, b)};
    const unsigned backward = unsigned{same_key(side_a, b)} & unsigned{same_key(side_b, a)};
    return (forward | backward) != 0;
}

// A callsign's share of a pair's tag: its nine characters mixed into 32 bits.
std::uint32_t callsign_tag(const CallsignKey& key) {
    constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ull;
    const std::uint64_t mixed = (key.first_eight ^ std::uint64_t{static_cast<unsigned char>(key.ninth)} << 56) * MIX;
    return static_cast<std::uint32_t>(mixed >> 32);
}

// The pair's tag: the two shares added, so either order gives the same.
std::uint32_t pair_tag(const CallsignKey& a, const CallsignKey& b) { return callsign_tag(a) + callsign_tag(b); }

// Side A is the first callsign of the pair: the source of the creating frame.
bool is_side_a(const LinkRecord& record, const Callsign& callsign) { return same_callsign(record.pair, callsign); }

// -1, 0 or 1 as `a` ends before, at the same time as, or after `b`; to the
// minute, or to the hundredth with `to_hundredths`.
int compare_end(const DateStamp& a_date, const TimeStamp& a_time, const DateStamp& b_date,
                const TimeStamp& b_time, bool to_hundredths) {
    // Every field of the two stamps in one number, most significant first: one comparison.
    const auto key = [to_hundredths](const DateStamp& date, const TimeStamp& time) {
        const std::uint64_t all = std::uint64_t(date.year) << 48 | std::uint64_t(date.month) << 40 |
                                  std::uint64_t(date.day) << 32 | std::uint64_t(time.hour) << 24 |
                                  std::uint64_t(time.minute) << 16 | std::uint64_t(time.second) << 8 |
                                  time.hundredths;
        return to_hundredths ? all : all >> 16;  // to the minute: without seconds and hundredths
    };
    const std::uint64_t a = key(a_date, a_time), b = key(b_date, b_time);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Whether `a` has been quiet longer than `b`: it ended earlier, to the
// hundredth, or in the same hundredth and was heard before it. A burst of new
// links shares its hundredth; the slot number would keep the first of them
// and push each later one out with the next.
bool quiet_longer(const LinkRecord& a, const LinkRecord& b) {
    const int order = compare_end(a.end_date, a.end_time, b.end_date, b.end_time, true);
    return order < 0 || (order == 0 && a.heard < b.heard);
}

// The slot a new link takes in a full table, weighed slot by slot as one walk
// passes them: of the records that ended before the current minute, the one
// quiet the longest, an inactive one before any active one; when none ended
// before it (all busy this minute, or the clock went back), the one quiet the
// longest, an inactive record before any active one.
struct OldestLink {
    int inactive_before = -1;  // of the inactive records that ended before the minute
    int any_before = -1;       // of all the records that ended before it
    int earliest = 0;          // of all, an inactive record before an active one
};

void weigh_oldest(OldestLink& oldest, const LinkTable& table, int slot, const Now& now) {
    const LinkRecord& record = table.slots[slot];
    if (compare_end(record.end_date, record.end_time, now.date, now.time, false) < 0) {
        if (!record.active &&
            (oldest.inactive_before < 0 || quiet_longer(record, table.slots[oldest.inactive_before])))
            oldest.inactive_before = slot;
        if (oldest.any_before < 0 || quiet_longer(record, table.slots[oldest.any_before])) oldest.any_before = slot;
    }
    if (slot == 0) return;
    const LinkRecord& best = table.slots[oldest.earliest];
    if (record.active != best.active) {
        if (!record.active) oldest.earliest = slot;
    } else if (quiet_longer(record, best)) {
        oldest.earliest = slot;
    }
}

int oldest_slot(const OldestLink& oldest) {
    if (oldest.inactive_before >= 0) return oldest.inactive_before;
    return oldest.any_before >= 0 ? oldest.any_before : oldest.earliest;
}

// Counted activity on the link: its end is the frame's time, and it is now
// the link heard last.
void mark_heard(LinkTable& table, LinkRecord& record, const Now& now) {
    record.end_time = now.time;
    record.end_date = now.date;
    record.heard = ++table.heard_count;
}

// Follows one side's N(S): anything but the successor (modulo 8, or 128 on a
// v2.2 connection) of the side's last one is a collision, a repeat and a gap alike.
void check_sequence(LinkRecord& record, std::uint8_t& last_ns, std::uint8_t ns, std::uint8_t modulus) {
    if (last_ns == NS_NONE) {
        last_ns = ns;
        return;
    }
    const int mask = (modulus == MODULO_128 ? MODULO_128 : MODULO_8) - 1;
    last_ns = static_cast<std::uint8_t>((last_ns + 1) & mask);
    if (last_ns != ns) {
        record.collisions += 1;
        last_ns = ns;
    }
}

// A link shows the last of the two higher protocols seen and never goes back to AX.25.
void raise_protocol(LinkRecord& record, std::uint16_t pid) {
    if (pid == PID_IP) set_text(record.protocol, PROTOCOL_IP, PROTOCOL_TEXT_SIZE);
    if (pid == PID_NETROM) set_text(record.protocol, PROTOCOL_NETROM, PROTOCOL_TEXT_SIZE);
}

const char* start_protocol(char kind, std::uint16_t pid) {
    if (kind == 'I' && pid == PID_NETROM) return PROTOCOL_NETROM;
    if (kind != 'S' && pid == PID_IP) return PROTOCOL_IP;
    return PROTOCOL_AX25;
}

const KindStart& kind_start(char kind) {
    for (const KindStart& start : KIND_STARTS)
        if (start.kind == kind) return start;
    return KIND_STARTS[1];  // not I, S or U: a link with no counted frame
}

// Who sent a frame of a found link. A station sending to itself is side A.
enum class Sender { side_a, side_b, neither };

Sender sender_of(const LinkRecord& record, const DecodedFrame& frame) {
    if (is_side_a(record, frame.source)) return Sender::side_a;
    if (is_side_a(record, frame.destination)) return Sender::side_b;
    return Sender::neither;
}

// The frames counted last from that sender, or none.
CountedFrames* counted_from(LinkCounted& counted, Sender sender) {
    switch (sender) {
        case Sender::side_a: return &counted.from_a;
        case Sender::side_b: return &counted.from_b;
        case Sender::neither: return nullptr;
    }
    return nullptr;
}

// Empties the window: a new link has counted nothing yet.
void forget_counted(CountedFrames& counted) {
    counted.next = 0;
    counted.count = 0;
}

// The counted frame becomes the newest of the window, over the oldest once it is full.
void keep_counted(CountedFrames& counted, const FrameFingerprint& frame) {
    if (frame.length == 0) return;  // no bytes to know a copy by
    counted.hash[counted.next] = frame.hash;
    counted.repeated[counted.next] = frame.repeated;
    counted.next = static_cast<std::uint8_t>((counted.next + 1) % COUNTED_WINDOW);
    if (counted.count < COUNTED_WINDOW) counted.count += 1;
}

// How far back a copy of the frame can be: one transmission of its modulus.
int window_depth(std::uint8_t modulus) {
    return modulus == MODULO_128 ? COUNTED_WINDOW : COUNTED_WINDOW_MODULO_8;
}

// Where in the window the frame this one is a digipeater's copy of is, or -1:
// the newest frame with the same bytes, when this one has more H bits set
// than its latest sighting. The same bytes with the same H bits, or fewer or
// others, are the station sending the frame again.
int find_original(const CountedFrames& counted, const FrameFingerprint& frame, int depth) {
    if (frame.length == 0) return -1;
    const int held = counted.count < depth ? counted.count : depth;
    for (int back = 1; back <= held; ++back) {
        const int at = (counted.next + COUNTED_WINDOW - back) % COUNTED_WINDOW;
        if (counted.hash[at] != frame.hash) continue;
        const std::uint32_t seen = counted.repeated[at];
        return (frame.repeated & seen) == seen && frame.repeated != seen ? at : -1;
    }
    return -1;
}

// True when the frame is a digipeater's copy of one counted lately from its
// sender, whose latest sighting it then becomes; else it is kept as counted.
bool is_digipeated_copy(CountedFrames& counted, const DecodedFrame& frame) {
    const int original = find_original(counted, frame.fingerprint, window_depth(frame.modulus));
    if (original < 0) {
        keep_counted(counted, frame.fingerprint);
        return false;
    }
    counted.repeated[original] = frame.fingerprint.repeated;
    return true;
}

// Finds the frame's link, or opens it; true when it was already there and the
// frame is to be counted on it (not a digipeater's copy). The slot is left in
// `slot` either way; a counted frame leaves its fingerprint.
bool find_or_open(LinkTable& table, DecodedFrame& frame, std::uint8_t& slot, const Now& now,
                  LinkChanges& changes) {
    if (find_link(table, frame, slot, true, now, changes) != 1) {
        create_link(table, slot, frame.kind, frame, now, changes);
        return false;
    }
    CountedFrames* counted = counted_from(table.counted[slot], sender_of(table.slots[slot], frame));
    return counted == nullptr || !is_digipeated_copy(*counted, frame);
}

// One frame counted in i_frames, for the side that sent it.
void count_sent(LinkRecord& record, Sender sender) {
    switch (sender) {
        case Sender::side_a:
            record.i_frames += 1;
            record.sent_a += 1;
            return;
        case Sender::side_b:
            record.i_frames += 1;
            record.sent_b += 1;
            return;
        case Sender::neither: return;
    }
}

void apply_ui_ip(LinkTable& table, DecodedFrame& frame, std::uint8_t& slot, const Now& now,
                 LinkChanges& changes) {
    if (!find_or_open(table, frame, slot, now, changes)) return;
    LinkRecord& record = table.slots[slot];
    mark_heard(table, record, now);
    count_sent(record, sender_of(record, frame));
}

void apply_supervisory(LinkTable& table, DecodedFrame& frame, std::uint8_t& slot, const Now& now,
                       LinkChanges& changes) {
    if (find_or_open(table, frame, slot, now, changes)) mark_heard(table, table.slots[slot], now);
}

void apply_information(LinkTable& table, DecodedFrame& frame, std::uint8_t& slot, const Now& now,
                       LinkChanges& changes) {
    if (!find_or_open(table, frame, slot, now, changes)) return;
    LinkRecord& record = table.slots[slot];
    raise_protocol(record, frame.pid);
    mark_heard(table, record, now);
    const Sender sender = sender_of(record, frame);
    switch (sender) {
        case Sender::side_a: check_sequence(record, record.last_ns_a, frame.ns, frame.modulus); break;
        case Sender::side_b: check_sequence(record, record.last_ns_b, frame.ns, frame.modulus); break;
        case Sender::neither: break;
    }
    count_sent(record, sender);
}

// DISC or DM from either side: the link is over; its counters and times stay.
void apply_link_end(LinkTable& table, DecodedFrame& frame, std::uint8_t& slot, const Now& now,
                    LinkChanges& changes) {
    if (find_link(table, frame, slot, false, now, changes) != 1) return;
    table.slots[slot].active = 0;
    changes.closed_slot = slot;
}

}  // namespace

void init_link_table(LinkTable& table) {
    for (LinkRecord& record : table.slots) {
        record = LinkRecord{};
        record.last_ns_a = NS_NONE;
        record.last_ns_b = NS_NONE;
    }
    table.link_count = 0;
    std::memset(table.candidate_pair, 0, sizeof table.candidate_pair);
    table.heard_count = 0;
    std::memset(table.pair_tags, 0, sizeof table.pair_tags);
    for (LinkCounted& counted : table.counted) {
        forget_counted(counted.from_a);
        forget_counted(counted.from_b);
    }
}

namespace {

// The slot of the active link of the frame's pair, or -1. The tags of all
// ten slots are weighed at once, with no branch on where a walk would stop
// (which slot it is follows no pattern); only where the tag is the frame's,
// the first slot first, are the callsigns compared, in either order side by
// side without building the reverse text. Slots from link_count on were
// never used, so none of them is active.
int active_slot_of(const LinkTable& table, const DecodedFrame& frame) {
    const CallsignKey source = key_of(frame.source.text), destination = key_of(frame.destination.text);
    const std::uint32_t tag = pair_tag(source, destination);
    unsigned tagged = 0;
    for (int i = 0; i < LINK_SLOTS; ++i) tagged |= unsigned{table.pair_tags[i] == tag} << i;
    for (; tagged != 0; tagged &= tagged - 1) {
        const int i = std::countr_zero(tagged);
        const LinkRecord& record = table.slots[i];
        if (record.active != 0 && pair_is_either_way(record, source, destination)) return i;
    }
    return -1;
}

}  // namespace

int find_link(LinkTable& table, const DecodedFrame& frame, std::uint8_t& slot, bool create, const Now& now,
              LinkChanges& changes) {
    const int found = active_slot_of(table, frame);
    if (found >= 0) {
        slot = static_cast<std::uint8_t>(found);
        return 1;
    }
    if (table.link_count != 0) slot = LINK_SLOTS;
    // The text a new link takes, made only when none was found.
    make_pair_text(table.candidate_pair, frame.source, frame.destination);
    if (!create) return 0;
    if (table.link_count < LINK_SLOTS) {
        for (int i = 0; i < LINK_SLOTS; ++i) {
            if (table.slots[i].pair[0] == '\0') {
                slot = static_cast<std::uint8_t>(i);
                break;
            }
        }
        return 0;
    }
    // A full table: one more walk weighs every slot for the one to push out.
    slot = choose_oldest_link(table, now);
    // The record leaves whole, via chain included, for the log; create_link
    // writes every field of the slot anew.
    changes.evicted_record = std::move(table.slots[slot]);
    changes.evicted = true;
    return 0;
}

std::uint8_t choose_oldest_link(const LinkTable& table, const Now& now) {
    OldestLink oldest;
    for (int slot = 0; slot < LINK_SLOTS; ++slot) weigh_oldest(oldest, table, slot, now);
    return static_cast<std::uint8_t>(oldest_slot(oldest));
}

void create_link(LinkTable& table, std::uint8_t slot, char kind, DecodedFrame& frame, const Now& now,
                 LinkChanges& changes) {
    if (slot >= LINK_SLOTS) return;
    LinkRecord& record = table.slots[slot];
    std::memcpy(record.pair, table.candidate_pair, PAIR_TEXT_SIZE);
    table.pair_tags[slot] = pair_tag(key_of(record.pair), key_of(record.pair + SIDE_B_OFFSET));
    record.collisions = 0;
    record.active = 1;
    record.start_date = now.date;
    record.start_time = now.time;
    record.end_time = now.time;
    record.end_date = now.date;
    record.heard = ++table.heard_count;
    // The record takes the frame's chain over; a chain it held before is released here.
    record.digipeaters = std::move(frame.digipeaters);
    if (table.link_count < LINK_SLOTS) table.link_count += 1;

    const KindStart& start = kind_start(kind);
    set_text(record.protocol, start_protocol(kind, frame.pid), PROTOCOL_TEXT_SIZE);
    record.i_frames = start.i_frames;
    record.last_ns_a = start.takes_ns ? frame.ns : NS_NONE;
    record.last_ns_b = NS_NONE;
    record.sent_a = start.sent_a;
    record.sent_b = 0;
    LinkCounted& counted = table.counted[slot];
    forget_counted(counted.from_a);
    forget_counted(counted.from_b);
    keep_counted(counted.from_a, frame.fingerprint);
    changes.created_slot = slot;
}

void apply_frame_to_links(LinkTable& table, DecodedFrame& frame, std::uint8_t& current_slot, const Now& now,
                          LinkChanges& changes) {
    switch (frame.kind) {
        case 'U':
            if (type_is(frame, "  UI") && frame.pid == PID_IP)
                apply_ui_ip(table, frame, current_slot, now, changes);
            else if (type_is_one_of(frame, LINK_ENDS))
                apply_link_end(table, frame, current_slot, now, changes);
            // SABM, SABME, UA, FRMR, XID, TEST and other UI frames: not link traffic.
            return;
        case 'S':
            if (frame.poll_final == 0 && type_is_one_of(frame, COUNTED_SUPERVISORY))
                apply_supervisory(table, frame, current_slot, now, changes);
            return;
        case 'I': apply_information(table, frame, current_slot, now, changes); return;
        default: return;
    }
}

ExpiredLinks expire_links(LinkTable& table, const TimeStamp& now) {
    ExpiredLinks expired;
    for (int slot = 0; slot < table.link_count && slot < LINK_SLOTS; ++slot) {
        LinkRecord& record = table.slots[slot];
        if (!record.active) continue;
        // Only the hour's equality counts: another hour is taken as the one
        // before, which the constant checking of the loop makes true.
        int elapsed = now.minute - record.end_time.minute;
        if (record.end_time.hour != now.hour) elapsed += 60;
        if (elapsed > LINK_TIMEOUT_MINUTES) {
            record.active = 0;
            expired.slots[expired.count++] = static_cast<std::uint8_t>(slot);
        }
    }
    return expired;
}

}  // namespace talvex
