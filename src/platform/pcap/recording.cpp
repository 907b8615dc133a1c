// pcap recordings: the formats' bytes read and written here, libpcap only
// naming link types.
//
// The written file goes through a stdio stream of our own, opened
// close-on-exec (the shell must not inherit it) and with a buffer larger than
// any record, so a record sits whole in the buffer until the flush sends it,
// and a failure can only come from that flush. Then the unsent bytes are
// dropped and the file is cut back to its last whole record.
//
// Reading never seeks, so a stream reads as a file does; the size of a
// regular file bounds every length it claims before anything is allocated for
// it. A pcapng file is taken block by block: a section header starts the
// interfaces again, an interface description says its link type and the
// resolution of its times, a packet block is a frame of its interface.
#include "platform/pcap/recording.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace talvex {

namespace {

// The KISS special bytes (the framing of the serial layer, which this layer
// lies under): a recorded frame is handed back as a TNC would have sent it.
constexpr std::uint8_t KISS_FEND = 0xC0;
constexpr std::uint8_t KISS_FESC = 0xDB;
constexpr std::uint8_t KISS_TFEND = 0xDC;
constexpr std::uint8_t KISS_TFESC = 0xDD;
constexpr std::uint8_t KISS_DATA_PORT0 = 0x00;

// Larger than the largest record written (its 16-byte header and RECORDING_SNAPLEN bytes).
constexpr std::size_t WRITE_BUFFER_BYTES = 1u << 17;
// A recording is read in large blocks: it is read as fast as it goes without a screen.
constexpr std::size_t READ_BUFFER_BYTES = 1u << 18;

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
constexpr std::uint32_t PCAPNG_BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr std::uint16_t PCAPNG_VERSION_MAJOR = 1;
constexpr std::size_t BLOCK_HEADER_BYTES = 8;   // type and total length
constexpr std::size_t BLOCK_TRAILER_BYTES = 4;  // the total length again
constexpr std::uint16_t OPTION_END = 0;
constexpr std::uint16_t OPTION_IF_TSRESOL = 9;
constexpr std::uint16_t OPTION_IF_TSOFFSET = 14;

// The first four bytes of a pcap file (either byte order, micro- or
// nanosecond times) and of a pcapng file (its section header block's type,
// the same in both byte orders).
constexpr std::uint32_t RECORDING_MAGICS[] = {0xA1B2C3D4, 0xD4C3B2A1, 0xA1B23C4D, 0x4D3CB2A1, 0x0A0D0D0A};

// Said after every reason a file given to -w is not continued.
constexpr const char* NOT_CONTINUED = "; -w aggiunge frame solo a un pcap di tipo 3 (AX.25)";

enum class BlockKind { section, interface, enhanced_packet, simple_packet, obsolete_packet, other };

struct BlockType {
    std::uint32_t type;
    BlockKind kind;
};

// The pcapng blocks that mean something to the channel; any other is passed over.
constexpr BlockType BLOCK_TYPES[] = {
    {0x0A0D0D0A, BlockKind::section},         {0x00000001, BlockKind::interface},
    {0x00000006, BlockKind::enhanced_packet}, {0x00000003, BlockKind::simple_packet},
    {0x00000002, BlockKind::obsolete_packet},
};

// The fixed fields of each kind of block, header and trailer included: a block
// shorter than its kind's is damaged.
constexpr std::size_t SECTION_BLOCK_BYTES = 28;
constexpr std::size_t INTERFACE_BLOCK_BYTES = 20;
constexpr std::size_t PACKET_BLOCK_BYTES = 32;  // enhanced and obsolete: the same places
constexpr std::size_t SIMPLE_PACKET_BLOCK_BYTES = 16;
constexpr std::size_t PACKET_DATA_AT = 28;
constexpr std::size_t SIMPLE_PACKET_DATA_AT = 12;

std::string reason(const std::string& name, int error_number) {
    return name + ": " + std::strerror(error_number);
}

std::uint32_t u32_at(const std::uint8_t* at, bool big_endian) {
    const std::uint32_t a = at[0], b = at[1], c = at[2], d = at[3];
    return big_endian ? a << 24 | b << 16 | c << 8 | d : d << 24 | c << 16 | b << 8 | a;
}

std::uint16_t u16_at(const std::uint8_t* at, bool big_endian) {
    return static_cast<std::uint16_t>(big_endian ? at[0] << 8 | at[1] : at[1] << 8 | at[0]);
}

std::uint64_t u64_at(const std::uint8_t* at, bool big_endian) {
    const std::uint64_t first = u32_at(at, big_endian), second = u32_at(at + 4, big_endian);
    return big_endian ? first << 32 | second : second << 32 | first;
}

void put_u32(std::uint8_t* at, std::uint32_t value, bool big_endian) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (big_endian ? 24 - 8 * i : 8 * i));
}

void put_u16(std::uint8_t* at, std::uint16_t value, bool big_endian) {
    at[big_endian ? 0 : 1] = static_cast<std::uint8_t>(value >> 8);
    at[big_endian ? 1 : 0] = static_cast<std::uint8_t>(value);
}

