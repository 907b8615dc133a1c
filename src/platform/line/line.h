// The line to the TNC: one byte source behind the receive ring, whatever the
// TNC is. A serial or pseudo-terminal device (raw 8N1 at the line speed, DTR
// and RTS raised), a KISS TCP server (HOST:PORT), a stream (a FIFO, a pipe, or
// a character device that is not a tty: read as it comes, with no line
// settings), a recorded raw KISS file (replayed at the line speed) or a pcap
// recording (replayed frame by frame with its recorded gaps, none longer than
// REPLAY_LONGEST_GAP_MS). A recording can also be read as fast as it goes; a
// pcap read so says, for every frame of the read, when it was recorded.
//
// Nothing here ever blocks. The line says what it waits for (line_wait: a
// descriptor to read, a connect to finish, a deadline), the program's one
// wait sleeps on that, and line_serve then does what is due: reads what the
// kernel holds, finishes a connect, tries a line that went away again, or
// releases the bytes of a replay that fell due. Device lines are in
// device_line.cpp, replays in replay_line.cpp.
#pragma once

#include <sys/socket.h>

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
// How often a line that went away is tried again.
constexpr int LINE_RETRY_MS = 1000;
// How long a TCP connection may take before the attempt is given up (and tried again later).
constexpr int LINE_CONNECT_TIMEOUT_MS = 3000;
// A paced replay wakes at most this often, and releases whatever fell due meanwhile.
constexpr int REPLAY_TICK_MS = 10;

// A frame of the read just done: its closing FEND is the byte before `end`
// (an index into the read's bytes), and it was recorded at `wall_ms`.
struct LineFrameTime {
    std::size_t end;
    std::int64_t wall_ms;
};

// Where a device line stands.
enum class LinkState : std::uint8_t {
    up,          // bytes can arrive
    connecting,  // a TCP connect is in progress
    down,        // gone; tried again at retry_at_ms
    ended,       // a replay read to its end, or a pipe whose writer left for good
};

// What one line_serve did.
enum class LineRead {
    data,         // bytes were read (count, arrival_ms, frame_times)
    nothing,      // nothing was due or waiting
    gone,         // the device or peer went away (unplugged, peer closed, I/O error)
    back,         // a line that was gone (or not yet connected) is up
    writer_left,  // a FIFO's writer closed it: a frame it left half sent is no frame
    ended,        // a replayed file or a pipe has no more bytes
};

// What the line waits for now: a descriptor to read (or to become writable,
// while a connect is in progress), and a monotonic deadline; -1 for none.
struct LineWait {
    int fd = -1;
    bool writable = false;
    std::int64_t deadline_ms = -1;
};

struct Line {
    LineKind kind = LineKind::tty;
    std::string device;  // as the user named it
    int baud = 1200;
    int fd = -1;
    LinkState state = LinkState::up;
    std::int64_t retry_at_ms = -1;    // down: the monotonic time of the next attempt
    std::int64_t connect_until_ms = -1;  // connecting: when the attempt is given up
    int retry_ms = LINE_RETRY_MS;
    // A TCP server's addresses, looked up once when the line is opened, so
    // that connecting again never waits for a name server.
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> address_lengths;
    std::size_t next_address = 0;
    // A named FIFO: a writer that leaves is followed by the next one. Nothing
    // is sent on it, since the program would read back what it wrote.
    bool one_way = false;
    bool named_fifo = false;
    // A stream read as fast as it goes (-n) is looked at once, at its first
    // bytes: a pcap or pcapng recording (`tcpdump -w - |`) is read as one.
    bool content_known = false;
    ReplayPace pace = ReplayPace::line_speed;  // set before line_open
    // Set before line_open: a device path that is not there yet (a software
    // TNC's pty that its TNC has not made yet, a USB TNC not plugged in) is
    // no failure; the line starts down and is tried again, as a TCP server
    // that does not answer yet.
    bool wait_for_device = false;
    // A raw KISS file at the line's pace: bytes are released at baud/10 a second from replay_start_ms.
    std::int64_t replay_start_ms = 0;
    std::uint64_t replay_released = 0;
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
    LineFrameTime frame_times[LINE_FRAME_TIMES];
    std::size_t frame_time_count = 0;

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line();
};

// What kind of line a -d value names: an existing path is a stream (a FIFO or
// a pipe), a pcap recording (by its first bytes), a raw KISS file, or a tty
// (any other, a character device that turns out to be no tty becoming a
// stream when it is opened); otherwise HOST:PORT is TCP; anything else is
// taken as a tty path (and fails to open with the system's reason).
LineKind line_kind_of(const std::string& device);
// Opens the line. False with a plain reason in `error` when it cannot. A TCP
// server that does not answer yet is no failure: the line starts down and is
// tried again (only a name that cannot be looked up fails); so is a device
// path that does not exist yet, with wait_for_device.
bool line_open(Line& line, const std::string& device, int baud, std::string& error);
// What the line waits for now (see LineWait).
LineWait line_wait(const Line& line);
// Does what is due, never waiting: reads at most `capacity` bytes the kernel
// holds (or a replay released) into `out`, setting `count` and, for data, the
// wall time (ms since 1970) they were taken; a pcap read as fast as it goes
// also fills frame_times. Finishes a connect, or tries a line that is down
// once its retry time came.
LineRead line_serve(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                    std::int64_t& arrival_ms);
// How many bytes the kernel holds for a device line now (a tty, a socket, a
// pipe); 0 for a recording, whose bytes come as its pace releases them.
std::size_t line_bytes_waiting(const Line& line);
// Sends bytes to the TNC, waiting at most timeout_ms in all; false when they
// could not all be sent in time (or the line is down, one way, or a file).
bool line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms);
void line_close(Line& line);

// ---- the kinds (device_line.cpp, replay_line.cpp)

bool device_line_open(Line& line, std::string& error);
LineWait device_line_wait(const Line& line);
LineRead device_line_serve(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count);
std::size_t device_line_bytes_waiting(const Line& line);
bool device_line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms);
// HOST:PORT split at its last colon, the brackets of an IPv6 host dropped; false when it is none.
bool device_line_split_host_port(const std::string& device, std::string& host, std::string& port);

bool replay_line_open(Line& line, std::string& error);
LineWait replay_line_wait(const Line& line);
LineRead replay_line_serve(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count);

}  // namespace talvex
