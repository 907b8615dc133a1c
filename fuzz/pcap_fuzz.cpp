// Fuzz target: arbitrary bytes as a whole recording given to -d, read by the
// recording reader two ways: as a file, and as a pipe whose bytes come a few
// at a time (what `cat x.pcap |` gives a busy reader). The bytes given whole
// (the third way) are read by the gzip target.
// Seeds: capture
//
// The input is the file from its first byte: pcap of either byte order and
// resolution, pcapng of any sections, interfaces and blocks, either of them
// gzip-compressed, or anything else, cut short anywhere. What must hold,
// whatever the bytes:
// - every frame handed over lies in the bytes the reader holds, and its KISS
//   form is one whole KISS frame (FEND, each FEND and FESC escaped, FEND);
// - for a file that is not compressed, a frame's bytes are bytes of the file
//   in one piece (for link type 3, after the data command byte the reader
//   puts in front): nothing is read past a record or made up;
// - the two ways give the same frames with the same times and ports, end
//   alike (cleanly, or at damage or a refusal), and pass over the same
//   frames of other interfaces and cut by the capture.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pcap/recording.h"
#include "recording_reading.h"

namespace {

using namespace talvex_fuzz;

// The bytes of the input the line has read before it knows a recording comes.
constexpr std::size_t FIRST_READ_BYTES = 4;
// The sizes of the pieces the pipe is given, in turn.
constexpr std::size_t PIECE_SIZES[] = {1, 7, 64, 3, 300, 17, 2, 1024};

// The input as a regular file kept in memory (no disk between two inputs),
// opened by its name in /proc as the reader opens any path.
int input_fd = -1;
std::string input_path;

Reading read_file(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(input_fd, 0) != 0 || pwrite(input_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    RecordingReader reader;
    std::string error;
    const bool opened = recording_open(reader, input_path, error);
    return read_whole(reader, opened, error, data, size);
}

// Gives the pipe its pieces one at a time, taking every frame whole between
// two; a reader that says it waits is waiting for the next piece.
Reading read_pipe(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
    const std::size_t first = std::min(size, FIRST_READ_BYTES);
    RecordingReader reader;
    std::string error;
    Reading reading;
    if (!recording_open_stream(reader, ends[0], data, first, "pipe", error)) {
        close(ends[1]);
        if (error.empty()) __builtin_trap();
        reading.refused = true;
        return reading;
    }
    for (std::size_t at = first, turn = 0; at < size; ++turn) {
        const std::size_t piece = std::min(PIECE_SIZES[turn % std::size(PIECE_SIZES)], size - at);
        if (write(ends[1], data + at, piece) != static_cast<ssize_t>(piece)) std::abort();
        at += piece;
        while (take_one(reader, reading, data, size)) {
        }
        if (recording_wait_fd(reader) < 0) break;  // ended: what is left is not read
    }
    close(ends[1]);
    while (take_one(reader, reading, data, size)) {
    }
    if (recording_wait_fd(reader) >= 0) __builtin_trap();  // the pipe ended: nothing more to wait for
    finish(reader, reading);
    return reading;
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
    if (!agree(read_pipe(data, size), file)) __builtin_trap();
    return 0;
}