// The byte order and time precision a pcap file's first four bytes give; false for no pcap.
bool pcap_magic(const std::uint8_t* first, bool& big_endian, bool& nanoseconds) {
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
int pcap_link_type(const std::uint8_t* header, bool big_endian) {
    return static_cast<int>(u32_at(header + 20, big_endian) & 0xFFFF);
}

bool is_ax25(int link_type) {
    return link_type == RECORDING_LINK_AX25 || link_type == RECORDING_LINK_AX25_KISS;
}

std::string link_type_text(int link_type) {
    const char* name = pcap_datalink_val_to_name(link_type);
    return std::to_string(link_type) + " (" + (name != nullptr ? name : "sconosciuto") + ")";
}

std::string not_ax25_text(int link_type) {
    return "il tipo di collegamento " + link_type_text(link_type) +
           " non e' AX.25; talvex legge i tipi 3 (AX.25) e 202 (AX.25 con KISS)";
}

// Writes `byte` at `out` as KISS sends it; returns the place after it.
std::uint8_t* escape_into(std::uint8_t* out, std::uint8_t byte) {
    switch (byte) {
        case KISS_FEND:
            out[0] = KISS_FESC;
            out[1] = KISS_TFEND;
            return out + 2;
        case KISS_FESC:
            out[0] = KISS_FESC;
            out[1] = KISS_TFESC;
            return out + 2;
        default: *out = byte; return out + 1;
    }
}

bool needs_escapes(const std::uint8_t* data, std::size_t length) {
    // An empty record may come with no bytes at all: memchr is not to be given a null pointer.
    return length != 0 &&
           (std::memchr(data, KISS_FEND, length) != nullptr || std::memchr(data, KISS_FESC, length) != nullptr);
}

// FEND, the command byte and the frame, escaped, FEND, into `kiss`; most
// frames hold no special byte and go over whole.
void kiss_frame(std::vector<std::uint8_t>& kiss, std::uint8_t command, const std::uint8_t* data,
                std::size_t length) {
    kiss.resize(2 * length + 4);  // room for every byte escaped
    std::uint8_t* out = kiss.data();
    *out++ = KISS_FEND;
    out = escape_into(out, command);
    if (needs_escapes(data, length)) {
        for (std::size_t i = 0; i < length; ++i) out = escape_into(out, data[i]);
    } else if (length > 0) {
        std::memcpy(out, data, length);
        out += length;
    }
    *out++ = KISS_FEND;
    kiss.resize(static_cast<std::size_t>(out - kiss.data()));
}

// A packet of `link_type` as KISS bytes into `kiss`; false for a 202 packet
// too short to hold its command byte, which nothing a TNC sends looks like.
bool kiss_of_packet(std::vector<std::uint8_t>& kiss, int link_type, const std::uint8_t* data,
                    std::size_t length) {
    if (link_type != RECORDING_LINK_AX25_KISS) {
        kiss_frame(kiss, KISS_DATA_PORT0, data, length);
        return true;
    }
    if (length == 0) return false;
    kiss_frame(kiss, data[0], data + 1, length - 1);
    return true;
}

// ---- writing ----

void encode_file_header(std::uint8_t* out, bool big_endian) {
    put_u32(out, PCAP_MAGIC_MICROSECONDS, big_endian);
    put_u16(out + 4, PCAP_FORMAT_MAJOR, big_endian);
    put_u16(out + 6, PCAP_FORMAT_MINOR, big_endian);
    put_u32(out + 8, 0, big_endian);   // times are UTC
    put_u32(out + 12, 0, big_endian);  // accuracy of the times: not given
    put_u32(out + 16, RECORDING_SNAPLEN, big_endian);
    put_u32(out + 20, RECORDING_LINK_AX25, big_endian);
}

// A record's header in the writer's layout. The seconds are unsigned: they
// run to 2106, and a time before 1970 (a clock not yet set) is written as 1970.
void encode_record_header(std::uint8_t* out, const RecordingWriter& writer, std::int64_t wall_ms,
                          std::uint32_t caplen, std::uint32_t length) {
    const std::int64_t ms = std::max<std::int64_t>(wall_ms, 0);
    const std::uint32_t fraction =
        static_cast<std::uint32_t>(ms % 1000) * (writer.nanoseconds ? 1000000u : 1000u);
    put_u32(out, static_cast<std::uint32_t>(ms / 1000), writer.big_endian);
    put_u32(out + 4, fraction, writer.big_endian);
    put_u32(out + 8, caplen, writer.big_endian);
    put_u32(out + 12, length, writer.big_endian);
}

// A buffer of our own for a file (given none, the stream takes 4 KiB whatever
// size is asked); standard output outlives the writer, so it keeps its own.
void give_write_buffer(RecordingWriter& writer, std::FILE* file) {
    if (file == stdout) {
        std::setvbuf(file, nullptr, _IOFBF, WRITE_BUFFER_BYTES);
        return;
    }
    writer.stream_buffer.reset(new (std::nothrow) char[WRITE_BUFFER_BYTES]);
    if (writer.stream_buffer) std::setvbuf(file, writer.stream_buffer.get(), _IOFBF, WRITE_BUFFER_BYTES);
}

// A file that holds something already is continued; anything else (missing,
// empty, a pipe, a terminal, a device) is written from its header.
bool holds_a_file_to_continue(const std::string& name) {
    struct stat status {};
    if (name == RECORDING_STANDARD_OUTPUT || stat(name.c_str(), &status) != 0) return false;
    return S_ISREG(status.st_mode) && status.st_size > 0;
}

// The header, pushed at once: the file is a valid, empty recording from the
// start, and a file that cannot be written at all is known at once.
bool start_anew(RecordingWriter& writer, std::string& error) {
    std::FILE* file =
        writer.name == RECORDING_STANDARD_OUTPUT ? stdout : std::fopen(writer.name.c_str(), "wbe");
    if (file == nullptr) {
        error = reason(writer.name, errno);
        return false;
    }
    give_write_buffer(writer, file);
    writer.file = file;
    writer.big_endian = HOST_BIG_ENDIAN;
    writer.nanoseconds = false;
    std::uint8_t header[PCAP_HEADER_BYTES];
    encode_file_header(header, writer.big_endian);
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header || std::fflush(file) != 0) {
        error = reason(writer.name, errno);
        recording_close(writer);
        return false;
    }
    writer.whole_size = file == stdout ? -1 : std::ftell(file);
    return true;
}

