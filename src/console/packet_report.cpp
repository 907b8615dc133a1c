#include "console/packet_report.h"

#include "console/main_screen.h"

namespace talvex {
namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The screen's line without its first blank (which fills the window's last
// cell on the screen): the bottom row as it stands. The callsigns came from
// the radio: any character outside printable ASCII is written as '?', so
// nothing received reaches a terminal or a pipe as a control code.
void add_bottom_row(TextLine& line, const DecodedFrame& frame) {
    TextLine packet;
    packet_line_text(packet, frame);
    for (std::size_t i = 1; i < packet.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(packet.text[i]);
        if (c < 0x20 || c > 0x7E) packet.text[i] = '?';
    }
    text_line_add(line, packet.text + 1, packet.length - 1);
}

}  // namespace

void packet_report_line(TextLine& line, const DecodedFrame& frame, const Now& heard) {
    text_line_add_iso_date_time(line, heard);
    add_bottom_row(line, frame);
    text_line_add(line, "\n", 1);
}

void packet_report_unknown_control(TextLine& line, const DecodedFrame& frame, const Now& heard,
                                   std::uint8_t control) {
    DecodedFrame shown{};
    shown.source = frame.source;
    shown.destination = frame.destination;
    shown.kind = frame.kind;
    const char unknown_type[] = "  ??";
    static_assert(sizeof unknown_type <= sizeof shown.type_text);
    for (std::size_t i = 0; i < sizeof unknown_type; ++i) shown.type_text[i] = unknown_type[i];
    text_line_add_iso_date_time(line, heard);
    add_bottom_row(line, shown);
    text_line_add(line, " ", 1);
    text_line_add(line, UNKNOWN_CONTROL_MARK);
    const char hex[] = {' ', '0', 'x', HEX_DIGITS[control >> 4], HEX_DIGITS[control & 0x0F]};
    text_line_add(line, hex, sizeof hex);
    text_line_add(line, "\n", 1);
}

}  // namespace talvex
