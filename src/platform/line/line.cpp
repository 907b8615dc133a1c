// The line to the TNC over Linux: termios for serial and pseudo-terminal
// devices, a non-blocking socket for KISS over TCP, a paced reader for a
// recorded file, libpcap (through the recording unit) for a pcap recording.
//
// Every kind waits in poll() on its fd and on a stop fd, never in a loop of
// short sleeps, so a quiet line costs nothing. A line that went away keeps its
// fd until line_reopen replaces it; only the reader thread changes it.
#include "platform/line/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/host/wakeup.h"

namespace talvex {

namespace {

// How long a TCP connection may take before the server is taken as unreachable.
constexpr int LINE_CONNECT_TIMEOUT_MS = 3000;
// A replayed file wakes at most this often, and releases whatever fell due meanwhile.
constexpr int REPLAY_TICK_MS = 10;
// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr int BITS_PER_BYTE = 10;

struct SpeedCode {
    int baud;
    speed_t code;
};

constexpr SpeedCode SPEED_CODES[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// A replayed file keeps the line's pace by the machine's own clock.
std::int64_t monotonic_ms() { return clock_source_monotonic_ms(); }

// Milliseconds left before `deadline` (-1: none), never below 0.
int remaining_ms(std::int64_t deadline) {
    if (deadline < 0) return -1;
    return int(std::max<std::int64_t>(0, deadline - monotonic_ms()));
}

std::int64_t deadline_after(int timeout_ms) { return timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms; }

std::string reason(const char* frame, const std::string& device, int error_number) {
    return std::string(frame) + " " + device + ": " + std::strerror(error_number);
}

bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_port(const std::string& text) {
    return all_digits(text) && text.size() <= 5 && std::stoi(text) >= 1 && std::stoi(text) <= 65535;
}

bool host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool ipv6_char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.' || c == '%';
}

// A name or dotted IPv4 address, or an IPv6 address in brackets.
bool valid_host(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, ipv6_char);
    return !host.empty() && std::all_of(host.begin(), host.end(), host_name_char);
}

// Splits HOST:PORT at its last colon; the brackets of an IPv6 host are dropped.
bool split_host_port(const std::string& device, std::string& host, std::string& port) {
    const auto colon = device.rfind(':');
    if (colon == std::string::npos) return false;
    host = device.substr(0, colon);
    port = device.substr(colon + 1);
    if (!valid_host(host) || !valid_port(port)) return false;
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    return true;
}

bool speed_code_of(int baud, speed_t& code) {
    for (const SpeedCode& entry : SPEED_CODES) {
        if (entry.baud == baud) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

// Raw 8N1 at the line speed, no flow control (many KISS TNCs wire no CTS).
bool set_up_tty(int fd, int baud, const std::string& device, std::string& error) {
    speed_t speed = B1200;
    if (!speed_code_of(baud, speed)) {
        error = "velocità di linea non ammessa per " + device + ": " + std::to_string(baud);
        return false;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = reason("impossibile impostare", device, errno);
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = reason("impossibile impostare", device, errno);
        return false;
    }
    // A TNC may wait for DTR and RTS; a pty has no modem lines and says so.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        error = reason("impossibile impostare", device, errno);
        return false;
    }
    return true;
}

// The line becomes a stream on `fd`: read as it comes, no settings.
void take_as_stream(Line& line, int fd) {
    struct stat status {};
    line.kind = LineKind::stream;
    line.one_way = fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
    line.fd = fd;
}

bool open_tty(Line& line, std::string& error) {
    const int fd = open(line.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = reason("impossibile aprire", line.device, errno);
        return false;
    }
    if (!isatty(fd)) {
        // A character device with no line settings (or a FIFO that appeared
        // since the kind was chosen): its bytes are read as they come.
        take_as_stream(line, fd);
        return true;
    }
    if (!set_up_tty(fd, line.baud, line.device, error)) {
        close(fd);
        return false;
    }
    line.fd = fd;
    return true;
}

void set_socket_options(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // A server that vanished without closing is noticed within about a minute.
    const int idle_s = 30, interval_s = 10, probes = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Waits for a non-blocking connect, or for stop_fd; gives 0 or the errno.
int finish_connect(int fd, int stop_fd) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t count = stop_fd >= 0 ? 2 : 1;
    const int ready = poll(fds, count, LINE_CONNECT_TIMEOUT_MS);
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    if (count == 2 && (fds[1].revents & POLLIN)) return ECANCELED;
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) return errno;
    return so_error;
}

// One attempt at one address: the connected fd, or -1 with the errno in `cause`.
int connect_one(const addrinfo& address, int stop_fd, int& cause) {
    const int fd =
        socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        cause = errno;
        return -1;
    }
    cause = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    if (cause == EINPROGRESS) cause = finish_connect(fd, stop_fd);
    if (cause != 0) {
        close(fd);
        return -1;
    }
    set_socket_options(fd);
    return fd;
}