// Could these be the fields of a record's header? A record header read out of
// step (a length that was damaged) seldom passes.
bool plausible_record(std::uint32_t caplen, std::uint32_t length, std::uint32_t fraction, bool nanoseconds) {
    return caplen <= RECORDING_LONGEST_RECORD && caplen <= length &&
           fraction < (nanoseconds ? 1000000000u : 1000000u);
}

// Walks the records of a pcap of `size` bytes after its header, to the end of
// the last whole one (`whole`): a last record the file ends inside is torn
// and not counted. Why the file cannot be continued, empty when it can.
std::string find_last_whole_record(std::FILE* file, std::uint64_t size, const RecordingWriter& writer,
                                   std::uint64_t& whole) {
    whole = PCAP_HEADER_BYTES;
    for (std::uint64_t number = 1; size - whole >= RECORD_HEADER_BYTES; ++number) {
        std::uint8_t header[RECORD_HEADER_BYTES];
        const std::string where =
            "e' danneggiato al record " + std::to_string(number) + " (byte " + std::to_string(whole) + ")";
        if (std::fread(header, 1, sizeof header, file) != sizeof header) return where;
        const std::uint32_t caplen = u32_at(header + 8, writer.big_endian);
        if (!plausible_record(caplen, u32_at(header + 12, writer.big_endian),
                              u32_at(header + 4, writer.big_endian), writer.nanoseconds))
            return where;
        if (size - whole - RECORD_HEADER_BYTES < caplen) return {};  // torn in its frame
        if (fseeko(file, static_cast<off_t>(caplen), SEEK_CUR) != 0) return where;
        whole += RECORD_HEADER_BYTES + caplen;
    }
    return {};
}

// Why the file open in `file`, of `size` bytes, cannot be continued by
// `writer` (empty when it can: its layout is then the writer's, `whole` the
// end of its last whole record).
std::string continuation_refusal(std::FILE* file, std::uint64_t size, RecordingWriter& writer,
                                 std::uint64_t& whole) {
    std::uint8_t header[PCAP_HEADER_BYTES];
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    if (got >= 4 && std::memcmp(header, PCAPNG_SECTION_BYTES, 4) == 0) return "e' un file pcapng";
    if (got < 4 || !pcap_magic(header, writer.big_endian, writer.nanoseconds)) return "non e' un file pcap";
    if (got < sizeof header) return "e' un pcap con l'intestazione tagliata";
    const std::uint16_t major = u16_at(header + 4, writer.big_endian),
                        minor = u16_at(header + 6, writer.big_endian);
    if (major != PCAP_FORMAT_MAJOR || minor != PCAP_FORMAT_MINOR)
        return "e' un pcap della versione " + std::to_string(major) + "." + std::to_string(minor) +
               " del formato";
    const int link_type = pcap_link_type(header, writer.big_endian);
    if (link_type != RECORDING_LINK_AX25) return "e' un pcap di tipo " + link_type_text(link_type);
    const std::uint32_t snaplen = u32_at(header + 16, writer.big_endian);
    if (snaplen < RECORDING_SNAPLEN)
        return "e' un pcap che tiene al piu' " + std::to_string(snaplen) + " byte per frame";
    return find_last_whole_record(file, size, writer, whole);
}

