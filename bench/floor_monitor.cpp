// The floor of a screen monitor: the least a program that shows one packet-radio
// channel on a terminal can do, so the channel figures can say how far above it
// TALVEX stands. One thread and one poll over the keyboard, the line and the
// signals that end it. Each wake reads what the line holds once; the bytes go
// through a KISS framer (a FEND closes one frame and opens the next, a run of
// FENDs is one delimiter, bytes before the first FEND are dropped); a read that
// closed at least one frame writes one screen update of about 170 bytes naming
// the last frame's source and appends one log line. The log is made durable with
// fdatasync at most every 100 ms, and never later than 100 ms after a line.
//
//     floor_monitor [--flash] LINE [LOG]
//
// With --flash it is also the floor of a map that flashes each frame's sender
// as TALVEX's map does: after a read that closed frames, five more wakes 50 ms
// apart (the six inversions of a flash, the first shown with the frame), each
// writing one update of about 20 bytes that inverts a box. A flash begun
// while one runs starts it again.
//
// LINE is a tty or pty path, opened raw at 9600 baud as a TNC line is (a FIFO is
// read as it is); LOG defaults to floor.log in the current folder. 'q' on the
// keyboard, SIGTERM, SIGHUP or SIGINT end it with status 0, the log made durable.
// It decodes nothing beyond the source address, keeps no table and has no clock
// to turn over: when nothing arrives it sleeps in poll without a timeout.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint8_t FLOOR_FEND = 0xC0;
constexpr std::uint8_t FLOOR_FESC = 0xDB;
constexpr std::uint8_t FLOOR_TFEND = 0xDC;
constexpr std::uint8_t FLOOR_TFESC = 0xDD;
constexpr std::size_t FLOOR_READ_BYTES = 4096;
// The KISS command byte, the destination (7 bytes) and the source (7 bytes).
constexpr std::size_t FLOOR_HEAD_BYTES = 15;
constexpr std::size_t FLOOR_SOURCE_AT = 8;
constexpr long FLOOR_SYNC_INTERVAL_MS = 100;
constexpr long FLOOR_FLASH_STEP_MS = 50;
constexpr int FLOOR_FLASH_STEPS = 5;  // after the first inversion, shown with the frame

// A descriptor closed when it goes out of scope.
struct FloorFd {
    int fd = -1;
    explicit FloorFd(int value) : fd(value) {}
    FloorFd(const FloorFd&) = delete;
    FloorFd& operator=(const FloorFd&) = delete;
    ~FloorFd() {
        if (fd >= 0) close(fd);
    }
};

// The keyboard's terminal settings, put back when the monitor ends.
struct FloorKeyboard {
    bool saved = false;
    termios before{};
    FloorKeyboard() {
        if (tcgetattr(STDIN_FILENO, &before) != 0) return;
        termios raw = before;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        saved = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    FloorKeyboard(const FloorKeyboard&) = delete;
    FloorKeyboard& operator=(const FloorKeyboard&) = delete;
    ~FloorKeyboard() {
        if (saved) tcsetattr(STDIN_FILENO, TCSANOW, &before);
    }
};

// The KISS framer's state between reads, and what the last closed frame held.
struct FloorFramer {
    bool in_frame = false;  // a FEND has been seen: bytes now belong to a frame
    bool escaped = false;   // the byte before was FESC
    std::size_t length = 0; // unescaped bytes of the frame so far
    std::uint8_t head[FLOOR_HEAD_BYTES] = {};
    unsigned long frames = 0;
    char last_source[10] = "?";
};

// The flash under way: how many steps are left and when the next is due.
struct FloorFlash {
    bool wanted = false;
    int steps_left = 0;
    long due_ms = 0;
};

// The log file and when it was last made durable.
struct FloorLog {
    int fd = -1;
    bool unsynced = false;
    long synced_ms = -FLOOR_SYNC_INTERVAL_MS;
};

// Milliseconds of the monotonic clock.
long floor_now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Writes all of `size` bytes to `fd`, waiting when the terminal is slow; false when it failed.
bool floor_write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// Opens the line raw at 9600 baud, without becoming its controlling terminal; -1 when it cannot be opened.
int floor_open_line(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios line{};
    if (tcgetattr(fd, &line) == 0) {  // a FIFO has no settings, and is read as it is
        cfmakeraw(&line);
        cfsetspeed(&line, B9600);
        line.c_cflag |= CLOCAL | CREAD;
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &line);
    }
    return fd;
}

