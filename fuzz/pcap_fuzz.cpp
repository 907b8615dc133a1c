// Fuzz target: arbitrary bytes as a pcap recording given to -d, through the
// recording reader: every record libpcap hands over comes back as one KISS
// frame, FEND to FEND, with no FEND inside it, whatever the record held.
//
// The input goes to a file in a private folder (libpcap reads files); its
// first four bytes are made a pcap magic and its link type one of the two
// read, so the fuzzer spends its time in the records, not the header.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pcap/recording.h"

namespace {

using namespace talvex;

std::string input_path;

void remove_input() {
    if (!input_path.empty()) unlink(input_path.c_str());
}

// The file's header as libpcap wants it (little-endian, microseconds), the
// link type by the input's first byte, then the input as the records.
std::string pcap_of(const std::uint8_t* data, std::size_t size) {
    const bool kiss = size > 0 && (data[0] & 1) != 0;
    std::string file("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8);
    file.append(8, '\0');
    file.append("\xFF\xFF\x00\x00", 4);
    file.push_back(static_cast<char>(kiss ? RECORDING_LINK_AX25_KISS : RECORDING_LINK_AX25));
    file.append(3, '\0');
    if (size > 1) file.append(reinterpret_cast<const char*>(data + 1), size - 1);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    input_path = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/talvex-pcap-fuzz-" +
                 std::to_string(getpid()) + ".pcap";
    std::atexit(remove_input);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = pcap_of(data, size);
    std::FILE* out = std::fopen(input_path.c_str(), "wb");
    if (out == nullptr) std::abort();
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    RecordingReader reader;
    std::string error;
    if (!recording_open(reader, input_path, error)) return 0;
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    for (int records = 0; records < 100000 && recording_next(reader, kiss, wall_ms); ++records) {
        if (kiss.size() < 3 || kiss.front() != 0xC0 || kiss.back() != 0xC0) __builtin_trap();
        for (std::size_t i = 1; i + 1 < kiss.size(); ++i)
            if (kiss[i] == 0xC0) __builtin_trap();
    }
    return 0;
}