// Goes on with the AX.25 pcap at the writer's name, after its last whole
// record; a torn one is cut off first. Anything else is left as it was.
bool continue_file(RecordingWriter& writer, std::string& error) {
    std::FILE* file = std::fopen(writer.name.c_str(), "r+be");
    if (file == nullptr) {
        error = reason(writer.name, errno);
        return false;
    }
    give_write_buffer(writer, file);
    writer.file = file;
    struct stat status {};
    std::uint64_t whole = 0;
    if (fstat(fileno(file), &status) != 0) {
        error = reason(writer.name, errno);
        recording_close(writer);
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::string refusal = continuation_refusal(file, size, writer, whole);
    if (!refusal.empty()) {
        error = writer.name + ": " + refusal + NOT_CONTINUED;
        recording_close(writer);
        return false;
    }
    if ((whole < size && ftruncate(fileno(file), static_cast<off_t>(whole)) != 0) ||
        fseeko(file, static_cast<off_t>(whole), SEEK_SET) != 0) {
        error = reason(writer.name, errno);
        recording_close(writer);
        return false;
    }
    writer.cut_bytes = static_cast<long>(size - whole);
    writer.whole_size = static_cast<long>(whole);
    return true;
}

// The unsent bytes are dropped and the file cut back to its last whole record,
// so the next record follows a whole one. A pipe cannot be cut: what reached
// it stays.
void cut_back(RecordingWriter& writer) {
    __fpurge(writer.file);
    std::clearerr(writer.file);
    if (writer.whole_size < 0) return;
    if (ftruncate(fileno(writer.file), writer.whole_size) != 0) return;  // a device: nothing to cut
    std::fseek(writer.file, writer.whole_size, SEEK_SET);
}

// ---- reading ----

// Ends the reading with "impossibile leggere <path>: <why>"; false, for the caller to return.
bool reading_fails(RecordingReader& reader, const std::string& why) {
    reader.read_error = "impossibile leggere " + reader.path + ": " + why;
    reader.ended = true;
    return false;
}

// Ends the reading at the damaged record or block in hand, which began at byte `at`.
bool damaged(RecordingReader& reader, std::uint64_t at, const std::string& what) {
    const char* unit = nullptr;
    switch (reader.format) {
        case RecordingFormat::pcap: unit = "il record "; break;
        case RecordingFormat::pcapng: unit = "il blocco "; break;
    }
    return reading_fails(
        reader, unit + std::to_string(reader.number) + ", al byte " + std::to_string(at) + ", " + what);
}

// The file ended (or could not be read) `got` bytes into the record or block
// at `at`, of which `whole` says how long it is.
bool cut_short(RecordingReader& reader, std::uint64_t at, std::uint64_t got, const std::string& whole) {
    if (std::ferror(reader.file))
        return reading_fails(reader, reason("errore di lettura", errno != 0 ? errno : EIO));
    return damaged(reader, at, "e' tagliato: il file finisce dopo " + std::to_string(got) + whole);
}

std::string of_its_bytes(std::uint64_t length) { return " dei suoi " + std::to_string(length) + " byte"; }
std::string of_its_header(std::size_t length) {
    return " dei " + std::to_string(length) + " byte della sua intestazione";
}

std::size_t read_bytes(RecordingReader& reader, std::uint8_t* out, std::size_t count) {
    const std::size_t got = std::fread(out, 1, count, reader.file);
    reader.offset += got;
    return got;
}

// Does the file, of known size, end before `length` bytes from `at`?
bool ends_before(const RecordingReader& reader, std::uint64_t at, std::uint64_t length) {
    return reader.file_size != UINT64_MAX && (at > reader.file_size || reader.file_size - at < length);
}

// Reads `length` bytes of the record or block begun at `at` into reader.block
// after the `kept` bytes already there; false, damaged, when the file ends first.
bool read_rest(RecordingReader& reader, std::uint64_t at, std::size_t kept, std::uint64_t length) {
    if (ends_before(reader, at, length))
        return cut_short(reader, at, reader.file_size - at, of_its_bytes(length));
    reader.block.resize(static_cast<std::size_t>(length));
    const std::size_t want = static_cast<std::size_t>(length) - kept;
    const std::size_t got = read_bytes(reader, reader.block.data() + kept, want);
    if (got < want) return cut_short(reader, at, kept + got, of_its_bytes(length));
    return true;
}

// The next pcap record into reader.block, its header into `header`; false
// at the end of the file (no error) or at a damaged record.
bool read_pcap_record(RecordingReader& reader, std::uint8_t* header) {
    const std::uint64_t at = reader.offset;
    const std::size_t got = read_bytes(reader, header, RECORD_HEADER_BYTES);
    if (got == 0 && !std::ferror(reader.file)) return false;
    ++reader.number;
    if (got < RECORD_HEADER_BYTES) return cut_short(reader, at, got, of_its_header(RECORD_HEADER_BYTES));
    const std::uint32_t caplen = u32_at(header + 8, reader.big_endian);
    if (caplen > RECORDING_LONGEST_RECORD)
        return damaged(reader, at,
                       "dichiara " + std::to_string(caplen) + " byte, piu' di " +
                           std::to_string(RECORDING_LONGEST_RECORD));
    if (ends_before(reader, at, RECORD_HEADER_BYTES + std::uint64_t(caplen)))
        return cut_short(reader, at, reader.file_size - at,
                         of_its_bytes(RECORD_HEADER_BYTES + std::uint64_t(caplen)));
    reader.block.resize(caplen);
    const std::size_t frame = read_bytes(reader, reader.block.data(), caplen);
    if (frame < caplen)
        return cut_short(reader, at, RECORD_HEADER_BYTES + frame,
                         of_its_bytes(RECORD_HEADER_BYTES + std::uint64_t(caplen)));
    return true;
}

bool next_pcap_frame(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms) {
    for (;;) {
        std::uint8_t header[RECORD_HEADER_BYTES];
        if (!read_pcap_record(reader, header)) return false;
        const std::uint32_t fraction = u32_at(header + 4, reader.big_endian);
        wall_ms = std::int64_t(u32_at(header, reader.big_endian)) * 1000 +
                  fraction / (reader.nanoseconds ? 1000000 : 1000);
        if (kiss_of_packet(kiss, reader.link_type, reader.block.data(), reader.block.size())) return true;
    }
}

BlockKind block_kind(std::uint32_t type) {
    for (const BlockType& known : BLOCK_TYPES)
        if (known.type == type) return known.kind;
    return BlockKind::other;
}

// A section header's byte-order magic (bytes 8 to 11) sets the byte order the
// section is read in; false, damaged, when it is neither.
bool take_byte_order(RecordingReader& reader, std::uint64_t at, const std::uint8_t* magic) {
    for (bool big : {true, false}) {
        if (u32_at(magic, big) == PCAPNG_BYTE_ORDER_MAGIC) {
            reader.big_endian = big;
            return true;
        }
    }
    return damaged(reader, at, "non ha il segno dell'ordine dei byte di una sezione pcapng");
}

// The next pcapng block, whole, into reader.block; false at the end of the
// file (no error) or at a damaged block. A block's length is checked against
// the bounds and the file before its bytes are read.
bool read_block(RecordingReader& reader) {
    const std::uint64_t at = reader.offset;
    std::uint8_t head[BLOCK_HEADER_BYTES + 4];
    std::size_t kept = read_bytes(reader, head, BLOCK_HEADER_BYTES);
    if (kept == 0 && !std::ferror(reader.file)) return false;
    ++reader.number;
    if (kept < BLOCK_HEADER_BYTES) return cut_short(reader, at, kept, of_its_header(BLOCK_HEADER_BYTES));
    if (std::memcmp(head, PCAPNG_SECTION_BYTES, 4) == 0) {
        const std::size_t got = read_bytes(reader, head + kept, 4);
        if (got < 4) return cut_short(reader, at, kept + got, of_its_header(kept + 4));
        kept += 4;
        if (!take_byte_order(reader, at, head + BLOCK_HEADER_BYTES)) return false;
    }
    const std::uint32_t length = u32_at(head + 4, reader.big_endian);
    if (length < BLOCK_HEADER_BYTES + BLOCK_TRAILER_BYTES || length % 4 != 0 || length < kept)
        return damaged(reader, at, "ha una lunghezza non valida (" + std::to_string(length) + " byte)");
    if (length > RECORDING_LONGEST_BLOCK)
        return damaged(reader, at,
                       "dichiara " + std::to_string(length) + " byte, piu' di " +
                           std::to_string(RECORDING_LONGEST_BLOCK));
    reader.block.resize(kept);
    std::memcpy(reader.block.data(), head, kept);
    if (!read_rest(reader, at, kept, length)) return false;
    const std::uint32_t trailer =
        u32_at(reader.block.data() + length - BLOCK_TRAILER_BYTES, reader.big_endian);
    if (trailer != length)
        return damaged(reader, at,
                       "ha la lunghezza " + std::to_string(length) + " in testa e " +
                           std::to_string(trailer) + " in coda");
    return true;
}

// The block in hand began at this byte (it is read whole).
std::uint64_t block_start(const RecordingReader& reader) { return reader.offset - reader.block.size(); }

bool too_short_for_its_kind(RecordingReader& reader) {
    return damaged(
        reader, block_start(reader),
        "e' troppo corto per un blocco del suo tipo (" + std::to_string(reader.block.size()) + " byte)");
}

// A section header: a version we read, and the interfaces numbered anew.
bool take_section(RecordingReader& reader) {
    const std::uint8_t* block = reader.block.data();
    if (reader.block.size() < SECTION_BLOCK_BYTES) return too_short_for_its_kind(reader);
    const std::uint16_t major = u16_at(block + 12, reader.big_endian),
                        minor = u16_at(block + 14, reader.big_endian);
    if (major != PCAPNG_VERSION_MAJOR)
        return damaged(reader, block_start(reader),
                       "e' di una versione sconosciuta di pcapng (" + std::to_string(major) + "." +
                           std::to_string(minor) + ")");
    reader.interfaces.clear();
    return true;
}

// if_tsresol: 10^-n seconds, or 2^-n with the top bit set; false for a
// resolution too fine to count in 64 bits.
bool units_per_second(std::uint8_t resolution, std::uint64_t& units) {
    const unsigned exponent = resolution & 0x7F;
    if (resolution & 0x80) {
        if (exponent > 63) return false;
        units = std::uint64_t(1) << exponent;
        return true;
    }
    if (exponent > 19) return false;
    units = 1;
    for (unsigned i = 0; i < exponent; ++i) units *= 10;
    return true;
}

// The options of an interface description that say how its times are counted.
bool take_interface_options(RecordingReader& reader, RecordingInterface& interface) {
    const std::uint8_t* block = reader.block.data();
    const std::size_t end = reader.block.size() - BLOCK_TRAILER_BYTES;
    for (std::size_t at = 16; at + 4 <= end;) {
        const std::uint16_t code = u16_at(block + at, reader.big_endian);
        const std::uint16_t length = u16_at(block + at + 2, reader.big_endian);
        if (code == OPTION_END) return true;
        if (length > end - at - 4)
            return damaged(reader, block_start(reader), "ha un'opzione che va oltre la sua fine");
        const std::uint8_t* value = block + at + 4;
        if (code == OPTION_IF_TSRESOL && length >= 1 &&
            !units_per_second(value[0], interface.units_per_second))
            return damaged(reader, block_start(reader), "ha una risoluzione dei tempi che non puo' essere");
        if (code == OPTION_IF_TSOFFSET && length >= 8)
            interface.offset_seconds = static_cast<std::int64_t>(u64_at(value, reader.big_endian));
        at += 4 + (std::size_t(length) + 3) / 4 * 4;
    }
    return true;
}

// An interface description: one more interface of the section, counted
// skipped when talvex does not read its link type.
bool take_interface(RecordingReader& reader) {
    if (reader.block.size() < INTERFACE_BLOCK_BYTES) return too_short_for_its_kind(reader);
    RecordingInterface interface;
    interface.link_type = u16_at(reader.block.data() + 8, reader.big_endian);
    interface.snaplen = u32_at(reader.block.data() + 12, reader.big_endian);
    if (!take_interface_options(reader, interface)) return false;
    if (!is_ax25(interface.link_type))
        ++reader.skipped_interfaces;
    else if (reader.link_type == 0)
        reader.link_type = interface.link_type;
    reader.interfaces.push_back(interface);
    return true;
}

// A packet of the block in hand: its interface, its bytes and its time.
struct Packet {
    std::uint32_t interface = 0;
    std::size_t data_at = 0;
    std::size_t length = 0;
    bool timed = false;
    std::uint64_t time = 0;  // in its interface's units
};

bool declared_interface(RecordingReader& reader, const Packet& packet) {
    if (packet.interface < reader.interfaces.size()) return true;
    return damaged(
        reader, block_start(reader),
        "e' dell'interfaccia " + std::to_string(packet.interface) + ", che la sezione non dichiara");
}

// An enhanced packet block, or the obsolete packet block that has the same
// places but a 16-bit interface number.
bool take_packet_block(RecordingReader& reader, bool wide_interface, Packet& packet) {
    const std::uint8_t* block = reader.block.data();
    const std::size_t size = reader.block.size();
    if (size < PACKET_BLOCK_BYTES) return too_short_for_its_kind(reader);
    packet.interface =
        wide_interface ? u32_at(block + 8, reader.big_endian) : u16_at(block + 8, reader.big_endian);
    packet.timed = true;
    packet.time =
        std::uint64_t(u32_at(block + 12, reader.big_endian)) << 32 | u32_at(block + 16, reader.big_endian);
    const std::uint32_t caplen = u32_at(block + 20, reader.big_endian);
    if (caplen > size - PACKET_BLOCK_BYTES)
        return damaged(reader, block_start(reader),
                       "dichiara " + std::to_string(caplen) + " byte di dati, piu' di quanti ne tiene");
    packet.data_at = PACKET_DATA_AT;
    packet.length = caplen;
    return declared_interface(reader, packet);
}

// A simple packet block: interface 0, no time, the packet cut to its
// interface's snapshot length.
bool take_simple_packet_block(RecordingReader& reader, Packet& packet) {
    const std::size_t size = reader.block.size();
    if (size < SIMPLE_PACKET_BLOCK_BYTES) return too_short_for_its_kind(reader);
    packet.interface = 0;
    if (!declared_interface(reader, packet)) return false;
    const std::uint32_t snaplen = reader.interfaces[0].snaplen;
    std::size_t length = std::min<std::size_t>(u32_at(reader.block.data() + 8, reader.big_endian),
                                               size - SIMPLE_PACKET_BLOCK_BYTES);
    if (snaplen != 0) length = std::min<std::size_t>(length, snaplen);
    packet.data_at = SIMPLE_PACKET_DATA_AT;
    packet.length = length;
    return true;
}

// A packet's time in ms since 1970, in its interface's units and offset.
std::int64_t packet_wall_ms(const RecordingInterface& interface, std::uint64_t time) {
    const unsigned __int128 ms = static_cast<unsigned __int128>(time) * 1000 / interface.units_per_second;
    const __int128 wall = static_cast<__int128>(ms) + static_cast<__int128>(interface.offset_seconds) * 1000;
    const __int128 longest = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp<__int128>(wall, -longest, longest));
}

