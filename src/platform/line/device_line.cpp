// Device lines over Linux: termios for serial and pseudo-terminal devices, a
// non-blocking socket for KISS over TCP, a FIFO or pipe read as it comes.
//
// Every descriptor is non-blocking and nothing here waits: a connect is
// started and finished when the socket turns writable (or given up at its
// deadline), a line that went away is tried again when its retry time comes.
// The program's one wait sleeps on what device_line_wait says.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/clock.h"
#include "platform/line/line.h"

namespace talvex {

namespace {

struct SpeedCode {
    int baud;
    speed_t code;
};

constexpr SpeedCode SPEED_CODES[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

std::int64_t monotonic_ms() { return clock_source_monotonic_ms(); }

std::string reason(const char* what, const std::string& device, int error_number) {
    return std::string(what) + " " + device + ": " + std::strerror(error_number);
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_port(const std::string& text) {
    return all_digits(text) && text.size() <= 5 && std::stoi(text) >= 1 && std::stoi(text) <= 65535;
}

bool host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool ipv6_char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
           c == '%';
}

// A name or dotted IPv4 address, or an IPv6 address in brackets.
bool valid_host(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, ipv6_char);
    return !host.empty() && std::all_of(host.begin(), host.end(), host_name_char);
}

bool speed_code_of(int baud, speed_t& code) {
    for (const SpeedCode& entry : SPEED_CODES) {
        if (entry.baud != baud) continue;
        code = entry.code;
        return true;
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

// An anonymous pipe (/dev/stdin under `cat x |`): its end is the end of the
// input, where a named FIFO only changes writer. The kernel names it "pipe:[N]".
bool is_anonymous_pipe(int fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::strncmp(target, "pipe:", 5) == 0;
}

// The line becomes a stream on `fd`: read as it comes, no settings.
void take_as_stream(Line& line, int fd) {
    struct stat status {};
    const bool fifo = fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
    line.kind = LineKind::stream;
    line.one_way = fifo;
    line.named_fifo = fifo && !is_anonymous_pipe(fd);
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

// Read only: a FIFO whose writer leaves then reads its end, so a frame the
// writer left half sent is dropped, and the FIFO is opened again for the next.
bool open_stream(Line& line, std::string& error) {
    const int fd = open(line.device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = reason("impossibile aprire", line.device, errno);
        return false;
    }
    take_as_stream(line, fd);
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

void go_down(Line& line) {
    if (line.fd >= 0) close(line.fd);
    line.fd = -1;
    line.state = LinkState::down;
    line.retry_at_ms = monotonic_ms() + line.retry_ms;
}

// Starts a connect to the next address looked up at open; the line is then
// connecting, up (a connect on loopback can finish at once), or down.
void start_connect(Line& line) {
    if (line.addresses.empty()) return go_down(line);
    const std::size_t at = line.next_address++ % line.addresses.size();
    const auto* address = reinterpret_cast<const sockaddr*>(&line.addresses[at]);
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return go_down(line);
    line.fd = fd;
    if (connect(fd, address, line.address_lengths[at]) == 0) {
        set_socket_options(fd);
        line.state = LinkState::up;
        return;
    }
    if (errno != EINPROGRESS) return go_down(line);
    line.state = LinkState::connecting;
    line.connect_until_ms = monotonic_ms() + LINE_CONNECT_TIMEOUT_MS;
}

bool look_up_tcp(Line& line, std::string& error) {
    std::string host, port;
    device_line_split_host_port(line.device, host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        error = "impossibile collegarsi a " + line.device + ": " + gai_strerror(lookup);
        return false;
    }
    line.addresses.clear();
    line.address_lengths.clear();
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        sockaddr_storage copy{};
        std::memcpy(&copy, address->ai_addr, std::min<std::size_t>(address->ai_addrlen, sizeof copy));
        line.addresses.push_back(copy);
        line.address_lengths.push_back(address->ai_addrlen);
    }
    freeaddrinfo(found);
    line.next_address = 0;
    return true;
}

// A connect in progress: finished (up, `back`), failed (down, the next
// address at the next attempt), or still going until its deadline.
LineRead finish_connect(Line& line) {
    pollfd out = {line.fd, POLLOUT, 0};
    const int ready = poll(&out, 1, 0);
    if (ready == 0) {
        if (monotonic_ms() < line.connect_until_ms) return LineRead::nothing;
        go_down(line);
        return LineRead::nothing;
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (ready < 0 || getsockopt(line.fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0 || so_error != 0) {
        go_down(line);
        return LineRead::nothing;
    }
    set_socket_options(line.fd);
    line.state = LinkState::up;
    return LineRead::back;
}

// Opens a device line that went away again, as its kind opens; false when it is still not there.
bool reopen(Line& line) {
    std::string error;
    switch (line.kind) {
        case LineKind::tty: return open_tty(line, error);
        case LineKind::stream: return open_stream(line, error);
        case LineKind::tcp:
            start_connect(line);
            return true;
        case LineKind::file:
        case LineKind::pcap: return false;
    }
    return false;
}

// One attempt at a line that is down, once its time came.
LineRead try_again(Line& line) {
    if (monotonic_ms() < line.retry_at_ms) return LineRead::nothing;
    if (!reopen(line)) {
        go_down(line);
        return LineRead::nothing;
    }
    // A connect in progress says it is back when it is made.
    if (line.kind == LineKind::tcp) return line.state == LinkState::up ? LineRead::back : LineRead::nothing;
    line.state = LinkState::up;
    return LineRead::back;
}

// A read that found the end: a named FIFO's writer left, or none came yet (it
// is opened again, so that the wait sleeps until the next one), a pipe ended,
// any other device went away.
LineRead end_of_input(Line& line) {
    if (line.kind == LineKind::stream && line.named_fifo) {
        close(line.fd);
        line.fd = -1;
        std::string error;
        if (!open_stream(line, error)) go_down(line);
        return LineRead::writer_left;
    }
    if (line.kind == LineKind::stream && line.one_way) {
        close(line.fd);
        line.fd = -1;
        line.state = LinkState::ended;
        return LineRead::ended;
    }
    go_down(line);
    return LineRead::gone;
}

// A stream read as fast as it goes whose first bytes begin a recording
// becomes that recording, read from the same descriptor; true when it did.
bool became_recording(Line& line, const std::uint8_t* first, std::size_t count) {
    if (line.content_known || line.kind != LineKind::stream || line.pace != ReplayPace::as_fast_as_it_goes) return false;
    line.content_known = true;
    if (!recording_magic(first, count)) return false;
    std::string error;
    const int fd = line.fd;
    line.fd = -1;  // the recording's reader has it now
    line.kind = LineKind::pcap;
    line.next_frame.clear();
    line.next_frame_sent = 0;
    line.last_recorded_ms = -1;
    // A recording that cannot be read (damaged at its start) ends the line; its reader says why.
    if (!recording_open_stream(line.recording, fd, first, count, line.device, error)) line.state = LinkState::ended;
    return true;
}

// What the kernel holds now, with no poll first: the descriptor never blocks.
LineRead read_now(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    for (;;) {
        const ssize_t got = read(line.fd, out, capacity);
        if (got > 0 && became_recording(line, out, std::size_t(got))) return LineRead::nothing;
        if (got > 0) {
            count = std::size_t(got);
            return LineRead::data;
        }
        if (got == 0) return end_of_input(line);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return LineRead::nothing;
        go_down(line);  // EIO from a pty whose master closed, ENXIO, ECONNRESET...
        return LineRead::gone;
    }
}

// Writes what the line takes of `count` bytes now. A socket whose peer left
// must give EPIPE, not a SIGPIPE that ends the program.
ssize_t put_bytes(Line& line, const std::uint8_t* bytes, std::size_t count) {
    switch (line.kind) {
        case LineKind::tcp: return send(line.fd, bytes, count, MSG_NOSIGNAL);
        case LineKind::tty:
        case LineKind::stream: return write(line.fd, bytes, count);
        case LineKind::file:
        case LineKind::pcap: break;
    }
    errno = EBADF;
    return -1;
}

}  // namespace

std::size_t device_line_bytes_waiting(const Line& line) {
    int waiting = 0;
    if (line.fd < 0 || line.state != LinkState::up || ioctl(line.fd, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

bool device_line_split_host_port(const std::string& device, std::string& host, std::string& port) {
    const auto colon = device.rfind(':');
    if (colon == std::string::npos) return false;
    host = device.substr(0, colon);
    port = device.substr(colon + 1);
    if (!valid_host(host) || !valid_port(port)) return false;
    if (host.front() == '[') host = host.substr(1, host.size() - 2);
    return true;
}

namespace {

// A device path not there yet, when the line may wait for it: down, tried again.
bool open_tty_or_wait(Line& line, std::string& error) {
    if (open_tty(line, error)) return true;
    if (!line.wait_for_device || errno != ENOENT) return false;
    error.clear();
    go_down(line);
    return true;
}

}  // namespace

bool device_line_open(Line& line, std::string& error) {
    line.state = LinkState::up;
    switch (line.kind) {
        case LineKind::tty: return open_tty_or_wait(line, error);
        case LineKind::stream: return open_stream(line, error);
        case LineKind::tcp:
            if (!look_up_tcp(line, error)) return false;
            start_connect(line);
            return true;
        case LineKind::file:
        case LineKind::pcap: return false;
    }
    return false;
}

LineWait device_line_wait(const Line& line) {
    switch (line.state) {
        case LinkState::up: return LineWait{line.fd, false, -1};
        case LinkState::connecting: return LineWait{line.fd, true, line.connect_until_ms};
        case LinkState::down: return LineWait{-1, false, line.retry_at_ms};
        case LinkState::ended: return LineWait{};
    }
    return LineWait{};
}

LineRead device_line_serve(Line& line, std::uint8_t* out, std::size_t capacity, std::size_t& count) {
    switch (line.state) {
        case LinkState::up: return capacity == 0 ? LineRead::nothing : read_now(line, out, capacity, count);
        case LinkState::connecting: return finish_connect(line);
        case LinkState::down: return try_again(line);
        case LinkState::ended: return LineRead::ended;
    }
    return LineRead::nothing;
}

// Writes every byte within the deadline; false on a time-out or a line that went away.
bool device_line_send(Line& line, const std::uint8_t* bytes, std::size_t count, int timeout_ms) {
    if (line.fd < 0 || line.state != LinkState::up) return false;
    const std::int64_t deadline = monotonic_ms() + timeout_ms;
    std::size_t sent = 0;
    while (sent < count) {
        pollfd out = {line.fd, POLLOUT, 0};
        const int ready = poll(&out, 1, int(std::max<std::int64_t>(0, deadline - monotonic_ms())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (out.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
        const ssize_t put = put_bytes(line, bytes + sent, count - sent);
        if (put > 0) {
            sent += std::size_t(put);
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;
    }
    return true;
}

}  // namespace talvex
