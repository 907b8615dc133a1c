// Recorded lines: a raw KISS file released at the line speed, a pcap
// recording released frame by frame at its recorded gaps, or either read as
// fast as it goes. A file is always readable, so a paced replay waits on a
// deadline (when its next bytes fall due), never on its descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/line/line.h"

namespace talvex {

namespace {

// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr int BITS_PER_BYTE = 10;

std::int64_t monotonic_ms() { return clock_source_monotonic_ms(); }

bool open_file(Line& line, std::string& error) {
    line.fd = open(line.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (line.fd < 0) {
        error = "impossibile aprire " + line.device + ": " + std::strerror(errno);
        return false;
    }
    line.replay_start_ms = monotonic_ms();
    line.replay_released = 0;
    return true;
}

bool open_pcap(Line& line, std::string& error) {
    if (!recording_open(line.recording, line.device, error)) return false;
    line.next_frame.clear();
    line.next_frame_sent = 0;
    line.last_recorded_ms = -1;
    return true;
}

// How many bytes of the file are due by `now`, at baud/10 bytes a second.
std::uint64_t replay_due(const Line& line, std::int64_t now) {
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - line.replay_start_ms);
    return std::uint64_t(elapsed) * std::uint64_t(line.baud) / (1000u * BITS_PER_BYTE);
}

// When the next byte after those released falls due.
std::int64_t replay_next_due_ms(const Line& line) {
    const std::uint64_t bits = (line.replay_released + 1) * BITS_PER_BYTE * 1000u;
    return line.replay_start_ms + std::int64_t((bits + line.baud - 1) / line.baud);
}

LineRead ended(Line& line) {
    line.state = LinkState::ended;
    return LineRead::ended;
}

LineRead read_file(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    std::size_t want = capacity;
    if (line.pace == ReplayPace::line_speed) {
        const std::uint64_t due = replay_due(line, monotonic_ms());
        if (due <= line.replay_released) return LineRead::nothing;
        want = std::size_t(std::min<std::uint64_t>(capacity, due - line.replay_released));
    }
    for (;;) {
        const ssize_t got = read(line.fd, out, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return ended(line);
        line.replay_released += std::uint64_t(got);
        count = std::size_t(got);
        return LineRead::data;
    }
}

// The frame in hand once it is all handed over gives way to the next record,
// due after its recorded gap (none longer than REPLAY_LONGEST_GAP_MS, none
// below 0); false at the end of the recording.
bool load_next_frame(Line& line) {
    if (line.next_frame_sent < line.next_frame.size()) return true;
    RecordingFrame frame;
    if (recording_take(line.recording, frame) != RecordingTake::frame) return false;
    recording_kiss_of(frame, line.next_frame);
    const std::int64_t wall_ms = frame.wall_ms;
    line.next_frame_sent = 0;
    if (line.last_recorded_ms < 0) {
        line.next_frame_due_ms = monotonic_ms();
    } else {
        const std::int64_t gap = std::clamp<std::int64_t>(wall_ms - line.last_recorded_ms, 0, REPLAY_LONGEST_GAP_MS);
        line.next_frame_due_ms += gap;
    }
    line.last_recorded_ms = wall_ms;
    line.next_frame_wall_ms = wall_ms;
    return true;
}

// Hands over what fits of the frame in hand after the `count` bytes already in
// `out`; true when its closing FEND went with them.
bool hand_over_frame(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    const std::size_t left = line.next_frame.size() - line.next_frame_sent;
    const std::size_t n = std::min(capacity - count, left);
    std::memcpy(out + count, line.next_frame.data() + line.next_frame_sent, n);
    count += n;
    line.next_frame_sent += n;
    return line.next_frame_sent == line.next_frame.size();
}

// Every frame due by now, as many as fit, each with its recorded time (a
// replay at the line's pace is stamped as heard when it is read).
LineRead read_pcap(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    const bool paced = line.pace == ReplayPace::line_speed;
    const std::int64_t now = paced ? monotonic_ms() : 0;
    while (count < capacity && line.frame_time_count < LINE_FRAME_TIMES) {
        if (!load_next_frame(line)) {
            if (count > 0) return LineRead::data;
            // A pipe with no whole record yet is waited for (replay_line_wait), never read here.
            return recording_wait_fd(line.recording) >= 0 ? LineRead::nothing : ended(line);
        }
        if (paced && line.next_frame_sent == 0 && line.next_frame_due_ms > now) break;
        if (hand_over_frame(line, out, capacity, count) && !paced)
            line.frame_times[line.frame_time_count++] = LineFrameTime{count, line.next_frame_wall_ms};
    }
    return count > 0 ? LineRead::data : LineRead::nothing;
}

}  // namespace

bool replay_line_open(Line& line, std::string& error) {
    line.state = LinkState::up;
    switch (line.kind) {
        case LineKind::file: return open_file(line, error);
        case LineKind::pcap: return open_pcap(line, error);
        case LineKind::tty:
        case LineKind::tcp:
        case LineKind::stream: return false;
    }
    return false;
}

LineWait replay_line_wait(const Line& line) {
    if (line.state == LinkState::ended) return LineWait{};
    if (line.pace == ReplayPace::as_fast_as_it_goes) {
        // Always due, but for a recording through a pipe that holds no whole record yet.
        const int stalled = line.kind == LineKind::pcap ? recording_wait_fd(line.recording) : -1;
        return stalled >= 0 ? LineWait{stalled, false, -1} : LineWait{-1, false, 0};
    }
    if (line.kind == LineKind::pcap) {
        const bool in_hand = line.next_frame_sent < line.next_frame.size();
        return LineWait{-1, false, in_hand ? line.next_frame_due_ms : 0};
    }
    return LineWait{-1, false, std::max(replay_next_due_ms(line), monotonic_ms() + REPLAY_TICK_MS)};
}

LineRead replay_line_serve(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    if (line.state == LinkState::ended) return LineRead::ended;
    if (capacity == 0) return LineRead::nothing;
    switch (line.kind) {
        case LineKind::file: return read_file(line, out, capacity, count);
        case LineKind::pcap: return read_pcap(line, out, capacity, count);
        case LineKind::tty:
        case LineKind::tcp:
        case LineKind::stream: return LineRead::nothing;
    }
    return LineRead::nothing;
}

}  // namespace talvex
