// The floor of reading a recording (bench/read_recording.py): a program that
// reads a pcap file record by record and writes one fixed line a record to
// standard output, doing nothing else. What `talvex -n -d FILE.pcap` does
// beyond it (decoding, the table, the log, the line's text) is what the
// benchmark's ratio measures. Plain C and POSIX, nothing of TALVEX's own.
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 18;
constexpr std::uint32_t LONGEST_RECORD = 262144;
// As long as an average -f line line of the mixed channel.
constexpr char LINE[] = "2024-05-04T12:00:00+02:00 IR0BBS   ->N0CALL     I      5 2\n";

char in_buffer[BUFFER_BYTES], out_buffer[BUFFER_BYTES];
unsigned char record[LONGEST_RECORD];

std::uint32_t u32(const unsigned char* at, bool swapped) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return swapped ? __builtin_bswap32(value) : value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pcap_fixed_line_floor FILE.pcap\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer);
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    unsigned char header[24];
    if (std::fread(header, 1, sizeof header, in) != sizeof header) return 1;
    const bool swapped = u32(header, false) != 0xA1B2C3D4 && u32(header, false) != 0xA1B23C4D;
    unsigned char record_header[16];
    while (std::fread(record_header, 1, sizeof record_header, in) == sizeof record_header) {
        const std::uint32_t caplen = u32(record_header + 8, swapped);
        if (caplen > LONGEST_RECORD || std::fread(record, 1, caplen, in) != caplen) return 1;
        std::fwrite(LINE, 1, sizeof LINE - 1, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