// Takes the block in hand: sections and interfaces are noted; a packet of an
// AX.25 interface goes into `kiss` (true in `frame`). False at damage.
bool take_block(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms,
                bool& frame) {
    frame = false;
    Packet packet;
    switch (block_kind(u32_at(reader.block.data(), reader.big_endian))) {
        case BlockKind::section: return take_section(reader);
        case BlockKind::interface: return take_interface(reader);
        case BlockKind::enhanced_packet:
            if (!take_packet_block(reader, true, packet)) return false;
            break;
        case BlockKind::obsolete_packet:
            if (!take_packet_block(reader, false, packet)) return false;
            break;
        case BlockKind::simple_packet:
            if (!take_simple_packet_block(reader, packet)) return false;
            break;
        case BlockKind::other: return true;  // statistics, names, comments: nothing of the channel
    }
    const RecordingInterface& interface = reader.interfaces[packet.interface];
    if (!is_ax25(interface.link_type)) {
        ++reader.skipped_frames;
        return true;
    }
    if (packet.timed) reader.last_wall_ms = packet_wall_ms(interface, packet.time);
    wall_ms = reader.last_wall_ms;
    frame = kiss_of_packet(kiss, interface.link_type, reader.block.data() + packet.data_at, packet.length);
    return true;
}

