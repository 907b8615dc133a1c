// The link log, log.pkt: a header when the file is created, then one line per
// link that left the table, appended across runs. Lines wait in a batch of
// the log's own and reach the kernel together, in one write: when the log is
// made durable (log_make_durable, which the program does within 100 ms of a
// line's writing, and at its end), when the loop is about to serve a command
// (log_send_lines: a prompt may wait a long time), and when the batch is
// full. A power cut, or a crash of the program, loses at most the lines of
// the last 100 ms. A log made `buffered` keeps its lines in the batch until
// it is made durable or the batch is full.
//
// Every write appends, so another writer, or logrotate emptying the file in
// place (copytruncate), leaves no gap of NULs. Before each send the log looks
// whether its name still names the file it holds: when logrotate has moved or
// deleted it (create, compress), a new log is opened at the name with its
// header, and `reopened` is set for the operator to be told once.
//
// A batch the disk takes only in part (a full disk) keeps the lines that
// reached the file whole: the torn one is cut off the file's end, so the next
// line does not follow half of one. Every line lost so is counted, from the
// opening on, for the end to say how many links were not saved.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "links/link_table.h"

namespace talvex {

constexpr const char* LOG_FILE_NAME = "log.pkt";
constexpr const char* LOG_REOPENED_PREFIX = "Log riaperto: ";
constexpr const char* LOG_REOPENED_REASON = "spostato o cancellato";

struct LinkLog {
    std::FILE* file = nullptr;
    std::string name;         // the path as opened
    std::string write_error;  // the reason of the last failed write, empty when all went well
    bool unsynced = false;    // lines were written since the log was last made durable
    // Lines wait in the batch until log_make_durable: for a recording read
    // after the fact, which is still there to be read again.
    bool buffered = false;
    std::uint32_t lost_links = 0;      // lines that did not reach the file, or the disk, since the opening
    std::string lost_reason;           // "<name>: <reason>" of the last loss; kept when writes work again
    std::uint32_t unsynced_lines = 0;  // lines in the file since it was last made durable
    // The file held was moved or deleted and a new log opened at the name;
    // the caller tells the operator once and clears it.
    bool reopened = false;
    // The lines not yet sent to the file, whole lines one after the other;
    // without it (no memory for it) every line is sent as it is written.
    std::unique_ptr<char[]> batch;
    std::size_t batch_bytes = 0;
    std::uint32_t batch_lines = 0;

    LinkLog() = default;
    LinkLog(const LinkLog&) = delete;
    LinkLog& operator=(const LinkLog&) = delete;
    ~LinkLog();  // flushes and closes
};

// The log's name: `log_path` (may be null) followed by "log.pkt", joined as typed.
std::string log_file_name(const char* log_path);
// Opens the log for appending, creating it with its header when it does not
// exist (an existing empty file gets the header too); an existing log is never
// truncated, nor read. False, with "<name>: <reason>" in `error`, when it
// cannot be opened or the header cannot be written; the log then stays closed.
bool open_log(LinkLog& log, const char* log_path, std::string& error);
// The record's line, LF included; callsign characters outside printable ASCII become '?'.
std::string format_link_record(const LinkRecord& record);
// Adds the record's line to the batch; false (reason in write_error) when the
// log is closed (the link is lost) or a send this made, the batch being full,
// lost lines.
bool write_link_record(LinkLog& log, const LinkRecord& record);
// Sends the batch to the file (not to the disk), unless the log is buffered; false (reason in
// write_error) when the file took it only in part: the lines that reached it
// whole stay, the torn one is cut off, the rest are counted lost.
bool log_send_lines(LinkLog& log);
// Makes every line written so far durable on the disk (the batch sent, then
// fdatasync); nothing to do when none is waiting. False, with the reason
// in write_error, when the disk refused; the lines refused are counted lost.
bool log_make_durable(LinkLog& log);
void close_log(LinkLog& log);
// How many links did not reach the log, or the disk, since it was opened:
// pushed out of the table or written at the end, all alike.
std::uint32_t log_links_lost(const LinkLog& log);
// The end's text when links were lost, line end included:
// "talvex: impossibile scrivere il log <name>: <reason>: <n> link non salvati";
// empty when none was.
std::string log_end_text(const LinkLog& log);
// What the operator is told of a log opened anew, in at most `width` characters:
// "Log riaperto: <name>: spostato o cancellato", the name shortened as log_status_text does.
std::string log_reopened_text(const LinkLog& log, std::size_t width);
// `prefix` and a write error "<name>: <reason>" as one text of at most
// `width` characters: the name is shortened in its middle, marked "...", so
// the beginning of the path, the file and the whole reason stay.
std::string log_status_text(const std::string& prefix, const std::string& error, std::size_t width);

}  // namespace talvex
