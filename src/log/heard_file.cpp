/*
 * Turns the station table into JSON lines and back, and reads the file that holds them. Writing
 * walks the table's list from its oldest record and builds each line with one writer and buffer
 * used again for each station. Reading splits the text at line ends, fills a local record from
 * each line through the take_ functions, and hands it to stations_restore only when every field
 * has passed. What the writing half produces must stay acceptable to the checks of the reading
 * half, so a change of format belongs in both.
 */
#include "log/heard_file.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace talvex {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>>;
using Value = rapidjson::Value;

// Room for the widest fields: a five-digit year and three digits in each of month, day, hour,
// minute and second make 31 characters, and the NUL is the 32nd.
constexpr int ISO_TIME_SIZE = 32;

struct Protocol {
    const char* written;
    const char* kept;  // as the record keeps it, right-aligned
};
constexpr Protocol PROTOCOLS[] = {{"AX-25", " AX-25"}, {"NETROM", "NETROM"}, {"IP", "    IP"}};

void key(Writer& w, const char* name) { w.Key(name, static_cast<rapidjson::SizeType>(std::strlen(name))); }

void call_value(Writer& w, const Callsign& callsign) {
    char call[CALLSIGN_SHORT_SIZE];
    w.String(call, static_cast<rapidjson::SizeType>(callsign_short(callsign, call)));
}

// "2026-12-20T10:20:00+01:00".
void time_value(Writer& w, const Now& now) {
    // Whole minutes, the sign taken apart so that the division and remainder work on a positive
    // number: -12600 seconds give -210, then 210, written "-03:30".
    const int offset = now.utc_offset_seconds / 60;
    const int minutes = offset < 0 ? -offset : offset;
    char text[ISO_TIME_SIZE];
    const int length = std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d", now.date.year,
                                     now.date.month, now.date.day, now.time.hour, now.time.minute, now.time.second,
                                     offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    w.String(text, static_cast<rapidjson::SizeType>(length > 0 ? length : 0));
}

void count(Writer& w, const char* name, std::uint64_t value) {
    key(w, name);
    w.Uint64(value);
}

// A text that is in no row, the empty one included, is written as the first row's, because
// take_protocol refuses a line whose protocol is not in the table.
const char* protocol_written(const char* kept) {
    for (const Protocol& p : PROTOCOLS)
        if (std::strcmp(p.kept, kept) == 0) return p.written;
    return PROTOCOLS[0].written;
}

