#include "console/standard_lines.h"

// The writer's scan for bytes to escape goes sixteen at a time where the machine can.
#if defined(__SSE4_2__)
#define RAPIDJSON_SSE42
#elif defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "console/packet_report.h"
#include "console/stations_screen.h"
#include "platform/text/text_line.h"

namespace talvex {

// The library's writers and their buffers, made once and kept: each line is
// written into the same buffer, which keeps its room from one line to the
// next. The line's writer passes UTF-8 through and scans its strings many
// bytes at a time; a text with a byte above ASCII is written apart by the
// writer whose target is ASCII, which escapes every character outside it.
struct JsonRecord {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
    rapidjson::StringBuffer ascii_buffer;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> ascii_writer{ascii_buffer};
    std::string repaired;  // the information field made valid UTF-8, when it was not
};

void JsonRecordDelete::operator()(JsonRecord* record) const { delete record; }

namespace {

constexpr int FIRST_AX25_INDEX = 2;  // after the opening FEND and the KISS command byte
constexpr std::uint8_t EXTENSION_BIT = 0x01;
constexpr std::uint8_t REPEATED_BIT = 0x80;
constexpr std::uint8_t POLL_FINAL_BIT = 0x10;
constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

// Every byte's two upper-case hexadecimal digits.
constexpr std::array<std::array<char, 2>, 256> make_hex_pairs() {
    std::array<std::array<char, 2>, 256> pairs{};
    for (int c = 0; c < 256; ++c) pairs[c] = {UPPER_HEX[c >> 4], UPPER_HEX[c & 0x0F]};
    return pairs;
}
constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = make_hex_pairs();

// Where the address field lies in the frame: its first byte, how many
// addresses (destination, source, digipeaters) and the control byte after them.
struct AddressField {
    int first = FIRST_AX25_INDEX;
    int count = 0;
    int control = -1;  // -1: the field does not end inside the frame
};

// The address field as the decoder walked it: past the command byte and any
// zero bytes after it, seven bytes an address, up to the one with the
// extension bit; read within the frame's length.
AddressField find_address_field(const std::uint8_t* data, int length) {
    AddressField field;
    while (field.first < length && data[field.first] == 0) ++field.first;
    for (int at = field.first; at + ADDRESS_BYTES <= length; at += ADDRESS_BYTES) {
        ++field.count;
        if ((data[at + ADDRESS_BYTES - 1] & EXTENSION_BIT) == 0) continue;
        field.control = at + ADDRESS_BYTES < length ? at + ADDRESS_BYTES : -1;
        return field;
    }
    field.control = -1;
    return field;
}

bool type_is(const DecodedFrame& frame, const char* text) { return std::memcmp(frame.type_text, text, 5) == 0; }

bool has_pid(const StandardFrame& frame) {
    const DecodedFrame& d = *frame.decoded;
    return frame.control_known && (d.kind == 'I' || (d.kind == 'U' && type_is(d, "  UI")));
}

// Two control bytes: the I and S frames of a connection numbered modulo 128.
bool two_control_bytes(const StandardFrame& frame) {
    const DecodedFrame& d = *frame.decoded;
    return frame.control_known && d.kind != 'U' && d.modulus == MODULO_128;
}

// Where the information field starts: after the PID (past its escape), else after the control field.
int information_start(const StandardFrame& frame, int control) {
    if (has_pid(frame)) return frame.decoded->position + 1;
    return control + (two_control_bytes(frame) ? 2 : 1);
}

bool poll_final(const StandardFrame& frame, int control) {
    if (two_control_bytes(frame) && control + 1 < frame.length) return (frame.data[control + 1] & 0x01) != 0;
    return (frame.data[control] & POLL_FINAL_BIT) != 0;
}

// The callsign of address `number` of the field, as stations write it.
int address_text(const StandardFrame& frame, const AddressField& field, int number,
                 char (&out)[CALLSIGN_SHORT_SIZE]) {
    Callsign callsign;
    make_callsign(frame.data + field.first + number * ADDRESS_BYTES, callsign);
    return callsign_short(callsign, out);
}

bool repeated(const StandardFrame& frame, const AddressField& field, int number) {
    return (frame.data[field.first + number * ADDRESS_BYTES + ADDRESS_BYTES - 1] & REPEATED_BIT) != 0;
}

// Where the seconds' two digits stand in "2026-12-20T10:20:00+01:00".
constexpr std::size_t SECOND_TENS_AT = 17;

// The frame's date and time: made once a minute; within it only the seconds' digits change.
const std::string& time_text(StandardLines& lines, const Now& heard) {
    const Now& made = lines.time_made;
    const bool same_minute = lines.time_valid && made.time.minute == heard.time.minute &&
                             made.time.hour == heard.time.hour && made.date.day == heard.date.day &&
                             made.date.month == heard.date.month && made.date.year == heard.date.year &&
                             made.utc_offset_seconds == heard.utc_offset_seconds;
    if (same_minute && made.time.second == heard.time.second) return lines.time_text;
    lines.time_made = heard;
    if (same_minute && lines.time_text.size() > SECOND_TENS_AT + 1) {
        lines.time_text[SECOND_TENS_AT] = static_cast<char>('0' + heard.time.second / 10);
        lines.time_text[SECOND_TENS_AT + 1] = static_cast<char>('0' + heard.time.second % 10);
        return lines.time_text;
    }
    TextLine text;
    packet_report_add_time(text, heard);
    lines.time_text.assign(text.text, text.length);
    lines.time_valid = true;
    return lines.time_text;
}

void add_call(std::string& out, const StandardFrame& frame, const AddressField& field, int number) {
    char call[CALLSIGN_SHORT_SIZE];
    out.append(call, static_cast<std::size_t>(address_text(frame, field, number, call)));
}

// The digipeaters after destination and source, a '*' after the last one that repeated the frame.
void add_tnc2_path(std::string& out, const StandardFrame& frame, const AddressField& field) {
    int last_repeated = -1;
    for (int number = 2; number < field.count; ++number)
        if (repeated(frame, field, number)) last_repeated = number;
    for (int number = 2; number < field.count; ++number) {
        out.push_back(',');
        add_call(out, frame, field, number);
        if (number == last_repeated) out.push_back('*');
    }
}

// A printable byte as itself, any other, and a blank that ends the field, as <0xNN>.
void add_tnc2_information(std::string& out, const std::uint8_t* data, int from, int to) {
    for (int i = from; i < to; ++i) {
        const std::uint8_t c = data[i];
        const bool shown = c >= 0x20 && c <= 0x7E && !(c == ' ' && i + 1 == to);
        if (shown) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const char escaped[] = {'<', '0', 'x', LOWER_HEX[c >> 4], LOWER_HEX[c & 0x0F], '>'};
        out.append(escaped, sizeof escaped);
    }
}

const char* protocol_of(const StandardFrame& frame) {
    if (!has_pid(frame)) return "AX-25";
    if (frame.decoded->pid == PID_NETROM) return "NETROM";
    if (frame.decoded->pid == PID_IP) return "IP";
    return "AX-25";
}

// The type as its text without the leading blanks; "I" for an I frame, "??" for an unknown control.
const char* type_of(const StandardFrame& frame) {
    if (!frame.control_known) return "??";
    const DecodedFrame& d = *frame.decoded;
    if (d.kind == 'I') return "I";
    const char* text = d.type_text;
    while (*text == ' ') ++text;
    return text;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr std::uint8_t COMMAND_BIT = 0x80;  // the C bit of an address's SSID byte
constexpr std::size_t FRACTION_AT = 19;     // "YYYY-MM-DDTHH:MM:SS" before the fraction
constexpr char REPLACEMENT[] = {'\xEF', '\xBF', '\xBD'};  // U+FFFD in UTF-8

// Room for `length` bytes of the line where the writer wants a value or a
// key next: the writer lays down the comma or colon before it and counts
// it, and the bytes go in whole, not through its loop of a byte at a time.
char* room_for_value(JsonRecord& r, std::size_t length) {
    r.writer.RawValue("", 0, rapidjson::kStringType);
    return r.buffer.Push(length);
}

// A text of the program's own with nothing in it to escape (a name, a
// type, a time), quoted.
void own_text(JsonRecord& r, const char* text, std::size_t length) {
    char* out = room_for_value(r, length + 2);
    out[0] = '"';
    std::memcpy(out + 1, text, length);
    out[length + 1] = '"';
}

template <std::size_t N>
void key(JsonRecord& r, const char (&name)[N]) { own_text(r, name, N - 1); }

void own_text(JsonRecord& r, const char* text) { own_text(r, text, std::strlen(text)); }

// A text that came from the radio, escaped by the writer.
void text_value(JsonRecord& r, const char* text, std::size_t length) {
    r.writer.String(text, static_cast<rapidjson::SizeType>(length));
}

void call_value(JsonRecord& r, const StandardFrame& frame, const AddressField& field, int number) {
    char call[CALLSIGN_SHORT_SIZE];
    text_value(r, call, static_cast<std::size_t>(address_text(frame, field, number, call)));
}

// The time to the millisecond: the second's text with ".mmm" before its offset.
void time_value(JsonRecord& r, const std::string& second_text, std::int64_t heard_ms) {
    char text[48];
    const std::size_t length = second_text.size() < sizeof text - 4 ? second_text.size() : sizeof text - 4;
    const std::size_t at = length < FRACTION_AT ? length : FRACTION_AT;
    std::memcpy(text, second_text.data(), at);
    const int ms = static_cast<int>(((heard_ms % 1000) + 1000) % 1000);
    const char fraction[] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                             static_cast<char>('0' + ms % 10)};
    std::memcpy(text + at, fraction, sizeof fraction);
    std::memcpy(text + at + sizeof fraction, second_text.data() + at, length - at);
    own_text(r, text, length + sizeof fraction);
}

void path_value(JsonRecord& r, const StandardFrame& frame, const AddressField& field) {
    JsonWriter& w = r.writer;
    w.StartArray();
    for (int number = 2; number < field.count; ++number) {
        w.StartObject();
        key(r, "call");
        call_value(r, frame, field, number);
        key(r, "repeated");
        w.Bool(repeated(frame, field, number));
        w.EndObject();
    }
    w.EndArray();
}

// "command" or "response" by the C bits of destination and source (AX.25
// v2); null where both are the same, as version 1 sent them.
void command_value(JsonRecord& r, const StandardFrame& frame, const AddressField& field) {
    const bool destination = (frame.data[field.first + ADDRESS_BYTES - 1] & COMMAND_BIT) != 0;
    const bool source = (frame.data[field.first + 2 * ADDRESS_BYTES - 1] & COMMAND_BIT) != 0;
    if (destination == source) return static_cast<void>(r.writer.Null());
    own_text(r, destination ? "command" : "response");
}

// N(S) of an I frame, N(R) of an I or S frame, the PID of an I or UI frame; null otherwise.
void numbers_value(JsonRecord& r, const StandardFrame& frame, const AddressField& field) {
    JsonWriter& w = r.writer;
    const DecodedFrame& d = *frame.decoded;
    const bool known = frame.control_known;
    key(r, "ns");
    known && d.kind == 'I' ? w.Uint(d.ns) : w.Null();
    key(r, "nr");
    known && d.kind != 'U' ? w.Uint(d.nr) : w.Null();
    key(r, "pf");
    w.Bool(poll_final(frame, field.control));
    key(r, "cr");
    command_value(r, frame, field);
    key(r, "pid");
    has_pid(frame) ? w.Uint(d.pid) : w.Null();
}

// The length of the well-formed UTF-8 sequence at `bytes` (at most `left`
// long), or the number of its first bytes that could still start one when
// it is not (0 for a byte no sequence starts with); `whole` says which.
std::size_t utf8_sequence(const std::uint8_t* bytes, std::size_t left, bool& whole) {
    const std::uint8_t lead = bytes[0];
    // The second byte's range by the first (Unicode's table of well-formed sequences).
    std::uint8_t low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    whole = false;
    if (length == 0) return 0;
    std::size_t taken = 1;
    for (; taken < length && taken < left; ++taken) {
        const std::uint8_t c = bytes[taken];
        if (c < (taken == 1 ? low : 0x80) || c > (taken == 1 ? high : 0xBF)) return taken;
    }
    whole = taken == length;
    return taken;
}

// The bytes as valid UTF-8 into `out`: each well-formed sequence as it is,
// every ill-formed one (the most of a sequence that could have started
// well, else one byte) as U+FFFD.
void repair_utf8(const std::uint8_t* bytes, std::size_t count, std::string& out) {
    // Room for the most it can become, every byte a U+FFFD; cut to size at the end.
    out.resize(count * sizeof REPLACEMENT);
    char* at = out.data();
    for (std::size_t i = 0; i < count;) {
        if (bytes[i] < 0x80) {
            *at++ = static_cast<char>(bytes[i++]);
            continue;
        }
        bool whole = false;
        const std::size_t length = utf8_sequence(bytes + i, count - i, whole);
        if (whole) at = std::copy(bytes + i, bytes + i + length, at);
        else at = std::copy(std::begin(REPLACEMENT), std::end(REPLACEMENT), at);
        i += length > 0 ? length : 1;
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// The control codes the line's writer lets through where it scans sixteen
// bytes at a time: RapidJSON 1.1.0 takes a byte for one to escape only up to
// 0x19, so SUB, ESC, FS, GS, RS and US would reach the line as they are.
constexpr std::uint8_t SCAN_MISSES_FIRST = 0x1A, SCAN_MISSES_LAST = 0x1F;

// Is every byte printable ASCII or a control code below a blank that the
// line's writer escapes? Not for DEL, what lies above ASCII, and the codes
// its scan misses.
bool passes_as_is(const std::uint8_t* bytes, std::size_t count) {
    bool clean = true;
    for (std::size_t i = 0; i < count; ++i)
        clean &= bytes[i] < 0x7F && (bytes[i] < SCAN_MISSES_FIRST || bytes[i] > SCAN_MISSES_LAST);
    return clean;
}

// A text with DEL or bytes above ASCII: made valid UTF-8, written by the
// writer whose target is ASCII (every character above it as an escape), and
// DEL, which that writer lets through, as its escape too.
void escaped_value(JsonRecord& record, const std::uint8_t* bytes, std::size_t count) {
    repair_utf8(bytes, count, record.repaired);
    record.ascii_buffer.Clear();
    record.ascii_writer.Reset(record.ascii_buffer);
    record.ascii_writer.String(record.repaired.data(), static_cast<rapidjson::SizeType>(record.repaired.size()));
    const char* text = record.ascii_buffer.GetString();
    const std::size_t size = record.ascii_buffer.GetSize();
    if (std::memchr(text, 0x7F, size) == nullptr) {
        std::memcpy(room_for_value(record, size), text, size);
        return;
    }
    std::string& with_del = record.repaired;
    with_del.clear();
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == 0x7F) with_del.append("\\u007F");
        else with_del.push_back(text[i]);
    }
    std::memcpy(room_for_value(record, with_del.size()), with_del.data(), with_del.size());
}

// "info_hex": the bytes in upper-case hexadecimal, nothing in it to escape.
void hex_value(JsonRecord& record, const std::uint8_t* bytes, std::size_t count) {
    char* out = room_for_value(record, 2 * count + 2);
    *out++ = '"';
    for (std::size_t i = 0; i < count; ++i, out += 2) std::memcpy(out, HEX_PAIRS[bytes[i]].data(), 2);
    *out = '"';
}

// "info" as text and "info_hex" its bytes; both null for a frame without one.
void information_value(JsonRecord& record, const std::uint8_t* data, int from, int to) {
    JsonWriter& w = record.writer;
    const std::size_t count = to > from ? static_cast<std::size_t>(to - from) : 0;
    key(record, "info");
    if (count == 0) {
        w.Null();
        key(record, "info_hex");
        return static_cast<void>(w.Null());
    }
    const std::uint8_t* bytes = data + from;
    if (passes_as_is(bytes, count)) text_value(record, reinterpret_cast<const char*>(bytes), count);
    else escaped_value(record, bytes, count);
    key(record, "info_hex");
    hex_value(record, bytes, count);
}

constexpr const char* SEQUENCE_NAMES[] = {nullptr, "in_order", "repeat", "gap"};

// What the frame did to its link's quality; null for a frame counted on no link.
void quality_values(JsonRecord& r, const FrameQuality* quality) {
    JsonWriter& w = r.writer;
    const bool followed = quality != nullptr && quality->followed;
    const char* sequence = followed ? SEQUENCE_NAMES[static_cast<std::size_t>(quality->sequence)] : nullptr;
    key(r, "sequence");
    sequence != nullptr ? own_text(r, sequence) : static_cast<void>(w.Null());
    key(r, "acked");
    followed ? w.Uint(quality->acknowledged) : w.Null();
    key(r, "ack_ms");
    followed && quality->ack_greatest_ms >= 0 ? w.Int64(quality->ack_greatest_ms) : w.Null();
}

void line_from_buffer(std::string& text, const rapidjson::StringBuffer& buffer) {
    text.assign(buffer.GetString(), buffer.GetSize());
    text.push_back('\n');
}

}  // namespace

void standard_line_tnc2(StandardLines& lines, const StandardFrame& frame, const Now& heard, bool with_port) {
    std::string& out = lines.text;
    out.clear();
    // The decoder took the frame, so its address field is whole; else no line at all.
    const AddressField field = find_address_field(frame.data, frame.length);
    if (field.control < 0) return;
    out += time_text(lines, heard);
    out.push_back(' ');
    if (with_port) {
        out.push_back('[');
        const int port = frame.data[1] >> 4;
        if (port >= 10) out.push_back('1');
        out.push_back(static_cast<char>('0' + port % 10));
        out.append("] ");
    }
    add_call(out, frame, field, 1);
    out.push_back('>');
    add_call(out, frame, field, 0);
    add_tnc2_path(out, frame, field);
    out.push_back(':');
    add_tnc2_information(out, frame.data, information_start(frame, field.control), frame.length);
    out.push_back('\n');
}

void standard_line_json(StandardLines& lines, const StandardFrame& frame, const Now& heard) {
    if (!lines.json) lines.json.reset(new JsonRecord);
    const AddressField field = find_address_field(frame.data, frame.length);
    // The decoder took the frame, so its address field is whole; else no line at all.
    if (field.control < 0) return lines.text.clear();
    JsonRecord& record = *lines.json;
    JsonWriter& w = record.writer;
    record.buffer.Clear();
    w.Reset(record.buffer);
    w.StartObject();
    key(record, "time");
    time_value(record, time_text(lines, heard), frame.heard_ms);
    key(record, "port");
    w.Uint(frame.data[1] >> 4);
    key(record, "source");
    call_value(record, frame, field, 1);
    key(record, "destination");
    call_value(record, frame, field, 0);
    key(record, "path");
    path_value(record, frame, field);
    const char kind[] = {frame.decoded->kind, '\0'};
    key(record, "kind");
    text_value(record, kind, 1);
    key(record, "type");
    own_text(record, type_of(frame));
    numbers_value(record, frame, field);
    key(record, "protocol");
    own_text(record, protocol_of(frame));
    information_value(record, frame.data, information_start(frame, field.control), frame.length);
    key(record, "slot");
    frame.slot >= 0 ? w.Int(frame.slot) : w.Null();
    quality_values(record, frame.quality);
    w.EndObject();
    line_from_buffer(lines.text, record.buffer);
}

}  // namespace talvex
