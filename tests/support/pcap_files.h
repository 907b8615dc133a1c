// Hand-made pcap files for the tests: the format's bytes laid out as the
// test says (byte order, time precision, link type), with no library between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvex::testing {

// One record: when it was recorded, and its bytes.
struct Record {
    std::int64_t wall_ms;
    std::string bytes;
};

// How a hand-made pcap file is laid out.
struct PcapLayout {
    int link_type;
    bool big_endian = false;
    bool nanoseconds = false;
};

inline void put_u32(std::string& out, std::uint32_t value, bool big_endian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = big_endian ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

inline void put_u16(std::string& out, std::uint16_t value, bool big_endian) {
    out.push_back(static_cast<char>(big_endian ? value >> 8 : value & 0xFF));
    out.push_back(static_cast<char>(big_endian ? value & 0xFF : value >> 8));
}

// The bytes of a pcap file as the format lays them out.
inline std::string pcap_bytes(const PcapLayout& layout, const std::vector<Record>& records) {
    std::string out;
    put_u32(out, layout.nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4, layout.big_endian);
    put_u16(out, 2, layout.big_endian);
    put_u16(out, 4, layout.big_endian);
    put_u32(out, 0, layout.big_endian);
    put_u32(out, 0, layout.big_endian);
    put_u32(out, 65535, layout.big_endian);
    put_u32(out, static_cast<std::uint32_t>(layout.link_type), layout.big_endian);
    for (const Record& record : records) {
        const std::int64_t fraction = record.wall_ms % 1000 * (layout.nanoseconds ? 1000000 : 1000);
        put_u32(out, static_cast<std::uint32_t>(record.wall_ms / 1000), layout.big_endian);
        put_u32(out, static_cast<std::uint32_t>(fraction), layout.big_endian);
        put_u32(out, static_cast<std::uint32_t>(record.bytes.size()), layout.big_endian);
        put_u32(out, static_cast<std::uint32_t>(record.bytes.size()), layout.big_endian);
        out += record.bytes;
    }
    return out;
}

}  // namespace talvex::testing