void path_value(Writer& w, const StationRecord& record) {
    w.StartArray();
    for (int hop = 0; hop < record.path_count && hop < STATION_PATH_NODES; ++hop) {
        char call[CALLSIGN_SHORT_SIZE];
        std::string text(call, static_cast<std::size_t>(callsign_short(record.path[hop], call)));
        // path_repeated is -1 when no digipeater repeated the frame; no hop equals it, so no star
        // is written.
        if (hop == record.path_repeated) text.push_back('*');
        w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    w.EndArray();
}

void station_line(Writer& w, const StationRecord& r) {
    w.StartObject();
    key(w, "call");
    call_value(w, r.callsign);
    key(w, "first");
    time_value(w, r.first_heard);
    key(w, "last");
    time_value(w, r.last_heard);
    count(w, "frames", r.frames);
    count(w, "i", r.frames_i);
    count(w, "s", r.frames_s);
    count(w, "u", r.frames_u);
    count(w, "repeated", r.repeated);
    count(w, "bytes", r.bytes);
    key(w, "destination");
    call_value(w, r.destination);
    count(w, "port", r.port);
    key(w, "protocol");
    w.String(protocol_written(r.protocol));
    key(w, "path");
    path_value(w, r);
    key(w, "text");
    w.String(r.text, static_cast<rapidjson::SizeType>(std::strlen(r.text)));
    w.EndObject();
}

// ---- reading

const Value* member(const Value& object, const char* name) {
    // FindMember needs an object: take_line checks that before any take_ function gets here.
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// IsUint64 refuses a negative number, a fraction and a number in quotes; `out` is then left as it
// was.
bool take_count(const Value& object, const char* name, std::uint64_t& out) {
    const Value* value = member(object, name);
    if (value == nullptr || !value->IsUint64()) return false;
    out = value->GetUint64();
    return true;
}

bool take_call(const Value& object, const char* name, Callsign& out) {
    const Value* value = member(object, name);
    return value != nullptr && value->IsString() && callsign_from_short(value->GetString(), value->GetStringLength(), out);
}

// A digipeater never heard as a source has no destination: it is written
// "", and read back as the blanks it was.
bool take_destination(const Value& object, Callsign& out) {
    const Value* value = member(object, "destination");
    if (value != nullptr && value->IsString() && value->GetStringLength() == 0) return true;
    return take_call(object, "destination", out);
}

bool valid_time(const Now& t) {
    return t.date.month >= 1 && t.date.month <= 12 && t.date.day >= 1 && t.date.day <= 31 && t.time.hour < 24 &&
           t.time.minute < 60 && t.time.second < 61;
}

// "2026-12-20T10:20:00+01:00" to the character: sscanf alone takes a sign or
// blanks in a field ("-026" a year 65510), which would be written back as no
// time the next start reads.
constexpr char TIME_SHAPE[] = "dddd-dd-ddTdd:dd:dd+dd:dd";

// Exactly 25 characters, each digit place a digit and the sign place '+' or '-'. A NUL inside the
// string fits no place, so sscanf later sees the whole of it.
bool time_shaped(const char* text, std::size_t length) {
    if (length != sizeof TIME_SHAPE - 1) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char shape = TIME_SHAPE[i], c = text[i];
        const bool fits = shape == 'd' ? c >= '0' && c <= '9' : shape == '+' ? c == '+' || c == '-' : c == shape;
        if (!fits) return false;
    }
    return true;
}

bool take_time(const Value& object, const char* name, Now& out) {
    const Value* value = member(object, name);
    if (value == nullptr || !value->IsString() || !time_shaped(value->GetString(), value->GetStringLength()))
        return false;
    unsigned year, month, day, hour, minute, second, offset_hours, offset_minutes;
    char sign = 0, end = 0;
    // Nine conversions are wanted: the tenth, `end`, succeeds only when something follows the
    // offset, and the count is then 10.
    if (std::sscanf(value->GetString(), "%4u-%2u-%2uT%2u:%2u:%2u%c%2u:%2u%c", &year, &month, &day, &hour, &minute,
                    &second, &sign, &offset_hours, &offset_minutes, &end) != 9 || (sign != '+' && sign != '-'))
        return false;
    Now now{};
    // The braces fill by position: the day goes before the month here, and the minute before the
    // hour below.
    now.date = {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month)};
    now.time = {static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour), 0, static_cast<std::uint8_t>(second)};
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, which time_value turns back into 330
    // minutes and the same text.
    const int offset = static_cast<int>(offset_hours * 3600 + offset_minutes * 60);
    now.utc_offset_seconds = sign == '-' ? -offset : offset;
    // Checked before `out` is assigned, so a refused time leaves the record's own untouched.
    // Second 60 passes, for a leap second.
    if (!valid_time(now) || offset_hours > 18 || offset_minutes > 59) return false;
    out = now;
    return true;
}

bool take_protocol(const Value& object, StationRecord& record) {
    const Value* value = member(object, "protocol");
    if (value == nullptr || !value->IsString()) return false;
    for (const Protocol& p : PROTOCOLS)
        if (std::strcmp(p.written, value->GetString()) == 0) {
            // Each kept form is six characters, so with its NUL it fills the record's field
            // exactly.
            std::memcpy(record.protocol, p.kept, std::strlen(p.kept) + 1);
            return true;
        }
    return false;
}

// The hops, a '*' on at most one of them.
bool take_path(const Value& object, StationRecord& record) {
    const Value* value = member(object, "path");
    // The size is checked before the loop, which writes to record.path without a bound of its own.
    if (value == nullptr || !value->IsArray() || value->Size() > STATION_PATH_NODES) return false;
    record.path_count = 0;
    record.path_repeated = -1;
    for (const Value& hop : value->GetArray()) {
        if (!hop.IsString()) return false;
        std::size_t length = hop.GetStringLength();
        const bool starred = length > 0 && hop.GetString()[length - 1] == '*';
        if (starred && record.path_repeated >= 0) return false;
        // The star is taken off the length before the callsign is read: ["WIDE1-1*","WIDE2-1"]
        // leaves path_repeated 0 and path_count 2.
        if (starred) record.path_repeated = static_cast<std::int8_t>(record.path_count), --length;
        if (!callsign_from_short(hop.GetString(), length, record.path[record.path_count])) return false;
        ++record.path_count;
    }
    return true;
}

