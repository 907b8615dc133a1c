// Fuzz target: arbitrary bytes as the heard list's file found at the start
// (heard.jsonl beside log.pkt: cut by a full disk, edited by hand, written by
// another program), taken into the station table.
// Seeds: heard
//
// What must hold, whatever the file held:
// - every line is taken as a station or handed back whole, in order, as a
//   skipped line (nothing of the file is lost), and the count says how many;
// - the table stays a list of at most STATION_SLOTS stations;
// - the file written from the table is printable ASCII in lines, and reads
//   back whole into a fresh table, which writes it again byte for byte: what
//   one run keeps, the next run finds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "links/stations.h"
#include "log/heard_file.h"

namespace {

using namespace talvex;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Each skipped line is a line of the file, in the file's order.
void check_skipped(const std::string& text, const std::string& skipped, int count) {
    if (!skipped.empty() && skipped.back() != '\n') __builtin_trap();
    const std::vector<std::string> given = lines_of(text), handed_back = lines_of(skipped);
    if (static_cast<int>(handed_back.size()) != count) __builtin_trap();
    std::size_t next = 0;
    for (const std::string& line : handed_back) {
        while (next < given.size() && given[next] != line) ++next;
        if (next == given.size() || line.empty()) __builtin_trap();
        ++next;
    }
}

// From the oldest to the newest, every record once, as many as the count.
void check_list(const StationTable& table) {
    if (table.count > STATION_SLOTS) __builtin_trap();
    int walked = 0;
    for (std::uint16_t n = table.oldest; n != STATION_NONE; n = table.records[n].newer) {
        if (n >= STATION_SLOTS || ++walked > table.count) __builtin_trap();
    }
    if (walked != table.count) __builtin_trap();
}

void check_written(const std::string& written) {
    for (char c : written)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) __builtin_trap();
    if (!written.empty() && written.back() != '\n') __builtin_trap();
}

// Two tables for the whole run, made as the start finds its table for each
// input (a table is a third of a megabyte: allocated anew each time, it
// would cost more than the input).
StationTable* const first_table = new StationTable();
StationTable* const second_table = new StationTable();

void make_empty(StationTable& table) {
    std::memset(&table, 0, sizeof table);
    stations_init(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    StationTable* const table = first_table;
    make_empty(*table);
    std::string skipped;
    const int count = heard_file_take(*table, text, skipped);
    check_skipped(text, skipped, count);
    check_list(*table);
    std::string written;
    heard_file_text(*table, written);
    check_written(written);

    StationTable* const again = second_table;
    make_empty(*again);
    std::string skipped_again, written_again;
    if (heard_file_take(*again, written, skipped_again) != 0 || again->count != table->count) __builtin_trap();
    heard_file_text(*again, written_again);
    if (written_again != written) __builtin_trap();
    return 0;
}
