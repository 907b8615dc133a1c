// Fuzz target: arbitrary bytes as the file a user gives to -w when it already
// exists, which the writer continues or refuses.
// Seeds: capture
//
// What must hold, whatever the file held:
// - a refused file is left byte for byte as it was, and the refusal says why;
// - a continued file keeps its bytes up to the end of its last whole record
//   and loses only the torn record after it (the bytes it says it cut);
// - a frame written then lands after them in the file's own byte order and
//   time precision: the reader reads the whole file back without damage, and
//   its last frame is that frame at that time.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pcap/recording.h"

namespace {

using namespace talvex;

// The frame written after the file's records: a UI frame with both KISS
// special bytes in it, heard at 2024-12-31 23:50:00.123 UTC.
constexpr std::uint8_t FRAME[] = {0x9C, 0x62, 0x98, 0x98, 0x86, 0x60, 0xE0, 0x9C, 0x60, 0x86, 0x82,
                                  0x98, 0x98, 0x61, 0x03, 0xF0, 'h',  'i',  0xC0, 0xDB};
constexpr std::int64_t FRAME_WALL_MS = 1735689000123;
constexpr std::uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD, KISS_DATA = 0x00;
constexpr int MOST_RECORDS = 100000;

// The file as a regular file in memory, named by its path in /proc.
int file_fd = -1;
std::string file_path;

std::vector<std::uint8_t> file_bytes() {
    struct stat status {};
    if (fstat(file_fd, &status) != 0) std::abort();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    if (pread(file_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return bytes;
}

// FRAME as the reader hands it back: FEND, the data command byte, FRAME escaped, FEND.
std::vector<std::uint8_t> frame_as_kiss() {
    std::vector<std::uint8_t> kiss{FEND, KISS_DATA};
    for (std::uint8_t byte : FRAME) {
        if (byte == FEND || byte == FESC) {
            kiss.push_back(FESC);
            kiss.push_back(byte == FEND ? TFEND : TFESC);
        } else {
            kiss.push_back(byte);
        }
    }
    kiss.push_back(FEND);
    return kiss;
}

// The continued file read back whole: no damage, and FRAME at FRAME_WALL_MS last.
void check_read_back() {
    RecordingReader reader;
    std::string error;
    if (!recording_open(reader, file_path, error)) __builtin_trap();
    std::vector<std::uint8_t> kiss, last;
    std::int64_t wall_ms = 0, last_ms = -1;
    for (int records = 0; records < MOST_RECORDS && recording_next(reader, kiss, wall_ms); ++records) {
        last = kiss;
        last_ms = wall_ms;
    }
    if (!recording_read_error(reader).empty()) __builtin_trap();
    if (last != frame_as_kiss() || last_ms != FRAME_WALL_MS) __builtin_trap();
}

void check_continued(const RecordingWriter& writer, const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> kept = file_bytes();
    if (size != 0) {
        const auto whole = static_cast<std::size_t>(writer.whole_size);
        if (writer.whole_size < 24 || whole > size || writer.cut_bytes != static_cast<long>(size - whole))
            __builtin_trap();
        if (kept.size() != whole || std::memcmp(kept.data(), data, whole) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file_fd = memfd_create("talvex-continue-fuzz", MFD_CLOEXEC);
    if (file_fd < 0) std::abort();
    file_path = "/proc/self/fd/" + std::to_string(file_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(file_fd, 0) != 0 || pwrite(file_fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    RecordingWriter writer;
    std::string error;
    if (!recording_create(writer, file_path, error)) {
        if (error.rfind(file_path + ": ", 0) != 0) __builtin_trap();  // the refusal names the file and why
        const std::vector<std::uint8_t> left = file_bytes();
        if (left.size() != size || (size != 0 && std::memcmp(left.data(), data, size) != 0)) __builtin_trap();
        return 0;
    }
    check_continued(writer, data, size);
    if (!recording_write(writer, FRAME, sizeof FRAME, FRAME_WALL_MS) || !writer.write_error.empty()) __builtin_trap();
    recording_close(writer);
    check_read_back();
    return 0;
}