bool next_pcapng_frame(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms) {
    for (;;) {
        if (!reader.block_pending && !read_block(reader)) return false;
        reader.block_pending = false;
        bool frame = false;
        if (!take_block(reader, kiss, wall_ms, frame)) return false;
        if (frame) return true;
    }
}

// A pcap file's header: its layout, a version and a link type we read.
bool open_pcap(RecordingReader& reader) {
    std::uint8_t header[PCAP_HEADER_BYTES];
    if (read_bytes(reader, header, sizeof header) < sizeof header)
        return reading_fails(reader, "l'intestazione del file pcap e' tagliata");
    if (!pcap_magic(header, reader.big_endian, reader.nanoseconds))
        return reading_fails(reader, "non e' un file pcap o pcapng");
    const std::uint16_t major = u16_at(header + 4, reader.big_endian);
    if (major != PCAP_FORMAT_MAJOR)
        return reading_fails(reader, "la versione " + std::to_string(major) + "." +
                                         std::to_string(u16_at(header + 6, reader.big_endian)) +
                                         " del formato pcap e' sconosciuta");
    reader.format = RecordingFormat::pcap;
    reader.link_type = pcap_link_type(header, reader.big_endian);
    if (!is_ax25(reader.link_type)) return reading_fails(reader, not_ax25_text(reader.link_type));
    return true;
}

