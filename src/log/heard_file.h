// The heard list kept across runs: the file "heard.jsonl" beside log.pkt,
// one JSON object a line, one station a line, the station heard least
// recently first (so reading the lines in order and hearing each makes the
// list as it was), for example:
//
//   {"call":"N0CALL-9","first":"2026-12-20T10:20:00+01:00","last":"2026-12-20T10:31:04+01:00",
//    "frames":12,"i":0,"s":0,"u":12,"repeated":0,"bytes":840,"destination":"APZ010","port":0,
//    "protocol":"AX-25","path":["WIDE1-1*","WIDE2-1"],"text":"!4237.14N/07120."}
//
// "call", "destination" and the hops of "path" as stations write them
// ('*' after the hop that repeated the last frame); the times local, to the
// second, with their offset; "repeated" the frames of others it repeated as
// a digipeater; "text" the start of its last UI text, printable ASCII.
//
// The text is made and read here; the caller writes it whole or not at all.
// A line that is not such an object (cut short, edited by hand, another
// program's) is skipped and handed back to the caller as it was, and the
// lines after it are read.
#pragma once

#include <cstddef>
#include <string>

#include "links/stations.h"

namespace talvex {

constexpr const char* HEARD_FILE_NAME = "heard.jsonl";
// No more of a file than this is read: a list of STATION_SLOTS stations is
// about a third of it.
constexpr std::size_t HEARD_FILE_MOST_BYTES = 1u << 20;

// The file's name: `log_path` (may be null) followed by HEARD_FILE_NAME, as log.pkt's is made.
std::string heard_file_name(const char* log_path);
// The whole table as the file's lines into `out` (emptied first).
void heard_file_text(const StationTable& table, std::string& out);
// Takes in the stations of `text`, line by line in order, each as the most
// recent; the lines that are no station go to `skipped`, line end and all.
// Returns how many were skipped.
int heard_file_take(StationTable& table, const std::string& text, std::string& skipped);
// Reads the file into `text` (at most HEARD_FILE_MOST_BYTES, cut at a line's
// end). True with an empty text when there is no file; false, with
// "<path>: <reason>" in `error`, when it is there and cannot be read.
bool heard_file_read(const std::string& path, std::string& text, std::string& error);

}  // namespace talvex
