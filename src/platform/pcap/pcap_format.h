// The bytes of the pcap and pcapng formats, shared by the recording's writer
// (recording.cpp) and reader (recording_read.cpp); nothing outside this
// folder includes it.
//
// Data model: a pcap file is a 24-byte header (magic, version, snaplen, link
// type) and records of a 16-byte header (seconds, fraction, caplen, length)
// and caplen bytes, in the byte order its magic says. A pcapng file is blocks
// of a type, a total length, a body and the length again; a section header
// block says the byte order of its section.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace talvex::pcap_format {

constexpr std::uint32_t PCAP_MAGIC_MICROSECONDS = 0xA1B2C3D4;
constexpr std::uint32_t PCAP_MAGIC_NANOSECONDS = 0xA1B23C4D;
constexpr std::size_t PCAP_HEADER_BYTES = 24;
constexpr std::size_t RECORD_HEADER_BYTES = 16;
constexpr std::uint16_t PCAP_FORMAT_MAJOR = 2;
constexpr std::uint16_t PCAP_FORMAT_MINOR = 4;
constexpr bool HOST_BIG_ENDIAN = std::endian::native == std::endian::big;

// pcapng: a section header's type reads the same in either byte order; the
// byte-order magic after its length says which one the section uses.
constexpr std::uint8_t PCAPNG_SECTION_BYTES[4] = {0x0A, 0x0D, 0x0D, 0x0A};

// The KISS special bytes (the framing of the serial layer, which this layer
// lies under): a recorded frame can be handed back as a TNC would have sent it.
constexpr std::uint8_t KISS_FEND = 0xC0;
constexpr std::uint8_t KISS_FESC = 0xDB;
constexpr std::uint8_t KISS_TFEND = 0xDC;
constexpr std::uint8_t KISS_TFESC = 0xDD;
constexpr std::uint8_t KISS_DATA_PORT0 = 0x00;

inline std::uint32_t u32_at(const std::uint8_t* at, bool big_endian) {
    const std::uint32_t a = at[0], b = at[1], c = at[2], d = at[3];
    return big_endian ? a << 24 | b << 16 | c << 8 | d : d << 24 | c << 16 | b << 8 | a;
}

inline std::uint16_t u16_at(const std::uint8_t* at, bool big_endian) {
    return static_cast<std::uint16_t>(big_endian ? at[0] << 8 | at[1] : at[1] << 8 | at[0]);
}

inline std::uint64_t u64_at(const std::uint8_t* at, bool big_endian) {
    const std::uint64_t first = u32_at(at, big_endian), second = u32_at(at + 4, big_endian);
    return big_endian ? first << 32 | second : second << 32 | first;
}

inline void put_u32(std::uint8_t* at, std::uint32_t value, bool big_endian) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (big_endian ? 24 - 8 * i : 8 * i));
}

inline void put_u16(std::uint8_t* at, std::uint16_t value, bool big_endian) {
    at[big_endian ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
    at[big_endian ? 1 : 0] = static_cast<std::uint8_t>(value);
}

// The byte order and time precision a pcap file's first four bytes give; false for no pcap.
inline bool pcap_magic(const std::uint8_t* first, bool& big_endian, bool& nanoseconds) {
    for (bool big : {true, false}) {
        const std::uint32_t magic = u32_at(first, big);
        if (magic == PCAP_MAGIC_MICROSECONDS || magic == PCAP_MAGIC_NANOSECONDS) {
            big_endian = big;
            nanoseconds = magic == PCAP_MAGIC_NANOSECONDS;
            return true;
        }
    }
    return false;
}

// The link type of a pcap header (its low 16 bits: the others say FCS lengths).
inline int pcap_link_type(const std::uint8_t* header, bool big_endian) {
    return static_cast<int>(u32_at(header + 20, big_endian) & 0xFFFF);
}

// "N (NAME)", the name as libpcap gives it.
std::string link_type_text(int link_type);

// "<name>: <strerror>".
std::string reason(const std::string& name, int error_number);

}  // namespace talvex::pcap_format
