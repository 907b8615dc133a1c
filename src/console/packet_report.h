// The packet line of the mode without a screen: what the packet window shows
// of a frame, as one line of text for standard output, with the local date
// and time the frame was heard in front (ISO 8601, to the second, with the
// local time's offset from UTC, so the hour repeated when the clocks go back
// is told apart and UTC reads +00:00):
//
//   2026-12-20T10:20:00+01:00 N0CALL   ->N1CALL-5   I      3 1
//
// The text after the date is the packet window's bottom row as it stands on
// the screen, so what a user greps for there is found here too. A frame whose
// control field no AX.25 version defines gets its line as well, marked with
// UNKNOWN_CONTROL_MARK and the control byte, where the screen would stop.
#pragma once

#include <cstdint>

#include "ax25/ax25.h"
#include "platform/host/clock.h"
#include "platform/text/text_line.h"

namespace talvex {

constexpr const char* UNKNOWN_CONTROL_MARK = "controllo sconosciuto";
constexpr int REPORT_TIME_CHARS = 25;  // "2026-12-20T10:20:00+01:00"

// The date and time text of the last line: a channel hears many frames a
// second, and within a minute (of one offset) only the seconds change.
struct PacketReport {
    Now time_shown{};
    bool time_made = false;
    char time_text[REPORT_TIME_CHARS];
};

// The local date and time, to the second, and the offset from UTC, in ISO 8601.
void packet_report_add_time(TextLine& line, const Now& heard);
// The line of a decoded frame heard at `heard`, line end included.
void packet_report_line(PacketReport& report, TextLine& line, const DecodedFrame& frame, const Now& heard);
// The line of a frame whose addresses decoded but whose control byte
// `control` no AX.25 version defines, line end included.
void packet_report_unknown_control(PacketReport& report, TextLine& line, const DecodedFrame& frame,
                                   const Now& heard, std::uint8_t control);

}  // namespace talvex
