#include "console/standard_lines.h"

#include <nlohmann/json.hpp>

#include <cstring>

#include "console/packet_report.h"
#include "console/stations_screen.h"
#include "platform/text/text_line.h"

namespace talvex {

using OrderedJson = nlohmann::ordered_json;

// The object of the json line, made once with every field in its place; a
// frame only changes the values, so the strings keep their room and the
// line costs no object of its own.
struct JsonRecord {
    // The library's serializer, made once and kept: the line is written into
    // the lines' own text, which keeps its room from one line to the next.
    explicit JsonRecord(std::string& text)
        : serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                     OrderedJson::error_handler_t::replace) {}
    nlohmann::detail::serializer<OrderedJson> serializer;
    OrderedJson object;
    OrderedJson* time;
    OrderedJson* port;
    OrderedJson* source;
    OrderedJson* destination;
    OrderedJson* path;
    OrderedJson* kind;
    OrderedJson* type;
    OrderedJson* ns;
    OrderedJson* nr;
    OrderedJson* pf;
    OrderedJson* pid;
    OrderedJson* protocol;
    OrderedJson* info;
    OrderedJson* info_hex;
    OrderedJson* slot;
};

void JsonRecordDelete::operator()(JsonRecord* record) const { delete record; }

namespace {

constexpr int FIRST_AX25_INDEX = 2;  // after the opening FEND and the KISS command byte
constexpr std::uint8_t EXTENSION_BIT = 0x01;
constexpr std::uint8_t REPEATED_BIT = 0x80;
constexpr std::uint8_t POLL_FINAL_BIT = 0x10;
constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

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

// The frame's date and time: within one second only once.
const std::string& time_text(StandardLines& lines, const Now& heard) {
    const Now& made = lines.time_made;
    const bool same = lines.time_valid && made.time.second == heard.time.second &&
                      made.time.minute == heard.time.minute && made.time.hour == heard.time.hour &&
                      made.date.day == heard.date.day && made.date.month == heard.date.month &&
                      made.date.year == heard.date.year && made.utc_offset_seconds == heard.utc_offset_seconds;
    if (same) return lines.time_text;
    TextLine text;
    packet_report_add_time(text, heard);
    lines.time_text.assign(text.text, text.length);
    lines.time_made = heard;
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

JsonRecord* make_json_record(std::string& text) {
    auto* record = new JsonRecord(text);
    OrderedJson& o = record->object;
    o = OrderedJson{{"time", ""},  {"port", 0},       {"source", ""},   {"destination", ""}, {"path", OrderedJson::array()},
                    {"kind", ""},  {"type", ""},      {"ns", nullptr},  {"nr", nullptr},     {"pf", false},
                    {"pid", nullptr}, {"protocol", ""}, {"info", ""},   {"info_hex", ""},    {"slot", nullptr}};
    // Every field is in place: the object grows no more, so these stay where they are.
    record->time = &o["time"];
    record->port = &o["port"];
    record->source = &o["source"];
    record->destination = &o["destination"];
    record->path = &o["path"];
    record->kind = &o["kind"];
    record->type = &o["type"];
    record->ns = &o["ns"];
    record->nr = &o["nr"];
    record->pf = &o["pf"];
    record->pid = &o["pid"];
    record->protocol = &o["protocol"];
    record->info = &o["info"];
    record->info_hex = &o["info_hex"];
    record->slot = &o["slot"];
    return record;
}

void set_text(OrderedJson& value, const char* text, std::size_t length) {
    value.get_ref<std::string&>().assign(text, length);
}

void set_text(OrderedJson& value, const char* text) { set_text(value, text, std::strlen(text)); }

void set_call(OrderedJson& value, const StandardFrame& frame, const AddressField& field, int number) {
    char call[CALLSIGN_SHORT_SIZE];
    set_text(value, call, static_cast<std::size_t>(address_text(frame, field, number, call)));
}

void set_json_path(JsonRecord& record, const StandardFrame& frame, const AddressField& field) {
    OrderedJson::array_t& path = record.path->get_ref<OrderedJson::array_t&>();
    const std::size_t count = field.count > 2 ? static_cast<std::size_t>(field.count - 2) : 0;
    while (path.size() > count) path.pop_back();
    while (path.size() < count) path.push_back(OrderedJson{{"call", ""}, {"repeated", false}});
    for (std::size_t i = 0; i < count; ++i) {
        const int number = static_cast<int>(i) + 2;
        set_call(path[i]["call"], frame, field, number);
        path[i]["repeated"] = repeated(frame, field, number);
    }
}

// N(S) of an I frame, N(R) of an I or S frame, the PID of an I or UI frame; null otherwise.
void set_numbers(JsonRecord& record, const StandardFrame& frame) {
    const DecodedFrame& d = *frame.decoded;
    const bool known = frame.control_known;
    *record.ns = known && d.kind == 'I' ? OrderedJson(d.ns) : OrderedJson(nullptr);
    *record.nr = known && d.kind != 'U' ? OrderedJson(d.nr) : OrderedJson(nullptr);
    *record.pid = has_pid(frame) ? OrderedJson(d.pid) : OrderedJson(nullptr);
}

void set_information(JsonRecord& record, const std::uint8_t* data, int from, int to) {
    const std::size_t count = to > from ? static_cast<std::size_t>(to - from) : 0;
    set_text(*record.info, reinterpret_cast<const char*>(data + from), count);
    std::string& hex = record.info_hex->get_ref<std::string&>();
    hex.resize(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        hex[2 * i] = UPPER_HEX[data[from + i] >> 4];
        hex[2 * i + 1] = UPPER_HEX[data[from + i] & 0x0F];
    }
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
    if (!lines.json) lines.json.reset(make_json_record(lines.text));
    JsonRecord& record = *lines.json;
    const std::string& time = time_text(lines, heard);
    set_text(*record.time, time.data(), time.size());
    *record.port = frame.data[1] >> 4;
    const AddressField field = find_address_field(frame.data, frame.length);
    // The decoder took the frame, so its address field is whole; else no line at all.
    if (field.control < 0) return lines.text.clear();
    set_call(*record.source, frame, field, 1);
    set_call(*record.destination, frame, field, 0);
    set_json_path(record, frame, field);
    const char kind[] = {frame.decoded->kind, '\0'};
    set_text(*record.kind, kind, 1);
    set_text(*record.type, type_of(frame));
    set_numbers(record, frame);
    *record.pf = poll_final(frame, field.control);
    set_text(*record.protocol, protocol_of(frame));
    set_information(record, frame.data, information_start(frame, field.control), frame.length);
    *record.slot = frame.slot >= 0 ? OrderedJson(frame.slot) : OrderedJson(nullptr);
    // ensure_ascii: a radio's bytes leave as escapes; replace (the serializer's
    // own): bytes that are no UTF-8 become U+FFFD.
    lines.text.clear();
    record.serializer.dump(record.object, false, true, 0);
    lines.text.push_back('\n');
}

}  // namespace talvex
