// The stations heard: every source of a decoded frame since the start, with
// its frames (I, S and U apart), bytes, first and last time heard, the
// destination, KISS port and path of its last frame, the highest protocol
// seen and the start of its last UI text; and every digipeater whose copy of
// a frame was heard, with the frames it repeated. The link table only knows
// stations that keep links; this one also knows those that send only UI
// frames (APRS, beacons, nodes) and the digipeaters.
//
// A fixed table of STATION_SLOTS records and an index of twice as many
// entries (open addressing on the callsign text, linear probing, entries
// moved back on removal so no tombstone ever builds up). The records are
// also a list from the one heard most recently to the one heard least
// recently: a frame moves its station to the front, and a new station in a
// full table takes the record of the last one. Nothing is allocated after
// the table is made, so memory stays the same over any number of frames.
//
// Received bytes are untrusted: the path and the text are read within the
// frame's length, and the text keeps only printable ASCII (anything else is
// '.'), so nothing of it can reach a terminal as a control sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ax25/ax25.h"
#include "platform/host/clock.h"

namespace talvex {

constexpr int STATION_SLOTS = 1000;
constexpr int STATION_INDEX_SIZE = 2048;  // a power of two, more than twice STATION_SLOTS
constexpr int STATION_PATH_NODES = 8;     // AX.25 allows eight digipeaters; more are not kept
constexpr int STATION_TEXT_CHARS = 40;    // the start of the last UI text kept
constexpr std::uint16_t STATION_NONE = 0xFFFF;
constexpr int CALLSIGN_SHORT_SIZE = 10;   // "N0CALL-15" and NUL
constexpr int STATION_PROTOCOL_SIZE = 7;  // " AX-25", "NETROM", "    IP" and NUL, as a link shows it

struct StationRecord {
    Callsign callsign;  // the 9-character text form
    std::uint64_t frames;  // frames it sent, all kinds
    std::uint64_t frames_i;
    std::uint64_t frames_s;
    std::uint64_t frames_u;
    std::uint64_t repeated;  // frames of others whose copy it sent as a digipeater
    std::uint64_t bytes;  // the AX.25 frames' bytes it sent, address field to the end
    Callsign destination;  // of its last frame; all blanks for a digipeater never heard as a source
    std::uint8_t port;     // the KISS port of the last frame it sent or repeated
    Now first_heard;
    Now last_heard;
    Callsign path[STATION_PATH_NODES];  // the digipeaters of its last frame, in wire order
    std::uint8_t path_count;
    std::int8_t path_repeated;  // index of the last digipeater whose H bit is set, -1 for none
    char protocol[STATION_PROTOCOL_SIZE];
    char text[STATION_TEXT_CHARS + 1];  // printable ASCII only, NUL-terminated; empty until a UI text
    std::uint16_t newer;  // the record heard just after it, STATION_NONE for the most recent
    std::uint16_t older;  // the one heard just before it, STATION_NONE for the least recent
};

struct StationTable {
    StationRecord records[STATION_SLOTS];
    std::uint16_t index[STATION_INDEX_SIZE];  // record number + 1, 0 for an empty entry
    std::uint16_t count = 0;              // records in use, 0..STATION_SLOTS
    std::uint16_t newest = STATION_NONE;  // STATION_NONE while empty
    std::uint16_t oldest = STATION_NONE;
    std::uint64_t heard = 0;  // frames taken in, so a screen can tell that the table changed
};

// A callsign as stations write it on the air and on the list: the
// callsign's characters without the blanks that pad it (a blank inside
// stays: "N0 C-1"), then "-SSID" unless the SSID is 0 ("WIDE1-1",
// "N0CALL"); a character that is not printable ASCII becomes '?'.
// Returns the length, NUL written after it.
int callsign_short(const Callsign& callsign, char (&out)[CALLSIGN_SHORT_SIZE]);
// The 9-character text of a callsign written as callsign_short writes it
// (1 to 6 printable characters, no blank at either end, SSID 1 to 15 after
// '-'); false, `callsign` untouched, for anything else.
bool callsign_from_short(const char* text, std::size_t length, Callsign& callsign);
// Empties the table (a value-initialised table is empty too).
void stations_init(StationTable& table);
// Takes in one decoded frame as the receive loop holds it (data[0] the
// opening FEND, the closing FEND at data[length]), heard at `now`: its source
// becomes the most recent station (a new one forgets the least recent when
// the table is full), and then the digipeater whose copy it is, if any. Call
// before the frame's via chain is handed to the link table. Reads nothing at
// or past data[length].
void stations_hear(StationTable& table, const DecodedFrame& frame, const std::uint8_t* data, int length,
                   const Now& now);
// The digipeater whose copy of the frame was heard: the last one of its
// chain with the has-been-repeated bit set (among the first 32); nullptr
// for a frame heard from its source.
const Callsign* stations_repeater(const DecodedFrame& frame);
// A station as kept from an earlier run (`record` filled but for its list
// links) taken in as the most recent, in the place of the one of the same
// callsign; a full table forgets its least recent. Its count is left as it was.
void stations_restore(StationTable& table, const StationRecord& record);
// The record of a callsign text, or STATION_NONE.
std::uint16_t stations_find(const StationTable& table, const Callsign& callsign);
// The record `rank` places after the most recent (0 for the most recent), or STATION_NONE.
std::uint16_t stations_at_rank(const StationTable& table, int rank);

}  // namespace talvex
