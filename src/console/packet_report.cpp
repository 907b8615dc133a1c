#include "console/packet_report.h"

#include <array>
#include <cstring>

#include "console/main_screen.h"

namespace talvex {
namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// Every byte as itself when it is printable ASCII, else '?'.
constexpr std::array<char, 256> make_printable() {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    return table;
}
constexpr std::array<char, 256> PRINTABLE = make_printable();

// Where the seconds' two digits stand in "2026-12-20T10:20:00+01:00".
constexpr int SECOND_TENS_AT = 17;

// The same local minute at the same offset: on the night the clocks go back
// 02:10 comes twice, an hour apart.
bool same_minute(const Now& a, const Now& b) {
    return a.time.minute == b.time.minute && a.time.hour == b.time.hour && a.date.day == b.date.day &&
           a.date.month == b.date.month && a.date.year == b.date.year &&
           a.utc_offset_seconds == b.utc_offset_seconds;
}

// Within a minute only the seconds' two digits change: a recording's frames
// come a second or so apart, and the whole text is made once a minute. The
// digits go into the line after the minute's text: put into that text, its
// copy would wait for their stores.
void add_time(PacketReport& report, TextLine& line, const Now& heard) {
    if (!report.time_made || !same_minute(report.time_shown, heard)) {
        TextLine text;
        packet_report_add_time(text, heard);
        std::memcpy(report.time_text, text.text, REPORT_TIME_CHARS);
        report.time_made = true;
    }
    report.time_shown = heard;
    const std::size_t at = line.length;
    text_line_add(line, report.time_text, REPORT_TIME_CHARS);
    if (line.length - at != REPORT_TIME_CHARS) return;  // cut: the seconds did not fit
    line.text[at + SECOND_TENS_AT] = static_cast<char>('0' + heard.time.second / 10);
    line.text[at + SECOND_TENS_AT + 1] = static_cast<char>('0' + heard.time.second % 10);
}

// Whether any of the eight characters at `text` may need a look (the line is
// ASCII: a control code is a byte below 0x20, or 0x7F). A word said clean is.
bool word_needs_look(const char* text) {
    std::uint64_t word = 0;
    std::memcpy(&word, text, sizeof word);
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    const std::uint64_t below_space = (word - 0x20 * ONES) & ~word & HIGH;
    const std::uint64_t del = ((word ^ (0x7F * ONES)) - ONES) & ~(word ^ (0x7F * ONES)) & HIGH;
    return (below_space | del | (word & HIGH)) != 0;
}

// Whether a callsign's nine characters may need a look: two words, which
// overlap, of a text the decoder wrote long before.
bool callsign_needs_look(const Callsign& callsign) {
    static_assert(sizeof callsign.text >= 9);
    return word_needs_look(callsign.text) || word_needs_look(callsign.text + 1);
}

// The packet window's bottom row as it stands on the screen. The callsigns
// came from the radio: any character outside printable ASCII is written as
// '?', so nothing received reaches a terminal or a pipe as a control code.
// The rest of the row is the program's own text, so the callsigns are looked
// at where the decoder left them, not in the row just written (reading words
// of bytes stored a moment before waits for those stores).
void add_bottom_row(TextLine& line, const DecodedFrame& frame) {
    const std::size_t start = line.length;
    packet_row_text(line, frame);
    if (!callsign_needs_look(frame.source) && !callsign_needs_look(frame.destination)) return;
    const std::size_t end = line.length;
    std::size_t i = start;
    // Eight characters at a time while none needs a look; the last ones as a
    // word too, overlapping the one before (a row is rarely a multiple of eight).
    while (i + 8 <= end && !word_needs_look(line.text + i)) i += 8;
    if (i + 8 > end && end - start >= 8 && !word_needs_look(line.text + end - 8)) return;
    for (; i < end; ++i) line.text[i] = PRINTABLE[static_cast<unsigned char>(line.text[i])];
}

}  // namespace

void packet_report_add_time(TextLine& line, const Now& heard) {
    text_line_add_iso_date_time(line, heard);
    // "+hh:mm": an offset of odd seconds (the local mean times of old) is cut to the minute.
    const std::int64_t offset = heard.utc_offset_seconds;
    const unsigned minutes = static_cast<unsigned>((offset < 0 ? -offset : offset) / 60);
    text_line_add(line, offset < 0 ? "-" : "+", 1);
    text_line_add_number(line, minutes / 60 % 100, 2);
    text_line_add(line, ":", 1);
    text_line_add_number(line, minutes % 60, 2);
}

void packet_report_line(PacketReport& report, TextLine& line, const DecodedFrame& frame, const Now& heard) {
    add_time(report, line, heard);
    add_bottom_row(line, frame);
    text_line_add(line, "\n", 1);
}

void packet_report_unknown_control(PacketReport& report, TextLine& line, const DecodedFrame& frame,
                                   const Now& heard, std::uint8_t control) {
    DecodedFrame shown{};
    shown.source = frame.source;
    shown.destination = frame.destination;
    shown.kind = frame.kind;
    const char unknown_type[] = "  ??";
    static_assert(sizeof unknown_type <= sizeof shown.type_text);
    std::memcpy(shown.type_text, unknown_type, sizeof unknown_type);
    add_time(report, line, heard);
    add_bottom_row(line, shown);
    text_line_add(line, " ", 1);
    text_line_add(line, UNKNOWN_CONTROL_MARK);
    const char hex[] = {' ', '0', 'x', HEX_DIGITS[control >> 4], HEX_DIGITS[control & 0x0F]};
    text_line_add(line, hex, sizeof hex);
    text_line_add(line, "\n", 1);
}

}  // namespace talvex