// The text as the table keeps it: printable ASCII, at most STATION_TEXT_CHARS.
bool take_text(const Value& object, StationRecord& record) {
    const Value* value = member(object, "text");
    if (value == nullptr || !value->IsString() || value->GetStringLength() > STATION_TEXT_CHARS) return false;
    const char* text = value->GetString();
    for (std::size_t i = 0; i < value->GetStringLength(); ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
    std::memcpy(record.text, text, value->GetStringLength());
    record.text[value->GetStringLength()] = '\0';
    return true;
}

bool take_station(const Value& o, StationRecord& r) {
    // Read at full width and compared with 15 before it is narrowed: 256 would otherwise become
    // port 0.
    std::uint64_t port = 0;
    // The chain stops at the first field that fails and leaves the record half filled, so the
    // caller must drop it on false.
    const bool counts = take_count(o, "frames", r.frames) && take_count(o, "i", r.frames_i) &&
                        take_count(o, "s", r.frames_s) && take_count(o, "u", r.frames_u) &&
                        take_count(o, "repeated", r.repeated) && take_count(o, "bytes", r.bytes) &&
                        take_count(o, "port", port) && port <= 15;
    r.port = static_cast<std::uint8_t>(port);
    return o.IsObject() && counts && take_call(o, "call", r.callsign) && take_time(o, "first", r.first_heard) &&
           take_time(o, "last", r.last_heard) && take_destination(o, r.destination) && take_protocol(o, r) &&
           take_path(o, r) && take_text(o, r);
}

bool take_line(StationTable& table, const char* line, std::size_t length) {
    rapidjson::Document document;
    // Invalid UTF-8 is a parse error under this flag, and so is anything but white space after the
    // object. A '\r' before the line end does no harm.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(line, length);
    if (document.HasParseError() || !document.IsObject()) return false;
    StationRecord record{};
    // take_destination leaves the field alone for "", so the nine blanks have to be there
    // beforehand; the zeros of the initialisation are not blanks.
    std::memset(record.destination.text, ' ', 9);
    if (!take_station(document, record)) return false;
    stations_restore(table, record);
    return true;
}

}  // namespace

// No separator is added: "logs/" gives "logs/heard.jsonl", but "logs" gives "logsheard.jsonl".
std::string heard_file_name(const char* log_path) {
    return std::string(log_path != nullptr ? log_path : "") + HEARD_FILE_NAME;
}

void heard_file_text(const StationTable& table, std::string& out) {
    out.clear();
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    // stations_restore puts each station at the front, so lines written oldest first rebuild the
    // same order. An empty table has STATION_NONE as its oldest and gives an empty text.
    for (std::uint16_t n = table.oldest; n != STATION_NONE; n = table.records[n].newer) {
        buffer.Clear();
        // A writer that has finished one object takes another only after a reset.
        writer.Reset(buffer);
        station_line(writer, table.records[n]);
        out.append(buffer.GetString(), buffer.GetSize());
        out.push_back('\n');
    }
}

// `skipped` is added to, not emptied. Blank lines are passed over without being counted.
int heard_file_take(StationTable& table, const std::string& text, std::string& skipped) {
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a line end is still tried; `at` then passes the size and the loop
        // ends. If skipped, it gains a '\n'.
        if (end == std::string::npos) end = text.size();
        const bool blank = end == at;
        if (!blank && !take_line(table, text.data() + at, end - at)) {
            skipped.append(text, at, end - at).push_back('\n');
            ++count;
        }
        at = end + 1;
    }
    return count;
}

bool heard_file_read(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // No file is the ordinary first run: true, with the text left empty.
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    text.resize(HEARD_FILE_MOST_BYTES);
    const std::size_t read = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    // Kept before fclose, which may change errno.
    const int cause = errno;
    std::fclose(file);
    if (failed) {
        error = path + ": " + std::strerror(cause);
        return false;
    }
    // Down from the full room to the bytes read. Exactly HEARD_FILE_MOST_BYTES counts as a cut
    // file: what follows the last '\n' goes, and with no '\n' at all nothing stays.
    text.resize(read);
    // A file longer than the most read keeps its whole lines.
    if (read == HEARD_FILE_MOST_BYTES) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return true;
}

}  // namespace talvex
