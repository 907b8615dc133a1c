// The link log, log.pkt: a header when the file is created, then one line per
// link that left the table, appended across runs. Every line is flushed and
// synced to the disk as it is written, so a crash or a power cut loses no link
// already written.
#pragma once

#include <cstdio>
#include <string>

#include "links/link_table.h"

namespace talvex {

constexpr const char* LOG_FILE_NAME = "log.pkt";

struct LinkLog {
    std::FILE* file = nullptr;
    std::string name;         // the path as opened
    std::string write_error;  // the reason of the last failed write, empty when all went well

    LinkLog() = default;
    LinkLog(const LinkLog&) = delete;
    LinkLog& operator=(const LinkLog&) = delete;
    ~LinkLog();  // flushes and closes
};

// The log's name: `log_path` (may be null) followed by "log.pkt", joined as typed.
std::string log_file_name(const char* log_path);
// Opens the log for appending, creating it with its header when it does not
// exist. False, with "<name>: <reason>" in `error`, when it cannot be opened or
// the header cannot be written; the log then stays closed.
bool open_log(LinkLog& log, const char* log_path, std::string& error);
// The record's line, LF included; callsign characters outside printable ASCII become '?'.
std::string format_link_record(const LinkRecord& record);
// Appends the record's line and syncs it to the disk; false (reason in write_error) when it
// could not be written. Nothing is written while the log is closed.
bool write_link_record(LinkLog& log, const LinkRecord& record);
void flush_log(LinkLog& log);
void close_log(LinkLog& log);

}  // namespace talvex
