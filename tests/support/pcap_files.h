// Hand-made pcap and pcapng files for the tests: the formats' bytes laid out
// as the test says (byte order, time precision, link types, interfaces,
// sections), with no library between.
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

// One interface of a pcapng section: its link type and its times' resolution
// as the if_tsresol option gives it (6: microseconds, the default; 9:
// nanoseconds; 0x80 | n: 2^-n seconds).
struct PcapngInterface {
    int link_type;
    int tsresol = 6;
};

// One packet of a pcapng section: the interface it was captured on, and the record.
struct PcapngPacket {
    std::uint32_t interface;
    Record record;
};

// A pcapng block of `type` around `body`, padded to 4 bytes, with its length at both ends.
inline std::string pcapng_block(std::uint32_t type, std::string body, bool big_endian = false) {
    while (body.size() % 4 != 0) body.push_back('\0');
    const auto total = static_cast<std::uint32_t>(body.size() + 12);
    std::string out;
    put_u32(out, type, big_endian);
    put_u32(out, total, big_endian);
    out += body;
    put_u32(out, total, big_endian);
    return out;
}

// The time of `wall_ms` in units of the resolution `tsresol`.
inline std::uint64_t pcapng_time(std::int64_t wall_ms, int tsresol) {
    if (tsresol & 0x80)
        return static_cast<std::uint64_t>(wall_ms) * (std::uint64_t(1) << (tsresol & 0x7F)) / 1000;
    std::uint64_t when = static_cast<std::uint64_t>(wall_ms);  // in ms; 10^-n counts 10^(n-3) a ms
    for (int i = 3; i < tsresol; ++i) when *= 10;
    for (int i = tsresol; i < 3; ++i) when /= 10;
    return when;
}

// An enhanced packet block of `packet`, its time in its interface's resolution.
inline std::string pcapng_packet(const PcapngPacket& packet, int tsresol, bool big_endian = false) {
    const std::uint64_t when = pcapng_time(packet.record.wall_ms, tsresol);
    std::string body;
    put_u32(body, packet.interface, big_endian);
    put_u32(body, static_cast<std::uint32_t>(when >> 32), big_endian);
    put_u32(body, static_cast<std::uint32_t>(when), big_endian);
    put_u32(body, static_cast<std::uint32_t>(packet.record.bytes.size()), big_endian);
    put_u32(body, static_cast<std::uint32_t>(packet.record.bytes.size()), big_endian);
    return pcapng_block(6, body + packet.record.bytes, big_endian);
}

// The bytes of one pcapng section: its header, an interface description per
// interface, then the packets; files of several sections are sections joined.
inline std::string pcapng_section(const std::vector<PcapngInterface>& interfaces,
                                  const std::vector<PcapngPacket>& packets, bool big_endian = false) {
    std::string header;
    put_u32(header, 0x1A2B3C4D, big_endian);
    put_u16(header, 1, big_endian);
    put_u16(header, 0, big_endian);
    header.append(8, '\xFF');  // the section's length is not given
    std::string out = pcapng_block(0x0A0D0D0A, header, big_endian);
    for (const PcapngInterface& interface : interfaces) {
        std::string body;
        put_u16(body, static_cast<std::uint16_t>(interface.link_type), big_endian);
        put_u16(body, 0, big_endian);
        put_u32(body, 0, big_endian);  // no snapshot length
        if (interface.tsresol != 6) {
            put_u16(body, 9, big_endian);  // if_tsresol
            put_u16(body, 1, big_endian);
            body += std::string(1, static_cast<char>(interface.tsresol)) + std::string(3, '\0');
        }
        put_u32(body, 0, big_endian);  // opt_endofopt
        out += pcapng_block(1, body, big_endian);
    }
    for (const PcapngPacket& packet : packets)
        out += pcapng_packet(packet, interfaces.at(packet.interface).tsresol, big_endian);
    return out;
}

}  // namespace talvex::testing