// A pcapng file's first section header and the interfaces described before
// its first other block (that block is kept for recording_next); refused
// when those interfaces are all of other link types.
bool open_pcapng(RecordingReader& reader) {
    reader.format = RecordingFormat::pcapng;
    if (!read_block(reader))
        return reader.read_error.empty() ? reading_fails(reader, "il file pcapng e' vuoto") : false;
    if (block_kind(u32_at(reader.block.data(), reader.big_endian)) != BlockKind::section)
        return reading_fails(reader, "non comincia con una sezione pcapng");
    if (!take_section(reader)) return false;
    while (read_block(reader)) {
        if (block_kind(u32_at(reader.block.data(), reader.big_endian)) != BlockKind::interface) {
            reader.block_pending = true;
            break;
        }
        if (!take_interface(reader)) return false;
    }
    if (!reader.read_error.empty()) return false;
    if (!reader.interfaces.empty() && reader.link_type == 0)
        return reading_fails(reader, not_ax25_text(reader.interfaces.front().link_type));
    return true;
}

// Which format the stream holds, by its first byte (only a pcapng section
// begins with 0x0A), put back for the reading proper.
bool holds_pcapng(std::FILE* file) {
    const int first = std::getc(file);
    if (first == EOF) return false;
    std::ungetc(first, file);
    return first == PCAPNG_SECTION_BYTES[0];
}

void reset_reading(RecordingReader& reader, const std::string& path) {
    reader.path = path;
    reader.link_type = 0;
    reader.big_endian = reader.nanoseconds = false;
    reader.file_size = UINT64_MAX;
    reader.offset = reader.number = 0;
    reader.interfaces.clear();
    reader.block.clear();
    reader.block_pending = reader.ended = false;
    reader.last_wall_ms = 0;
    reader.skipped_frames = reader.skipped_interfaces = 0;
    reader.read_error.clear();
}

}  // namespace

RecordingWriter::~RecordingWriter() { recording_close(*this); }

bool recording_create(RecordingWriter& writer, const std::string& name, std::string& error) {
    recording_close(writer);
    writer.name = name;
    writer.write_error.clear();
    writer.whole_size = -1;
    writer.cut_bytes = 0;
    return holds_a_file_to_continue(name) ? continue_file(writer, error) : start_anew(writer, error);
}

bool recording_write(RecordingWriter& writer, const std::uint8_t* frame, std::size_t length,
                     std::int64_t wall_ms) {
    if (writer.file == nullptr) return false;
    const auto caplen = static_cast<std::uint32_t>(std::min<std::size_t>(length, RECORDING_SNAPLEN));
    std::uint8_t header[RECORD_HEADER_BYTES];
    encode_record_header(header, writer, wall_ms, caplen, static_cast<std::uint32_t>(length));
    const bool sent = std::fwrite(header, 1, sizeof header, writer.file) == sizeof header &&
                      (caplen == 0 || std::fwrite(frame, 1, caplen, writer.file) == caplen) &&
                      std::fflush(writer.file) == 0;
    if (sent) {
        if (writer.whole_size >= 0) writer.whole_size += static_cast<long>(RECORD_HEADER_BYTES + caplen);
        writer.write_error.clear();
        return true;
    }
    writer.write_error = reason(writer.name, errno);
    cut_back(writer);
    return false;
}

void recording_close(RecordingWriter& writer) {
    if (writer.file != nullptr) {
        if (writer.file == stdout)
            std::fflush(writer.file);  // standard output is the program's: it stays open
        else
            std::fclose(writer.file);
        writer.file = nullptr;
    }
    writer.stream_buffer.reset();  // the stream that used it is closed
}

