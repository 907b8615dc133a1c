// The line to the TNC: one byte source behind the receive ring, whatever the
// TNC is. A serial or pseudo-terminal device (raw 8N1 at the line speed, DTR
// and RTS raised), a KISS TCP server (HOST:PORT), a recorded raw KISS file
// (replayed at the line speed), a pcap recording (replayed frame by frame
// with its recorded gaps, none longer than REPLAY_LONGEST_GAP_MS), or a stream
// (a FIFO, or a character device that is not a tty: read as it comes, with no
// line settings). A recorded file can also be read as fast as it goes; a pcap
// read so says, for every frame of the read, when it was recorded. The program
// tests link a line of their own with the same operations in place of this one.
//
// Reads block in poll() on the line and a stop fd, so a quiet line costs no CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pcap/recording.h"

namespace talvex {

enum class LineKind { tty, tcp, file, stream, pcap };

// How a recorded file is read.
enum class ReplayPace {
    line_speed,          // as the channel had it: raw KISS at the line speed, a pcap with its gaps
    as_fast_as_it_goes,  // every byte at once, for reading a recording after the fact
};

// A pcap replay waits at most this long between two frames, whatever the
// recording says, so a night's capture does not sit idle.
constexpr int REPLAY_LONGEST_GAP_MS = 2000;
// Frames of one read whose recorded times a pcap read as fast as it goes gives.
constexpr std::size_t LINE_FRAME_TIMES = 256;

// The size of a cache line: what one thread writes often is kept off the
// lines another thread reads.
constexpr std::size_t LINE_CACHE_LINE = 64;
// A frame of the read just done: its closing FEND is the byte before `end`
// (an index into the read's bytes), and it was recorded at `wall_ms`.
struct LineFrameTime {
    std::size_t end;
    std::int64_t wall_ms;
};

enum class LineRead {
    data,     // bytes were read
    stopped,  // the stop fd was raised
    timeout,  // nothing within the timeout
    gone,     // the device went away (unplugged, peer closed, I/O error)
    ended,    // a replayed file has no more bytes
};

struct Line {
    LineKind kind = LineKind::tty;
    std::string device;  // as the user named it
    int baud = 1200;
    int fd = -1;
    // File replay: bytes are released at baud/10 per second from replay_start_ms.
    std::int64_t replay_start_ms = 0;
    std::uint64_t replay_released = 0;
    // A FIFO: it is opened for writing too (so it waits for no writer, and a
    // writer that leaves does not end the line), and what the program wrote
    // to it would come back as input, so nothing is sent on it.
    bool one_way = false;
    ReplayPace pace = ReplayPace::line_speed;  // set before line_open
    // A pcap recording: its reader, the next frame as KISS bytes and how much
    // of it was handed over, its recorded time, and (at the line's pace) the
    // monotonic time it is due.
    RecordingReader recording;
    std::vector<std::uint8_t> next_frame;
    std::size_t next_frame_sent = 0;
    std::int64_t next_frame_wall_ms = 0;
    std::int64_t next_frame_due_ms = 0;
    std::int64_t last_recorded_ms = -1;  // the frame before's recorded time; -1 before the first
    // The frames of the last read and their recorded times (a pcap read as fast as it goes).
    // The reader thread writes them for every frame it reads: they start a
    // cache line of their own and end the line's last, so what stands beside
    // the line (the receive loop's state of the line) is never on their lines.
    alignas(LINE_CACHE_LINE) LineFrameTime frame_times[LINE_FRAME_TIMES];
    std::size_t frame_time_count = 0;

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();
};

// What kind of line a -d value names: an existing path is a stream (a FIFO),
// a pcap recording (by its first bytes), a raw KISS file, or a tty (any other,
// a character device that turns out to be no tty becoming a stream when it is
// opened); otherwise HOST:PORT is TCP; anything else is taken as a tty path
// (and fails to open with the system's reason).
LineKind line_kind_of(const std::string& device);
// Opens the line. False with a plain reason in `error` when it cannot.
bool line_open(Line& line, const std::string& device, int baud, std::string& error);
// Opens the same device again after it went away; false while it is still gone.
// A TCP connect in progress gives up when stop_fd is raised.
bool line_reopen(Line& line, int stop_fd = -1);
// Waits up to timeout_ms (-1: no limit) for bytes or for stop_fd, and reads at
// most `capacity` bytes into `out`, setting `count` and, for data, the wall
// time (ms since 1970) at which they were taken from the line; a pcap read as
// fast as it goes also fills frame_times (frame_time_count is 0 otherwise).
LineRead line_read(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                   std::int64_t& arrival_ms, int stop_fd, int timeout_ms);
// Sends bytes to the TNC, waiting at most timeout_ms in all; false when they
// could not all be sent in time (or the line is gone, or is a file).
bool line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms);
// How many bytes the kernel already holds for the next read (0 when it cannot say).
std::size_t line_pending_bytes(const Line& line);
void line_close(Line& line);

}  // namespace talvex
