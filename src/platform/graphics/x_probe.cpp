// The setup handshake of the X protocol, enough of it to know whether the
// server takes us: the 12-byte request with the authorization's name and
// data, and the reply's 8-byte head (status, the reason's length).
#include "platform/graphics/x_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace talvex {
namespace {

constexpr int X_TCP_PORT = 6000;
constexpr std::uint16_t FAMILY_INTERNET = 0, FAMILY_LOCAL = 256, FAMILY_WILD = 65535;
constexpr const char* COOKIE_NAME = "MIT-MAGIC-COOKIE-1";

struct DisplayName {
    bool valid = false;
    std::string host;    // empty: the local socket
    std::string number;  // the display's number, as written
};

DisplayName parse_display(const char* display) {
    DisplayName name;
    if (display == nullptr) return name;
    const std::string text = display;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return name;
    name.host = text.substr(0, colon);
    if (name.host == "unix") name.host.clear();
    const std::string rest = text.substr(colon + 1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    name.number = rest.substr(0, digits);
    name.valid = !name.number.empty() && name.number.size() <= 5 && name.host.find('/') == std::string::npos;
    return name;
}

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int left_ms(std::int64_t deadline) {
    const std::int64_t left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; true when they came.
bool wait_for(int fd, short events, std::int64_t deadline) {
    pollfd ready{fd, events, 0};
    for (;;) {
        const int got = poll(&ready, 1, left_ms(deadline));
        if (got > 0) return true;
        if (got == 0 || errno != EINTR) return false;
    }
}

// A non-blocking connect, finished within the deadline: the descriptor, or
// -1 with `timed_out` saying whether the time ran out (rather than a refusal).
int connect_within(int family, const sockaddr* address, socklen_t length, std::int64_t deadline, bool& timed_out) {
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, address, length) == 0) return fd;
    if (errno == EINPROGRESS) {
        if (wait_for(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
        } else {
            timed_out = true;
        }
    }
    close(fd);
    return -1;
}

int connect_local(const std::string& number, std::int64_t deadline, bool& timed_out) {
    const std::string path = "/tmp/.X11-unix/X" + number;
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t at = abstract ? 1 : 0;  // the abstract name begins with a zero byte
        std::memcpy(address.sun_path + at, path.c_str(), path.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
        const int fd = connect_within(AF_UNIX, reinterpret_cast<sockaddr*>(&address), length, deadline, timed_out);
        if (fd >= 0 || timed_out) return fd;
    }
    return -1;
}

int connect_tcp(const DisplayName& name, std::int64_t deadline, bool& timed_out) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(X_TCP_PORT + std::atoi(name.number.c_str()));
    if (getaddrinfo(name.host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0 && !timed_out; a = a->ai_next)
        fd = connect_within(a->ai_family, a->ai_addr, a->ai_addrlen, deadline, timed_out);
    freeaddrinfo(found);
    return fd;
}

// Reads a 16-bit length and that many bytes of an Xauthority record; false past the file's end.
bool read_counted(const std::vector<char>& file, std::size_t& at, std::string& out) {
    if (at + 2 > file.size()) return false;
    const std::size_t length = (static_cast<std::uint8_t>(file[at]) << 8) | static_cast<std::uint8_t>(file[at + 1]);
    at += 2;
    if (at + length > file.size()) return false;
    out.assign(file.data() + at, length);
    at += length;
    return true;
}

bool host_is_this_machine(const std::string& host) {
    return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// The cookie of the first Xauthority record for this display: a local one for
// this machine's name, a wildcard, or one for a remote host's address.
std::string find_cookie(const char* xauthority, const DisplayName& name) {
    if (xauthority == nullptr) return {};
    std::ifstream in(xauthority, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char machine[256] = {};
    gethostname(machine, sizeof machine - 1);
    std::size_t at = 0;
    while (at + 2 <= file.size()) {
        const std::uint16_t family =
            static_cast<std::uint16_t>((static_cast<std::uint8_t>(file[at]) << 8) | static_cast<std::uint8_t>(file[at + 1]));
        at += 2;
        std::string address, number, kind, data;
        if (!read_counted(file, at, address) || !read_counted(file, at, number) || !read_counted(file, at, kind) ||
            !read_counted(file, at, data))
            break;
        const bool ours = family == FAMILY_WILD ||
                          (family == FAMILY_LOCAL && host_is_this_machine(name.host) && address == machine) ||
                          (family == FAMILY_INTERNET && !host_is_this_machine(name.host));
        if (ours && number == name.number && kind == COOKIE_NAME) return data;
    }
    return {};
}

void append_padded(std::vector<std::uint8_t>& out, const std::string& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
}

// The setup request, in this machine's byte order (x86: 'l').
std::vector<std::uint8_t> setup_request(const std::string& cookie) {
    const std::string kind = cookie.empty() ? std::string() : std::string(COOKIE_NAME);
    const std::uint16_t head[] = {11, 0, static_cast<std::uint16_t>(kind.size()),
                                  static_cast<std::uint16_t>(cookie.size()), 0};
    std::vector<std::uint8_t> request(12, 0);
    const std::uint16_t probe = 1;
    request[0] = *reinterpret_cast<const std::uint8_t*>(&probe) == 1 ? 'l' : 'B';
    std::memcpy(request.data() + 2, head, sizeof head);
    append_padded(request, kind);
    append_padded(request, cookie);
    return request;
}

// Reads exactly `length` bytes within the deadline.
bool read_within(int fd, std::uint8_t* out, std::size_t length, std::int64_t deadline) {
    std::size_t got = 0;
    while (got < length) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        const ssize_t n = read(fd, out + got, length - got);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_within(int fd, const std::vector<std::uint8_t>& bytes, std::int64_t deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The server's answer to the setup request on a connected `fd`.
XProbe ask_server(int fd, const std::string& cookie, std::int64_t deadline) {
    XProbe probe;
    probe.result = XProbeResult::no_answer;
    std::uint8_t head[8] = {};
    if (!write_within(fd, setup_request(cookie), deadline)) return probe;
    if (!read_within(fd, head, sizeof head, deadline)) {
        // A server that closes at once has answered, with nothing: taken as a refusal.
        if (left_ms(deadline) > 0) probe.result = XProbeResult::refused;
        return probe;
    }
    if (head[0] == 1) {
        probe.result = XProbeResult::answered;
        return probe;
    }
    probe.result = XProbeResult::refused;
    // Failed (0) gives its reason's length in the second byte; Authenticate (2) has it in the data.
    std::uint8_t reason[256] = {};
    const std::size_t length = head[0] == 0 ? head[1] : 0;
    if (length > 0 && read_within(fd, reason, length, deadline)) {
        for (std::size_t i = 0; i < length && reason[i] >= 0x20 && reason[i] < 0x7F; ++i)
            probe.reason += static_cast<char>(reason[i]);
    }
    return probe;
}

}  // namespace

XProbe x_probe(const char* display, const char* xauthority, int timeout_ms) {
    const DisplayName name = parse_display(display);
    XProbe probe;
    if (!name.valid) return probe;
    const std::int64_t deadline = now_ms() + timeout_ms;
    bool timed_out = false;
    const int fd = name.host.empty() ? connect_local(name.number, deadline, timed_out)
                                     : connect_tcp(name, deadline, timed_out);
    if (fd < 0) {
        probe.result = timed_out ? XProbeResult::no_answer : XProbeResult::unreachable;
        return probe;
    }
    probe = ask_server(fd, find_cookie(xauthority, name), deadline);
    close(fd);
    return probe;
}

std::string x_authority_path() {
    const char* named = std::getenv("XAUTHORITY");
    if (named != nullptr && *named != '\0') return named;
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.Xauthority" : std::string();
}

}  // namespace talvex