bool recording_would_overwrite(const std::string& name, const std::string& other) {
    struct stat written {
    }, kept{};
    if (name == RECORDING_STANDARD_OUTPUT || stat(name.c_str(), &written) != 0 ||
        stat(other.c_str(), &kept) != 0)
        return false;
    return written.st_dev == kept.st_dev && written.st_ino == kept.st_ino;
}

bool recording_onto_terminal(const std::string& name) {
    if (name == RECORDING_STANDARD_OUTPUT) return isatty(STDOUT_FILENO) == 1;
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const int fd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

bool recording_is_standard_output(const std::string& name) {
    if (name == RECORDING_STANDARD_OUTPUT) return true;
    struct stat written {
    }, output{};
    if (stat(name.c_str(), &written) != 0 || fstat(STDOUT_FILENO, &output) != 0) return false;
    return written.st_dev == output.st_dev && written.st_ino == output.st_ino;
}

bool recording_recognised(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return false;
    std::uint8_t first[4];
    const std::size_t read = std::fread(first, 1, sizeof first, file);
    std::fclose(file);
    return recording_magic(first, read);
}

RecordingReader::~RecordingReader() { recording_close(*this); }

namespace {

// A stream read through stdio: the bytes read already first, then the
// descriptor's, waiting for them (it is non-blocking); its end, a failure, or
// an interruption by a signal are all the end of the stream.
struct StreamSource {
    int fd;
    std::vector<std::uint8_t> first;
    std::size_t first_taken = 0;
};

ssize_t stream_read(void* cookie, char* into, std::size_t size) {
    auto* source = static_cast<StreamSource*>(cookie);
    if (source->first_taken < source->first.size()) {
        const std::size_t n = std::min(size, source->first.size() - source->first_taken);
        std::memcpy(into, source->first.data() + source->first_taken, n);
        source->first_taken += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const ssize_t got = read(source->fd, into, size);
        if (got >= 0) return got;
        if (errno != EAGAIN) return 0;
        pollfd ready{source->fd, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0) return 0;  // a signal: the program is to end
    }
}

int stream_close(void* cookie) {
    auto* source = static_cast<StreamSource*>(cookie);
    close(source->fd);
    delete source;
    return 0;
}

// Opens the reading over `file`, already opened, of the recording `path`.
bool open_reading(RecordingReader& reader, std::FILE* file, std::string& error) {
    // A buffer of our own: given none, the stream takes a block of the file's
    // size (4 KiB) whatever size is asked, and reads the file a block at a time.
    reader.stream_buffer.reset(new (std::nothrow) char[READ_BUFFER_BYTES]);
    if (reader.stream_buffer) std::setvbuf(file, reader.stream_buffer.get(), _IOFBF, READ_BUFFER_BYTES);
    reader.file = file;
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
        reader.file_size = static_cast<std::uint64_t>(status.st_size);
    const bool opened = holds_pcapng(file) ? open_pcapng(reader) : open_pcap(reader);
    if (opened) return true;
    error = reader.read_error;
    recording_close(reader);
    return false;
}

}  // namespace

// The magics are listed in both byte orders: one reading of the bytes tells.
bool recording_magic(const std::uint8_t* bytes, std::size_t count) {
    if (count < 4) return false;
    const std::uint32_t magic = u32_at(bytes, true);
    for (std::uint32_t known : RECORDING_MAGICS)
        if (magic == known) return true;
    return false;
}

bool recording_open_stream(RecordingReader& reader, int fd, const std::uint8_t* first, std::size_t count,
                           const std::string& name, std::string& error) {
    recording_close(reader);
    reset_reading(reader, name);
    auto* source = new StreamSource{fd, std::vector<std::uint8_t>(first, first + count)};
    std::FILE* file = fopencookie(source, "rb", cookie_io_functions_t{stream_read, nullptr, nullptr, stream_close});
    if (file == nullptr) {
        delete source;
        error = "impossibile leggere " + reason(name, errno);
        return false;
    }
    return open_reading(reader, file, error);
}

bool recording_open(RecordingReader& reader, const std::string& path, std::string& error) {
    recording_close(reader);
    reset_reading(reader, path);
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = "impossibile leggere " + reason(path, errno);
        return false;
    }
    return open_reading(reader, file, error);
}

bool recording_next(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms) {
    if (reader.file == nullptr || reader.ended) return false;
    bool frame = false;
    switch (reader.format) {
        case RecordingFormat::pcap: frame = next_pcap_frame(reader, kiss, wall_ms); break;
        case RecordingFormat::pcapng: frame = next_pcapng_frame(reader, kiss, wall_ms); break;
    }
    if (!frame) reader.ended = true;
    return frame;
}

std::string recording_skipped_text(const RecordingReader& reader) {
    if (reader.skipped_interfaces == 0) return {};
    return reader.path + ": saltati " + std::to_string(reader.skipped_frames) + " frame di " +
           std::to_string(reader.skipped_interfaces) +
           (reader.skipped_interfaces == 1 ? " interfaccia" : " interfacce") + " non AX.25";
}

void recording_close(RecordingReader& reader) {
    // What the reading said (its error, what it skipped) stays for the caller
    // until the next opening.
    if (reader.file != nullptr) std::fclose(reader.file);
    reader.file = nullptr;
    reader.stream_buffer.reset();  // the stream that used it is closed
    reader.block.clear();
    reader.block.shrink_to_fit();
}

}  // namespace talvex
