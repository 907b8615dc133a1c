// The packet line of the mode without a screen: what the packet window shows
// of a frame, as one line of text for standard output, with the local date
// and time the frame was heard in front (ISO 8601, to the second):
//
//   2026-12-20T10:20:00 N0CALL   ->N1CALL-5   I      3 1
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
constexpr int REPORT_TIME_CHARS = 19;  // "2026-12-20T10:20:00"

// The date and time text of the last line: a channel hears many frames a
// second, and within a minute only the seconds change.
struct PacketReport {
    Now time_shown{};
    bool time_made = false;
    char time_text[REPORT_TIME_CHARS];
};

// The line of a decoded frame heard at `heard`, line end included.
void packet_report_line(PacketReport& report, TextLine& line, const DecodedFrame& frame, const Now& heard);
// The line of a frame whose addresses decoded but whose control byte
// `control` no AX.25 version defines, line end included.
void packet_report_unknown_control(PacketReport& report, TextLine& line, const DecodedFrame& frame,
                                   const Now& heard, std::uint8_t control);

}  // namespace talvex
