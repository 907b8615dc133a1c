// The line's kinds behind one set of operations: device lines
// (device_line.cpp) and recorded ones (replay_line.cpp).
#include "platform/line/line.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/clock.h"

namespace talvex {

namespace {

bool is_replay(LineKind kind) {
    switch (kind) {
        case LineKind::file:
        case LineKind::pcap: return true;
        case LineKind::tty:
        case LineKind::tcp:
        case LineKind::stream: return false;
    }
    return false;
}

}  // namespace

Line::~Line() { line_close(*this); }

LineKind line_kind_of(const std::string& device) {
    struct stat status {};
    // stat follows symbolic links, so a link to a device or file is judged by its target.
    if (stat(device.c_str(), &status) == 0) {
        if (S_ISFIFO(status.st_mode)) return LineKind::stream;
        if (!S_ISREG(status.st_mode)) return LineKind::tty;
        return recording_recognised(device) ? LineKind::pcap : LineKind::file;
    }
    std::string host, port;
    return device_line_split_host_port(device, host, port) ? LineKind::tcp : LineKind::tty;
}

bool line_open(Line& line, const std::string& device, int baud, std::string& error) {
    // Lets a Line be opened again without leaking its earlier descriptor or recording reader.
    line_close(line);
    line.kind = line_kind_of(device);
    line.device = device;
    // A raw file's replay divides by baud, so it must stay above zero.
    line.baud = baud > 0 ? baud : 1200;
    // take_as_stream sets these two only for a stream; left over from a FIFO, one_way would make
    // line_send refuse a tty.
    line.one_way = false;
    line.named_fifo = false;
    return is_replay(line.kind) ? replay_line_open(line, error) : device_line_open(line, error);
}

LineWait line_wait(const Line& line) { return is_replay(line.kind) ? replay_line_wait(line) : device_line_wait(line); }

LineRead line_serve(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                    std::int64_t& arrival_ms) {
    // read_pcap appends at count and frame_time_count, so both must start at zero on each serve.
    count = 0;
    line.frame_time_count = 0;
    // The kind is tested before the call: a stream that became_recording turns into a pcap returns
    // nothing here, and the next call goes to the replay side.
    const LineRead result = is_replay(line.kind) ? replay_line_serve(line, out, capacity, count)
                                                 : device_line_serve(line, out, capacity, count);
    if (result == LineRead::data) arrival_ms = clock_source_wall_ms();
    return result;
}

std::size_t line_bytes_waiting(const Line& line) { return is_replay(line.kind) ? 0 : device_line_bytes_waiting(line); }

bool line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms) {
    if (is_replay(line.kind) || line.one_way) return false;
    return device_line_send(line, bytes, count, timeout_ms);
}

void line_close(Line& line) {
    if (line.fd >= 0) close(line.fd);
    // With -1 a second close does nothing, as when the destructor follows an explicit line_close.
    line.fd = -1;
    recording_close(line.recording);
}

}  // namespace talvex
