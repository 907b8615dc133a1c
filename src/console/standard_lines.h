// The lines of the mode without a screen in the forms other tools read (-f):
//
// tnc2, the monitor line that software TNCs and their clients print and
// APRS tools read, the date and time first, then the KISS port unless -k
// chose one:
//
//   2026-12-20T10:20:00+01:00 [0] N0CALL-9>APZ010,WIDE1-1*,WIDE2-1:!4237.14N/07120.83W-
//
// callsigns as stations write them, a '*' after the last digipeater that
// repeated the frame, then the information field, where a byte that is not
// printable ASCII (and a last blank, which would not be seen) is written
// <0xNN>, as Dire Wolf writes it. Frames without an information field end
// at the ':'.
//
// json, one object a line, the same fields in the same order for every
// frame (null where a frame has none):
//
//   {"time":"2026-12-20T10:20:00+01:00","port":0,"source":"N0CALL-9",
//    "destination":"APZ010","path":[{"call":"WIDE1-1","repeated":true}],
//    "kind":"U","type":"UI","ns":null,"nr":null,"pf":false,"pid":240,
//    "protocol":"AX-25","info":"!4237.14N","info_hex":"2134323337...",
//    "slot":null,"sequence":null,"acked":null,"ack_ms":null}
//
// written by RapidJSON's writer: "time" to the millisecond; "cr" "command"
// or "response" by the address's C bits (null for AX.25 version 1); "info"
// the information field as text (UTF-8 where it is UTF-8, U+FFFD where it is
// not) and "info_hex" its bytes, both null without one; for a frame counted
// on a link, "sequence" ("in_order", "repeat", "gap" for an I frame's N(S),
// else null), "acked" the I frames of the other side its N(R) acknowledged
// and "ack_ms" the longest they waited (null for none). Everything outside printable ASCII is written as an escape, so no
// byte from the radio reaches a terminal or a pipe as a control code.
//
// Both read the frame's bytes within its length; a frame whose control field
// no AX.25 version defines gets its line too (type "??", its information
// taken from after the control byte).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ax25/ax25.h"
#include "links/link_quality.h"
#include "platform/host/clock.h"

namespace talvex {

// A frame as the standard lines take it.
struct StandardFrame {
    const std::uint8_t* data = nullptr;  // data[1] the KISS command byte; data[0] is not read
    int length = 0;                      // the index of the closing FEND's place: nothing from it on is read
    const DecodedFrame* decoded = nullptr;
    bool control_known = true;  // false: a control field no AX.25 version defines
    int slot = -1;              // the slot of the frame's link in the table, -1 for none
    std::int64_t heard_ms = 0;  // wall ms it was heard, for the json line's fraction of a second
    const FrameQuality* quality = nullptr;  // what it did to its link's quality; nullptr: nothing
};

struct JsonRecord;  // the object written, kept from frame to frame (standard_lines.cpp)
struct JsonRecordDelete {
    void operator()(JsonRecord* record) const;
};

// What the lines are made in, kept for the next frame.
struct StandardLines {
    std::string text;  // the last line made, line end included; empty for none
    Now time_made{};
    bool time_valid = false;
    std::string time_text;  // the date and time of time_made, ISO 8601 with the offset
    std::unique_ptr<JsonRecord, JsonRecordDelete> json;
};

// The tnc2 line of a frame heard at `heard` into lines.text; `with_port`
// puts the KISS port in front ("[0] ").
void standard_line_tnc2(StandardLines& lines, const StandardFrame& frame, const Now& heard, bool with_port);
// The json line of a frame heard at `heard` into lines.text.
void standard_line_json(StandardLines& lines, const StandardFrame& frame, const Now& heard);

}  // namespace talvex