// The source address of the frame just closed, as "CALL-SSID", into the framer.
void floor_take_source(FloorFramer& framer) {
    if (framer.length < FLOOR_HEAD_BYTES) {
        std::strcpy(framer.last_source, "?");
        return;
    }
    char call[7] = {};
    std::size_t used = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = static_cast<char>(framer.head[FLOOR_SOURCE_AT + i] >> 1);
        if (c != ' ') call[used++] = c;
    }
    int ssid = (framer.head[FLOOR_SOURCE_AT + 6] >> 1) & 0x0F;
    if (ssid == 0)
        std::snprintf(framer.last_source, sizeof framer.last_source, "%s", call);
    else
        std::snprintf(framer.last_source, sizeof framer.last_source, "%s-%d", call, ssid);
}

// Feeds one read's bytes to the framer; the number of frames they closed.
unsigned floor_feed(FloorFramer& framer, const std::uint8_t* bytes, std::size_t size) {
    unsigned closed = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = bytes[i];
        if (byte == FLOOR_FEND) {
            if (framer.length > 0) {
                floor_take_source(framer);
                framer.frames++;
                closed++;
            }
            framer.in_frame = true;
            framer.escaped = false;
            framer.length = 0;
            continue;
        }
        if (!framer.in_frame) continue;
        if (byte == FLOOR_FESC) {
            framer.escaped = true;
            continue;
        }
        if (framer.escaped) {
            byte = byte == FLOOR_TFEND ? FLOOR_FEND : byte == FLOOR_TFESC ? FLOOR_FESC : byte;
            framer.escaped = false;
        }
        if (framer.length < FLOOR_HEAD_BYTES) framer.head[framer.length] = byte;
        framer.length++;
    }
    return closed;
}

// The first screen: a clear and the column heads (the benchmark waits for "PROTOC.").
bool floor_draw_first_screen() {
    static const char first[] =
        "\x1b[H\x1b[2J"
        "\x1b[2;2H            LINK            PROTOC.    #FRAME I    #COLL.    INIZIO    FINE"
        "\x1b[17;2H floor monitor: the least a channel monitor does";
    return floor_write_all(STDOUT_FILENO, first, sizeof first - 1);
}

// One screen update for the reads that closed frames: a link row, a packet line and the clock.
bool floor_draw_update(const FloorFramer& framer) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char update[256];
    int size = std::snprintf(update, sizeof update,
                             "\x1b[4;2H0: %-9s<==>%-9s    AX-25       %06lu        000      %02d:%02d         "
                             "\x1b[23;2H\x1b[1m %-9s->%-9s   UI        \x1b[m"
                             "\x1b[25;2H%02d-%02d-%04d\x1b[25;75H%02d:%02d:%02d\x1b[25;80H",
                             framer.last_source, "BEACON", framer.frames % 1000000, local.tm_hour, local.tm_min,
                             framer.last_source, "BEACON", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                             local.tm_hour, local.tm_min, local.tm_sec);
    return size > 0 && floor_write_all(STDOUT_FILENO, update, static_cast<std::size_t>(size));
}

// Makes the log durable now.
void floor_sync_log(FloorLog& log) {
    fdatasync(log.fd);
    log.unsynced = false;
    log.synced_ms = floor_now_ms();
}

// Appends one line for the frames just closed; syncs when the last sync is 100 ms old.
void floor_append_log(FloorLog& log, const FloorFramer& framer, unsigned closed) {
    char line[64];
    int size = std::snprintf(line, sizeof line, "%-9s %3u frames, %lu in all\n", framer.last_source, closed,
                             framer.frames);
    if (size > 0) floor_write_all(log.fd, line, static_cast<std::size_t>(size));
    log.unsynced = true;
    if (floor_now_ms() - log.synced_ms >= FLOOR_SYNC_INTERVAL_MS) floor_sync_log(log);
}

