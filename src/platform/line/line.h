// The line to the TNC: one byte source behind the receive ring, whatever the
// TNC is. A serial or pseudo-terminal device (raw 8N1 at the line speed, DTR
// and RTS raised), a KISS TCP server (HOST:PORT), a recorded raw KISS file
// (replayed at the line speed), or a stream (a FIFO, or a character device
// that is not a tty: read as it comes, with no line settings). The program
// tests link a line of their own with the same operations in place of this one.
//
// Reads block in poll() on the line and a stop fd, so a quiet line costs no CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvex {

enum class LineKind { tty, tcp, file, stream };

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

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();
};

// What kind of line a -d value names: an existing path is a file, a stream (a
// FIFO) or a tty (any other, a character device that turns out to be no tty
// becoming a stream when it is opened); otherwise HOST:PORT is TCP; anything
// else is taken as a tty path (and fails to open with the system's reason).
LineKind line_kind_of(const std::string& device);
// Opens the line. False with a plain reason in `error` when it cannot.
bool line_open(Line& line, const std::string& device, int baud, std::string& error);
// Opens the same device again after it went away; false while it is still gone.
// A TCP connect in progress gives up when stop_fd is raised.
bool line_reopen(Line& line, int stop_fd = -1);
// Waits up to timeout_ms (-1: no limit) for bytes or for stop_fd, and reads at
// most `capacity` bytes into `out`, setting `count` and, for data, the wall
// time (ms since 1970) at which they were taken from the line.
LineRead line_read(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                   std::int64_t& arrival_ms, int stop_fd, int timeout_ms);
// Sends bytes to the TNC, waiting at most timeout_ms in all; false when they
// could not all be sent in time (or the line is gone, or is a file).
bool line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms);
// How many bytes the kernel already holds for the next read (0 when it cannot say).
std::size_t line_pending_bytes(const Line& line);
void line_close(Line& line);

}  // namespace talvex
