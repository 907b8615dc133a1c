// The heard list kept in its file beside log.pkt: read at the start, written
// whole (or not at all, the old file left) when the minute turns after
// frames changed the list (never twice within HEARD_WRITE_GAP_MS, should the
// clock be stepped), and at every end, durable on the disk each time so
// a reboot finds the last one. Lines of the file that are no station are
// not lost: they go to "heard.jsonl.scartate" beside it, and the start says how many.
#pragma once

#include <cstdint>
#include <string>

namespace talvex {

struct Monitor;

constexpr std::int64_t HEARD_WRITE_GAP_MS = 30000;
constexpr const char* HEARD_SKIPPED_SUFFIX = ".scartate";

struct HeardKeeping {
    std::string path;                 // empty until the start read it
    bool writable = false;            // false: a file there could not be read, so it is never written over
    std::uint64_t written_heard = 0;  // the table's count of frames when the file was last written
    std::int64_t written_ms = -1;     // monotonic time of the last write
    std::string error;                // "<file>: <reason>" of the last write that failed, empty when it went well
    std::string text;                 // the file's text, its memory kept from one write to the next
};

// Reads the file into the heard list; what could not be read is said on row
// 25 (standard error without a screen), and a file that cannot be read at
// all is left as it is for the whole run.
void heard_keeping_open(Monitor& monitor);
// Does `name` (of -m or -w) name the heard list's file, the same text or the same file?
bool heard_keeping_names(const std::string& heard_path, const std::string& name);
// At the turn of the minute: writes the file when the list changed since the last write.
void heard_keeping_serve(Monitor& monitor);
// The last write at the end; what the end says when it failed, else empty.
std::string heard_keeping_close(Monitor& monitor);

}  // namespace talvex