// How long poll may sleep: until the pending sync or the next flash step is due, or for ever.
int floor_wait_ms(const FloorLog& log, const FloorFlash& flash) {
    long due = -1;
    if (log.unsynced) due = log.synced_ms + FLOOR_SYNC_INTERVAL_MS;
    if (flash.steps_left > 0 && (due < 0 || flash.due_ms < due)) due = flash.due_ms;
    if (due < 0) return -1;
    long left = due - floor_now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One inversion of the sender's box: reverse video on, then off.
bool floor_draw_flash_step(const FloorFlash& flash) {
    static const char on[] = "\x1b[9;30H\x1b[7m[    ]\x1b[m";
    static const char off[] = "\x1b[9;30H[    ]";
    const bool inverted = flash.steps_left % 2 == 0;
    return inverted ? floor_write_all(STDOUT_FILENO, on, sizeof on - 1)
                    : floor_write_all(STDOUT_FILENO, off, sizeof off - 1);
}

// The flash's step, when one is due; false when the terminal failed.
bool floor_serve_flash(FloorFlash& flash) {
    if (flash.steps_left == 0 || floor_now_ms() < flash.due_ms) return true;
    --flash.steps_left;
    flash.due_ms += FLOOR_FLASH_STEP_MS;
    return floor_draw_flash_step(flash);
}

void floor_start_flash(FloorFlash& flash) {
    if (!flash.wanted) return;
    flash.steps_left = FLOOR_FLASH_STEPS;
    flash.due_ms = floor_now_ms() + FLOOR_FLASH_STEP_MS;
}

// The signals that end the monitor, read through one descriptor in the wait; -1 when it cannot be made.
int floor_signal_fd() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGINT);
    if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) return -1;
    return signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Where each source sits in the one wait's table.
constexpr int FLOOR_KEYBOARD = 0;
constexpr int FLOOR_LINE = 1;
constexpr int FLOOR_SIGNALS = 2;

// Runs the one wait until a key 'q', an ending signal or a failed terminal; the exit status.
int floor_run(int line_fd, int signal_fd, FloorLog& log, FloorFlash& flash) {
    FloorFramer framer;
    pollfd sources[3] = {{STDIN_FILENO, POLLIN, 0}, {line_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    std::uint8_t bytes[FLOOR_READ_BYTES];
    for (;;) {
        int ready = poll(sources, 3, floor_wait_ms(log, flash));
        if (ready < 0 && errno != EINTR) return 1;
        if (log.unsynced && floor_now_ms() - log.synced_ms >= FLOOR_SYNC_INTERVAL_MS) floor_sync_log(log);
        if (!floor_serve_flash(flash)) return 1;
        if (ready <= 0) continue;
        if (sources[FLOOR_SIGNALS].revents) return 0;
        if (sources[FLOOR_KEYBOARD].revents) {
            ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
            if (got <= 0) return 0;  // the terminal went away
            if (std::memchr(bytes, 'q', static_cast<std::size_t>(got))) return 0;
        }
        pollfd& line = sources[FLOOR_LINE];
        if (line.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = read(line_fd, bytes, sizeof bytes);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                line.fd = -1;  // the line is gone: the monitor goes on showing what it had
                continue;
            }
            if (got < 0) continue;
            unsigned closed = floor_feed(framer, bytes, static_cast<std::size_t>(got));
            if (closed == 0) continue;
            if (!floor_draw_update(framer)) return 1;
            floor_append_log(log, framer, closed);
            floor_start_flash(flash);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    FloorFlash flash;
    if (argc > 1 && std::strcmp(argv[1], "--flash") == 0) {
        flash.wanted = true;
        --argc, ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: floor_monitor [--flash] LINE [LOG]\n");
        return 2;
    }
    FloorFd signals(floor_signal_fd());
    FloorFd line(floor_open_line(argv[1]));
    if (line.fd < 0) {
        std::fprintf(stderr, "floor_monitor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    FloorFd log_file(open(argc == 3 ? argv[2] : "floor.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (log_file.fd < 0) {
        std::fprintf(stderr, "floor_monitor: the log: %s\n", std::strerror(errno));
        return 1;
    }
    FloorKeyboard keyboard;
    if (!floor_draw_first_screen()) return 1;
    FloorLog log;
    log.fd = log_file.fd;
    int status = floor_run(line.fd, signals.fd, log, flash);
    if (log.unsynced) floor_sync_log(log);
    return status;
}