bool open_tcp(Line& line, int stop_fd, std::string& error) {
    std::string host, port;
    split_host_port(line.device, host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        error = "impossibile collegarsi a " + line.device + ": " + gai_strerror(lookup);
        return false;
    }
    int cause = ECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr && line.fd < 0; address = address->ai_next) {
        line.fd = connect_one(*address, stop_fd, cause);
        if (cause == ECANCELED) break;
    }
    freeaddrinfo(found);
    if (line.fd < 0) {
        error = reason("impossibile collegarsi a", line.device, cause);
        return false;
    }
    return true;
}

bool open_file(Line& line, std::string& error) {
    line.fd = open(line.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (line.fd < 0) {
        error = reason("impossibile aprire", line.device, errno);
        return false;
    }
    line.replay_start_ms = monotonic_ms();
    line.replay_released = 0;
    return true;
}

// Read and write, so that a FIFO waits for no writer and outlives each one;
// read only where writing is not allowed.
bool open_stream(Line& line, std::string& error) {
    int fd = open(line.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = open(line.device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = reason("impossibile aprire", line.device, errno);
        return false;
    }
    take_as_stream(line, fd);
    return true;
}

bool open_pcap(Line& line, std::string& error) {
    if (!recording_open(line.recording, line.device, error)) return false;
    line.next_frame.clear();
    line.next_frame_sent = 0;
    line.last_recorded_ms = -1;
    return true;
}

bool open_kind(Line& line, int stop_fd, std::string& error) {
    switch (line.kind) {
        case LineKind::tty: return open_tty(line, error);
        case LineKind::stream: return open_stream(line, error);
        case LineKind::tcp: return open_tcp(line, stop_fd, error);
        case LineKind::file: return open_file(line, error);
        case LineKind::pcap: return open_pcap(line, error);
    }
    return false;
}

// What the kernel holds now, with no poll first: the descriptor never blocks.
LineRead read_device_now(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    for (;;) {
        const ssize_t got = read(line.fd, out, capacity);
        if (got > 0) {
            count = std::size_t(got);
            return LineRead::data;
        }
        if (got == 0) return LineRead::gone;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? LineRead::timeout : LineRead::gone;
    }
}

// tty and TCP: poll the line and the stop fd; a hang-up or an error is `gone`.
LineRead read_device(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count, int stop_fd,
                     int timeout_ms) {
    if (line.fd < 0) return LineRead::gone;
    if (timeout_ms == 0 && stop_fd < 0) return read_device_now(line, out, capacity, count);
    const std::int64_t deadline = deadline_after(timeout_ms);
    for (;;) {
        pollfd fds[2] = {{line.fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return LineRead::gone;
        if (stop_fd >= 0 && (fds[1].revents & POLLIN)) return LineRead::stopped;
        if (ready == 0) return LineRead::timeout;
        // Bytes that came before a hang-up are read first; the hang-up then shows as EIO or 0.
        const ssize_t got = read(line.fd, out, capacity);
        if (got > 0) {
            count = std::size_t(got);
            return LineRead::data;
        }
        if (got == 0) return LineRead::gone;
        if (errno == EAGAIN || errno == EINTR) continue;
        return LineRead::gone;  // EIO from a pty whose master closed, ENXIO, ECONNRESET...
    }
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

// A recorded file as fast as it goes: what one read gives.
LineRead read_file_at_once(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    for (;;) {
        const ssize_t got = read(line.fd, out, capacity);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return LineRead::ended;
        count = std::size_t(got);
        return LineRead::data;
    }
}

// A recorded file: releases what fell due since the replay began, waiting on
// stop_fd (not on the file, which is always readable) until the next byte is due.
LineRead read_file(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count, int stop_fd,
                   int timeout_ms) {
    const std::int64_t deadline = deadline_after(timeout_ms);
    if (line.pace == ReplayPace::as_fast_as_it_goes) return read_file_at_once(line, out, capacity, count);
    for (;;) {
        const std::int64_t now = monotonic_ms();
        const std::uint64_t due = replay_due(line, now);
        if (due > line.replay_released) {
            const std::size_t want =
                std::size_t(std::min<std::uint64_t>(capacity, due - line.replay_released));
            const ssize_t got = read(line.fd, out, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return LineRead::ended;
            line.replay_released += std::uint64_t(got);
            count = std::size_t(got);
            return LineRead::data;
        }
        int wait = int(std::max<std::int64_t>(REPLAY_TICK_MS, replay_next_due_ms(line) - now));
        const int left = remaining_ms(deadline);
        if (left >= 0 && left < wait) wait = left;
        if (wakeup_wait(stop_fd, wait)) return LineRead::stopped;
        if (left >= 0 && wait == left) return LineRead::timeout;
    }
}

// The frame in hand once it is all handed over gives way to the next record,
// due after its recorded gap (none longer than REPLAY_LONGEST_GAP_MS, none
// below 0); false at the end of the recording.
bool load_next_frame(Line& line) {
    if (line.next_frame_sent < line.next_frame.size()) return true;
    std::int64_t wall_ms = 0;
    if (!recording_next(line.recording, line.next_frame, wall_ms)) return false;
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

// A pcap at the line's pace: one frame a read, when it falls due; a frame
// longer than `capacity` goes on at once in the next read.
LineRead read_pcap_paced(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count, int stop_fd,
                         int timeout_ms) {
    const std::int64_t deadline = deadline_after(timeout_ms);
    for (;;) {
        if (!load_next_frame(line)) return LineRead::ended;
        const std::int64_t wait = line.next_frame_due_ms - monotonic_ms();
        if (wait <= 0 || line.next_frame_sent > 0) {
            hand_over_frame(line, out, capacity, count);
            return LineRead::data;
        }
        int pause = int(wait);
        const int left = remaining_ms(deadline);
        if (left >= 0 && left < pause) pause = left;
        if (wakeup_wait(stop_fd, pause)) return LineRead::stopped;
        if (left >= 0 && pause == left) return LineRead::timeout;
    }
}

// A pcap as fast as it goes: as many frames as fit, each with its recorded time.
LineRead read_pcap_fast(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    while (count < capacity && line.frame_time_count < LINE_FRAME_TIMES) {
        if (!load_next_frame(line)) return count > 0 ? LineRead::data : LineRead::ended;
        if (hand_over_frame(line, out, capacity, count))
            line.frame_times[line.frame_time_count++] = LineFrameTime{count, line.next_frame_wall_ms};
    }
    return LineRead::data;
}

LineRead read_pcap(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count, int stop_fd,
                   int timeout_ms) {
    switch (line.pace) {
        case ReplayPace::line_speed: return read_pcap_paced(line, out, capacity, count, stop_fd, timeout_ms);
        case ReplayPace::as_fast_as_it_goes: return read_pcap_fast(line, out, capacity, count);
    }
    return LineRead::ended;
}

// Writes every byte within the deadline; false on a time-out or a line that went away.
bool send_device(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms) {
    if (line.fd < 0) return false;
    const std::int64_t deadline = deadline_after(timeout_ms);
    std::size_t sent = 0;
    while (sent < count) {
        pollfd out = {line.fd, POLLOUT, 0};
        const int ready = poll(&out, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (out.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
        // A socket whose peer left must give EPIPE, not a SIGPIPE that ends the program.
        const ssize_t put = line.kind == LineKind::tcp
                                ? send(line.fd, bytes + sent, count - sent, MSG_NOSIGNAL)
                                : write(line.fd, bytes + sent, count - sent);
        if (put > 0) {
            sent += std::size_t(put);
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;
    }
    return true;
}

}  // namespace

Line::~Line() { line_close(*this); }

LineKind line_kind_of(const std::string& device) {
    struct stat status {};
    if (stat(device.c_str(), &status) == 0) {
        if (S_ISFIFO(status.st_mode)) return LineKind::stream;
        if (!S_ISREG(status.st_mode)) return LineKind::tty;
        return recording_recognised(device) ? LineKind::pcap : LineKind::file;
    }
    std::string host, port;
    return split_host_port(device, host, port) ? LineKind::tcp : LineKind::tty;
}

bool line_open(Line& line, const std::string& device, int baud, std::string& error) {
    line_close(line);
    line.kind = line_kind_of(device);
    line.device = device;
    line.baud = baud;
    line.one_way = false;
    return open_kind(line, -1, error);
}

bool line_reopen(Line& line, int stop_fd) {
    switch (line.kind) {
        case LineKind::tty:
        case LineKind::stream:
        case LineKind::tcp: {
            line_close(line);
            std::string error;
            return open_kind(line, stop_fd, error);
        }
        case LineKind::file:
        case LineKind::pcap: return false;
    }
    return false;
}

LineRead line_read(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count,
                   std::int64_t& arrival_ms, int stop_fd, int timeout_ms) {
    count = 0;
    line.frame_time_count = 0;
    if (capacity == 0) return LineRead::timeout;
    LineRead result = LineRead::gone;
    switch (line.kind) {
        case LineKind::tty:
        case LineKind::stream:
        case LineKind::tcp: result = read_device(line, out, capacity, count, stop_fd, timeout_ms); break;
        case LineKind::file:
            result = line.fd < 0 ? LineRead::ended : read_file(line, out, capacity, count, stop_fd, timeout_ms);
            break;
        case LineKind::pcap: result = read_pcap(line, out, capacity, count, stop_fd, timeout_ms); break;
    }
    if (result == LineRead::data) arrival_ms = clock_source_wall_ms();
    return result;
}

bool line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms) {
    switch (line.kind) {
        case LineKind::tty:
        case LineKind::tcp: return send_device(line, bytes, count, timeout_ms);
        case LineKind::stream: return !line.one_way && send_device(line, bytes, count, timeout_ms);
        case LineKind::file:
        case LineKind::pcap: return false;
    }
    return false;
}

std::size_t line_pending_bytes(const Line& line) {
    int pending = 0;
    if (line.kind == LineKind::file || line.fd < 0 || ioctl(line.fd, FIONREAD, &pending) != 0 || pending < 0) return 0;
    return static_cast<std::size_t>(pending);
}

void line_close(Line& line) {
    if (line.fd >= 0) close(line.fd);
    line.fd = -1;
    recording_close(line.recording);
}

}  // namespace talvex
