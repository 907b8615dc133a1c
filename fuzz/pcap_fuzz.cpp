// Fuzz target: arbitrary bytes as a whole recording given to -d, read by the
// recording reader twice, as a file and as a pipe (what `cat x.pcap |` gives).
// Seeds: capture
//
// The input is the file from its first byte: pcap of either byte order and
// resolution, pcapng of any sections, interfaces and blocks, or anything else,
// cut short anywhere. What must hold, whatever the bytes:
// - every record handed over is one whole KISS frame: FEND, the bytes with
//   each FEND and FESC escaped, FEND;
// - its bytes, unescaped, are bytes of the file in one piece (for link type 3
//   after the data command byte the reader puts in front): nothing is read
//   past a record or made up;
// - the file and the pipe give the same frames with the same times, and both
//   end cleanly or both at damage (only a regular file's size is known ahead).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pcap/recording.h"

namespace {

using namespace talvex;

constexpr std::uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;
// The bytes of the input given to the stream reader as already read (the
// line reads a stream's first bytes before it knows a recording comes).
constexpr std::size_t FIRST_READ_BYTES = 16;
constexpr int MOST_RECORDS = 100000;

// The input as a regular file kept in memory (no disk between two inputs),
// opened by its name in /proc as the reader opens any path.
int input_fd = -1;
std::string input_path;

struct Reading {
    bool opened = false;
    bool damaged = false;  // ended with a read error
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::int64_t> times;
};

// The bytes between the FENDs of a whole KISS frame, unescaped; traps when
// `kiss` is not one whole, properly escaped frame.
std::vector<std::uint8_t> unescaped(const std::vector<std::uint8_t>& kiss) {
    if (kiss.size() < 3 || kiss.front() != FEND || kiss.back() != FEND) __builtin_trap();
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 1; i + 1 < kiss.size(); ++i) {
        if (kiss[i] == FEND) __builtin_trap();
        if (kiss[i] != FESC) {
            plain.push_back(kiss[i]);
            continue;
        }
        ++i;
        if (i + 1 >= kiss.size() || (kiss[i] != TFEND && kiss[i] != TFESC)) __builtin_trap();
        plain.push_back(kiss[i] == TFEND ? FEND : FESC);
    }
    return plain;
}

bool holds(const std::uint8_t* data, std::size_t size, const std::uint8_t* piece, std::size_t length) {
    return length == 0 || std::search(data, data + size, piece, piece + length) != data + size;
}

// The frame came from the file: its bytes, or (link type 3) those after the command byte 0.
void check_from_file(const std::uint8_t* data, std::size_t size, const std::vector<std::uint8_t>& plain) {
    if (holds(data, size, plain.data(), plain.size())) return;
    if (plain[0] == 0x00 && holds(data, size, plain.data() + 1, plain.size() - 1)) return;
    __builtin_trap();
}

void read_all(RecordingReader& reader, Reading& reading, const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    for (int records = 0; records < MOST_RECORDS && recording_next(reader, kiss, wall_ms); ++records) {
        const std::vector<std::uint8_t> plain = unescaped(kiss);
        check_from_file(data, size, plain);
        reading.frames.push_back(plain);
        reading.times.push_back(wall_ms);
    }
    if (recording_next(reader, kiss, wall_ms) && reading.frames.size() < MOST_RECORDS) __builtin_trap();
    reading.damaged = !recording_read_error(reader).empty();
}

Reading read_file(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(input_fd, 0) != 0 || pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    Reading reading;
    RecordingReader reader;
    std::string error;
    reading.opened = recording_open(reader, input_path, error);
    if (!reading.opened && error.empty()) __builtin_trap();  // a refusal always says why
    if (reading.opened) read_all(reader, reading, data, size);
    return reading;
}

// False when the pipe could not take the whole input at once (it is not read then).
bool read_pipe(const std::uint8_t* data, std::size_t size, Reading& reading) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    const std::size_t first = std::min(size, FIRST_READ_BYTES);
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const ssize_t sent = size > first ? write(ends[1], data + first, size - first) : 0;
    close(ends[1]);
    if (sent != static_cast<ssize_t>(size - first)) {
        close(ends[0]);
        return false;
    }
    RecordingReader reader;
    std::string error;
    reading.opened = recording_open_stream(reader, ends[0], data, first, "pipe", error);
    if (!reading.opened && error.empty()) __builtin_trap();
    if (reading.opened) read_all(reader, reading, data, size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    input_fd = memfd_create("talvex-pcap-fuzz", MFD_CLOEXEC);
    if (input_fd < 0) std::abort();
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Reading file = read_file(data, size);
    Reading pipe;
    if (!read_pipe(data, size, pipe)) return 0;
    if (file.opened != pipe.opened || file.damaged != pipe.damaged || file.frames != pipe.frames ||
        file.times != pipe.times)
        __builtin_trap();
    return 0;
}
