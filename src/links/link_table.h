// The link table: the last ten links heard, a link being a pair of stations,
// with their protocol, counters and times; lookup, creation, eviction of the
// oldest, the counting of each frame and the expiry of quiet links.
//
// A frame counted on a link leaves its fingerprint in the table, in a window
// per direction of the frames counted last; a later frame of the same
// direction that differs from one of them only in more has-been-repeated bits
// set is a digipeater's copy of it and is not counted again. A digipeater
// repeats a station's whole transmission after it, so the window holds as many
// frames as one transmission may: a station's MAXFRAME I frames (7 modulo 8,
// 127 modulo 128) and a supervisory frame beside them. The windows stand
// beside the slots, not in the records: a record pushed out goes to the log
// whole, and its fingerprints are of no use there. A station sending to
// itself is side A alone.
//
// Links that ended in the same hundredth are told apart by the order they
// were heard in: the table numbers every counted activity.
//
// The table does not write the log or draw: each operation reports in a
// LinkChanges what happened (a record pushed out, a link created or closed)
// and the receive loop wires the consequences.
#pragma once

#include <cstdint>
#include <memory>

#include "ax25/ax25.h"
#include "platform/host/clock.h"

namespace talvex {

constexpr int LINK_SLOTS = 10;
constexpr std::uint8_t NS_NONE = 0xFF;  // outside 0..127, the N(S) of either modulus
constexpr int LINK_TIMEOUT_MINUTES = 15;
constexpr int PAIR_TEXT_SIZE = 23;     // 9 + "<==>" + 9, NUL
constexpr int PROTOCOL_TEXT_SIZE = 7;  // 6 characters, NUL
constexpr int SIDE_B_OFFSET = 13;      // side B's callsign within the pair text
// Frames counted in one direction that a copy is looked for among: the
// largest modulo-128 transmission, 127 I frames, and one supervisory frame.
constexpr int COUNTED_WINDOW = 128;
// As deep as a modulo-8 frame's copy is looked for: 7 I frames and one supervisory frame.
constexpr int COUNTED_WINDOW_MODULO_8 = 8;

// The fingerprints of the frames counted last in one direction, a ring with
// the newest just before `next`. Only the hash is kept of the bytes (it covers
// their length); `repeated` is the H bits of the latest sighting of the frame,
// itself or a copy, so a copy can only add to them.
struct CountedFrames {
    std::uint64_t hash[COUNTED_WINDOW];
    std::uint32_t repeated[COUNTED_WINDOW];
    std::uint8_t next;   // where the next counted frame goes
    std::uint8_t count;  // frames held, up to COUNTED_WINDOW
};

struct LinkRecord {
    std::unique_ptr<DigiNode> digipeaters;  // via chain of the frame that created the link
    char pair[PAIR_TEXT_SIZE];              // side A "<==>" side B; empty while never used
    char protocol[PROTOCOL_TEXT_SIZE];      // " AX-25", "NETROM" or "    IP"
    std::uint16_t i_frames;
    std::uint16_t collisions;
    std::uint8_t last_ns_a;                 // NS_NONE until side A's first I frame
    std::uint8_t last_ns_b;
    std::uint16_t sent_a;
    std::uint16_t sent_b;
    DateStamp start_date;
    DateStamp end_date;
    TimeStamp start_time;
    TimeStamp end_time;
    std::uint8_t active;
    std::uint64_t heard;  // the table's heard_count at the link's last counted activity
};

// The frames counted last on one slot's link, each way.
struct LinkCounted {
    CountedFrames from_a;
    CountedFrames from_b;
};

struct LinkTable {
    LinkRecord slots[LINK_SLOTS];
    std::uint8_t link_count;              // slots used so far, 0..10; never falls
    char candidate_pair[PAIR_TEXT_SIZE];  // the current frame's pair, made by find_link when it has no link
    std::uint64_t heard_count;            // counted activities so far, so `heard` orders the links
    LinkCounted counted[LINK_SLOTS];      // slot by slot, emptied when a link takes the slot
    // Slot by slot, a tag of the link's two callsigns, the same in either
    // order, set when a link takes the slot: a frame's link is looked for
    // among the slots whose tag is the frame's, side by side in one line of
    // the cache, and only there are the callsigns compared.
    std::uint32_t pair_tags[LINK_SLOTS];
};

// What one operation did to the table.
struct LinkChanges {
    bool evicted = false;
    LinkRecord evicted_record{};  // the record pushed out of its slot, for the log
    int created_slot = -1;
    int closed_slot = -1;
};

struct ExpiredLinks {
    int count = 0;
    std::uint8_t slots[LINK_SLOTS];
};

void init_link_table(LinkTable& table);
// Looks up the active link of the frame's pair in either order: 1 with `slot`
// set to it; else 0, and with `create` the slot where the new link goes (the
// oldest link's record moved into changes.evicted_record when the table is
// full), without `create` slot 10 (left alone while the table is empty).
int find_link(LinkTable& table, const DecodedFrame& frame, std::uint8_t& slot, bool create, const Now& now,
              LinkChanges& changes);
// The slot the oldest link holds, in a full table (always one of 0..9): the
// inactive link that ended earliest before the current minute, else any link
// that did, else the earliest of all (an inactive one first); ends are
// compared to the hundredth, and the same hundredth by the order the links were heard.
std::uint8_t choose_oldest_link(const LinkTable& table, const Now& now);
// Fills `slot` from the frame (which hands its via chain over) after find_link.
void create_link(LinkTable& table, std::uint8_t slot, char kind, DecodedFrame& frame, const Now& now,
                 LinkChanges& changes);
// Counts one decoded frame: opens, refreshes or closes links. A digipeater's
// copy of a frame counted lately in its direction finds its link and counts nothing.
void apply_frame_to_links(LinkTable& table, DecodedFrame& frame, std::uint8_t& current_slot, const Now& now,
                          LinkChanges& changes);
// Ends the active links whose last counted activity is more than
// LINK_TIMEOUT_MINUTES back, and says which.
ExpiredLinks expire_links(LinkTable& table, const TimeStamp& now);

}  // namespace talvex
