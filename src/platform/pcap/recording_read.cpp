// pcap recordings read: the formats' bytes parsed here, zlib (loaded when
// first needed) inflating a gzip-compressed file, libpcap (loaded as well)
// only naming link types.
//
// The source's bytes (a file's, a stream's as they come, or bytes given
// whole) are gathered in the reader's buffer, inflated on the way when the
// file is gzip'ed; a record or a block is parsed only once it is whole there,
// and then taken. A stream that has no more bytes for now leaves the reader
// where it was, at the start of the record in hand, to go on when more come:
// nothing here ever waits. The buffer holds at most the record in hand and
// one read more, and every length a record claims is bounded before the
// buffer grows for it (and it grows only as its bytes arrive).
//
// A pcapng file is taken block by block: a section header starts the
// interfaces again, an interface description says its link type and the
// resolution of its times, a packet block is a frame of its interface. A
// file is looked at up to its first AX.25 interface when it is opened, so a
// file that holds none is refused at the start; a stream is not waited for,
// and says so at its end.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/host/library_call.h"
#include "platform/pcap/pcap_format.h"
#include "platform/pcap/recording.h"

namespace talvex {

// zlib's state of a gzip-compressed recording, and the compressed bytes in hand.
struct RecordingInflater {
    z_stream zlib{};
    std::vector<std::uint8_t> in;
    std::size_t in_begin = 0, in_end = 0;
    bool source_ended = false;
    bool member_ended = false;  // the gzip member read last is whole; another may follow
};

namespace {

// zlib is loaded the first time a gzip-compressed recording is met, as the
// map's SDL is when its window first opens: a monitor that never reads one
// (a service on its TNC) maps no page of it.
constexpr const char* ZLIB_LIBRARY = "libz.so.1";

struct ZlibCalls {
    void* library = nullptr;
    decltype(&::inflateInit2_) inflate_init2 = nullptr;
    decltype(&::inflate) inflate = nullptr;
    decltype(&::inflateReset) inflate_reset = nullptr;
    decltype(&::inflateEnd) inflate_end = nullptr;
};

ZlibCalls zlib_calls;

// Loads zlib once; false, with the reason in `error`, when it is not
// installed or lacks a call this unit makes.
bool load_zlib(std::string& error) {
    if (zlib_calls.library != nullptr) return true;
    void* library = dlopen(ZLIB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* cause = dlerror();  // names the library and why it could not be loaded
        error = std::string("impossibile caricare zlib: ") + (cause != nullptr ? cause : ZLIB_LIBRARY);
        return false;
    }
    ZlibCalls calls;
    calls.library = library;
    const bool found = find_library_call(library, "inflateInit2_", calls.inflate_init2) &&
                       find_library_call(library, "inflate", calls.inflate) &&
                       find_library_call(library, "inflateReset", calls.inflate_reset) &&
                       find_library_call(library, "inflateEnd", calls.inflate_end);
    if (!found) {
        dlclose(library);
        error = std::string("la libreria ") + ZLIB_LIBRARY + " non ha le funzioni di inflate";
        return false;
    }
    zlib_calls = calls;
    return true;
}

}  // namespace

void RecordingInflaterDelete::operator()(RecordingInflater* inflater) const {
    // An inflater exists only once zlib is loaded; one whose start failed holds no state to end.
    if (zlib_calls.library != nullptr) zlib_calls.inflate_end(&inflater->zlib);
    delete inflater;
}

namespace {

using namespace pcap_format;

// A file is read in large blocks: it is read as fast as it goes without a screen.
constexpr std::size_t READ_BUFFER_BYTES = 1u << 18;
constexpr std::size_t COMPRESSED_BUFFER_BYTES = 1u << 16;
// zlib: a gzip header only (15-bit window, +16).
constexpr int GZIP_WINDOW_BITS = 15 + 16;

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

enum class Compression { gzip, other };

// The compressed formats a recording may come in, by their first bytes.
struct CompressedFormat {
    const char* name;
    Compression compression;
    std::uint8_t magic[6];
    std::size_t magic_bytes;
};

constexpr CompressedFormat COMPRESSED_FORMATS[] = {
    {"gzip", Compression::gzip, {0x1F, 0x8B}, 2},
    {"xz", Compression::other, {0xFD, '7', 'z', 'X', 'Z', 0x00}, 6},
    {"bzip2", Compression::other, {'B', 'Z', 'h'}, 3},
    {"zstd", Compression::other, {0x28, 0xB5, 0x2F, 0xFD}, 4},
    {"lz4", Compression::other, {0x04, 0x22, 0x4D, 0x18}, 4},
};
constexpr std::size_t LONGEST_MAGIC_BYTES = 6;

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

bool is_ax25(int link_type) {
    return link_type == RECORDING_LINK_AX25 || link_type == RECORDING_LINK_AX25_KISS;
}

std::string not_ax25_text(int link_type) {
    return "il tipo di collegamento " + link_type_text(link_type) +
           " non e' AX.25; talvex legge i tipi 3 (AX.25) e 202 (AX.25 con KISS)";
}

const CompressedFormat* compressed_format(const std::uint8_t* bytes, std::size_t count) {
    for (const CompressedFormat& format : COMPRESSED_FORMATS)
        if (count >= format.magic_bytes && std::memcmp(bytes, format.magic, format.magic_bytes) == 0)
            return &format;
    return nullptr;
}

// ---- the source's bytes

// What one read of the source did.
enum class Fill { got, none_now, ended };

// Up to `room` bytes of the source into `into`: the bytes given first, then
// the descriptor's. A failure is the source's end, its reason kept.
Fill read_source(RecordingReader& reader, std::uint8_t* into, std::size_t room, std::size_t& got) {
    if (reader.given_taken < reader.given.size()) {
        got = std::min(room, reader.given.size() - reader.given_taken);
        std::memcpy(into, reader.given.data() + reader.given_taken, got);
        reader.given_taken += got;
        return Fill::got;
    }
    if (reader.fd < 0) return Fill::ended;
    for (;;) {
        const ssize_t count = read(reader.fd, into, room);
        if (count > 0) {
            got = static_cast<std::size_t>(count);
            return Fill::got;
        }
        if (count == 0) return Fill::ended;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Fill::none_now;
        reader.input_error = reason("errore di lettura", errno);
        return Fill::ended;
    }
}

// Compressed bytes for the inflater, when it has used those it had.
Fill refill_compressed(RecordingReader& reader, RecordingInflater& inflater) {
    if (inflater.in_begin < inflater.in_end || inflater.source_ended) return Fill::got;
    std::size_t got = 0;
    switch (read_source(reader, inflater.in.data(), inflater.in.size(), got)) {
        case Fill::got:
            inflater.in_begin = 0;
            inflater.in_end = got;
            return Fill::got;
        case Fill::none_now: return Fill::none_now;
        case Fill::ended: inflater.source_ended = true; return Fill::got;
    }
    return Fill::got;
}

// Up to `room` bytes of the recording, inflated. gzip members joined end to
// end (`cat a.gz b.gz`) are one recording, as gzip itself reads them.
Fill inflate_into(RecordingReader& reader, std::uint8_t* into, std::size_t room, std::size_t& got) {
    RecordingInflater& inflater = *reader.inflater;
    for (;;) {
        if (!reader.input_error.empty()) return Fill::ended;  // the damage, after the bytes before it
        if (refill_compressed(reader, inflater) == Fill::none_now) return Fill::none_now;
        if (inflater.in_begin == inflater.in_end) {
            if (!inflater.member_ended && reader.input_error.empty()) reader.input_error = "il file gzip e' tagliato";
            return Fill::ended;
        }
        if (inflater.member_ended) zlib_calls.inflate_reset(&inflater.zlib);
        inflater.member_ended = false;
        z_stream& zlib = inflater.zlib;
        zlib.next_in = inflater.in.data() + inflater.in_begin;
        zlib.avail_in = static_cast<uInt>(inflater.in_end - inflater.in_begin);
        zlib.next_out = into;
        zlib.avail_out = static_cast<uInt>(room);
        const int status = zlib_calls.inflate(&zlib, Z_NO_FLUSH);
        const bool moved = inflater.in_begin != inflater.in_end - zlib.avail_in;
        inflater.in_begin = inflater.in_end - zlib.avail_in;
        got = room - zlib.avail_out;
        if (status == Z_STREAM_END) inflater.member_ended = true;
        // Given bytes and room, zlib takes or gives some, or the data is damaged.
        const bool stuck = status == Z_BUF_ERROR && !moved && got == 0;
        if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) || stuck) {
            reader.input_error = std::string("i dati gzip sono danneggiati") +
                                 (zlib.msg != nullptr ? std::string(" (") + zlib.msg + ")" : std::string());
            // What zlib gave in the same call is the recording's, as gzip gives it:
            // a wrong check at a member's end damages nothing before it.
            return got > 0 ? Fill::got : Fill::ended;
        }
        if (got > 0) return Fill::got;
    }
}

// The taken bytes give their place to those to come; the buffer grows only
// when what is not taken fills more than half of it.
void make_room(RecordingReader& reader) {
    if (reader.end < reader.plain_size) return;
    if (reader.begin > 0) {
        std::memmove(reader.plain.get(), reader.plain.get() + reader.begin, reader.end - reader.begin);
        reader.end -= reader.begin;
        reader.begin = 0;
        if (reader.end <= reader.plain_size / 2) return;
    }
    const std::size_t size = std::max(READ_BUFFER_BYTES, reader.plain_size * 2);
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[size]);  // default-initialised: not zeroed
    if (reader.end > 0) std::memcpy(grown.get(), reader.plain.get(), reader.end);
    reader.plain = std::move(grown);
    reader.plain_size = size;
}

enum class Have {
    enough,     // the bytes are in hand
    not_yet,    // a stream has not given them yet
    short_end,  // the source ended (or failed) first
};

// Are `count` bytes of the recording in hand from reader.begin? Reads the
// source until they are, it has nothing more for now, or it ends.
Have have(RecordingReader& reader, std::size_t count) {
    while (reader.end - reader.begin < count) {
        if (reader.input_ended) return Have::short_end;
        make_room(reader);
        std::size_t got = 0;
        std::uint8_t* into = reader.plain.get() + reader.end;
        const std::size_t room = reader.plain_size - reader.end;
        const Fill filled = reader.inflater ? inflate_into(reader, into, room, got) : read_source(reader, into, room, got);
        switch (filled) {
            case Fill::got: reader.end += got; break;
            case Fill::none_now: reader.waiting = true; return Have::not_yet;
            case Fill::ended: reader.input_ended = true; break;
        }
    }
    return Have::enough;
}

const std::uint8_t* in_hand(const RecordingReader& reader) { return reader.plain.get() + reader.begin; }
std::size_t held(const RecordingReader& reader) { return reader.end - reader.begin; }

// The record or block in hand, `count` bytes, is taken (its bytes stay where
// they are until the next read).
void take(RecordingReader& reader, std::size_t count) {
    reader.begin += count;
    reader.offset += count;
    ++reader.number;
}

// ---- what a step of the reading gives

enum class Step {
    frame,    // a frame of the channel
    passed,   // a record or block taken that is no frame
    waiting,  // a stream holds no whole record yet
    ended,    // the end, or damage (read_error)
    go_on,    // within a step: what was wanted is in hand or holds (never a step's result)
};

// Ends the reading with "impossibile leggere <path>: <why>".
Step reading_fails(RecordingReader& reader, const std::string& why) {
    reader.read_error = "impossibile leggere " + reader.path + ": " + why;
    return Step::ended;
}

// Ends the reading at the damaged record or block in hand (the one after
// those taken), which began at byte `at`.
Step damaged(RecordingReader& reader, std::uint64_t at, const std::string& what) {
    const char* unit = nullptr;
    switch (reader.format) {
        case RecordingFormat::pcap: unit = "il record "; break;
        case RecordingFormat::pcapng: unit = "il blocco "; break;
    }
    return reading_fails(reader, unit + std::to_string(reader.number + 1) + ", al byte " + std::to_string(at) +
                                     ", " + what);
}

// The source ended (or failed) `got` bytes into the record or block at `at`,
// of which `whole` says how long it is.
Step cut_short(RecordingReader& reader, std::uint64_t at, std::uint64_t got, const std::string& whole) {
    if (!reader.input_error.empty()) return reading_fails(reader, reader.input_error);
    return damaged(reader, at, "e' tagliato: il file finisce dopo " + std::to_string(got) + whole);
}

std::string of_its_bytes(std::uint64_t length) { return " dei suoi " + std::to_string(length) + " byte"; }
std::string of_its_header(std::size_t length) {
    return " dei " + std::to_string(length) + " byte della sua intestazione";
}

// The source ended between two records: the end, unless the source failed
// or nothing in the whole recording was AX.25.
Step clean_end(RecordingReader& reader) {
    if (!reader.input_error.empty()) return reading_fails(reader, reader.input_error);
    if (reader.link_type == 0 && reader.skipped_interfaces > 0)
        return reading_fails(reader, not_ax25_text(reader.first_other_link_type));
    return Step::ended;
}

// What `count` bytes of a record or block are, for saying where it was cut.
enum class Part { header, whole };

// `count` bytes of the record or block at `at` in hand, or why not (the
// reason's text is made only then: this runs for every record).
Step want(RecordingReader& reader, std::uint64_t at, std::size_t count, Part part) {
    switch (have(reader, count)) {
        case Have::enough: return Step::go_on;
        case Have::not_yet: return Step::waiting;
        case Have::short_end: break;
    }
    const std::string whole = part == Part::header ? of_its_header(count) : of_its_bytes(count);
    return cut_short(reader, at, held(reader), whole);
}

// A packet of `link_type` as the frame it holds; passed over for a 202 packet
// too short to hold its command byte, which nothing a TNC sends looks like.
Step frame_of_packet(int link_type, const std::uint8_t* data, std::size_t length, RecordingFrame& frame) {
    if (link_type != RECORDING_LINK_AX25_KISS) {
        frame.command = KISS_DATA_PORT0;
        frame.command_before = false;
        frame.data = data;
        frame.length = length;
        return Step::frame;
    }
    if (length == 0) return Step::passed;
    frame.command = data[0];
    frame.command_before = true;
    frame.data = data + 1;
    frame.length = length - 1;
    return Step::frame;
}

// ---- pcap

// A pcap file's header: its layout, a version and a link type we read.
Step open_pcap(RecordingReader& reader) {
    switch (have(reader, PCAP_HEADER_BYTES)) {
        case Have::enough: break;
        case Have::not_yet: return Step::waiting;
        case Have::short_end:
            if (!reader.input_error.empty()) return reading_fails(reader, reader.input_error);
            return reading_fails(reader, "l'intestazione del file pcap e' tagliata");
    }
    const std::uint8_t* header = in_hand(reader);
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
    reader.begin += PCAP_HEADER_BYTES;
    reader.offset += PCAP_HEADER_BYTES;
    reader.opened = true;
    return Step::passed;
}

// The next pcap record, taken whole: a frame, or a record passed over.
Step next_pcap_record(RecordingReader& reader, RecordingFrame& frame) {
    const std::uint64_t at = reader.offset;
    // Most records are in hand whole already: the source is asked only for those that are not.
    if (held(reader) < RECORD_HEADER_BYTES) {
        if (have(reader, RECORD_HEADER_BYTES) == Have::short_end && held(reader) == 0) return clean_end(reader);
        const Step step = want(reader, at, RECORD_HEADER_BYTES, Part::header);
        if (step != Step::go_on) return step;
    }
    const std::uint32_t caplen = u32_at(in_hand(reader) + 8, reader.big_endian);
    if (caplen > RECORDING_LONGEST_RECORD)
        return damaged(reader, at,
                       "dichiara " + std::to_string(caplen) + " byte, piu' di " +
                           std::to_string(RECORDING_LONGEST_RECORD));
    const std::size_t whole = RECORD_HEADER_BYTES + caplen;
    if (held(reader) < whole) {
        const Step step = want(reader, at, whole, Part::whole);
        if (step != Step::go_on) return step;
    }
    const std::uint8_t* header = in_hand(reader);  // the bytes may have moved
    const std::uint32_t fraction = u32_at(header + 4, reader.big_endian);
    frame.wall_ms = std::int64_t(u32_at(header, reader.big_endian)) * 1000 +
                    fraction / (reader.nanoseconds ? 1000000 : 1000);
    const bool cut = caplen < u32_at(header + 12, reader.big_endian);
    take(reader, whole);
    if (cut) {
        ++reader.cut_frames;
        return Step::passed;
    }
    return frame_of_packet(reader.link_type, header + RECORD_HEADER_BYTES, caplen, frame);
}

// ---- pcapng

BlockKind block_kind(std::uint32_t type) {
    for (const BlockType& known : BLOCK_TYPES)
        if (known.type == type) return known.kind;
    return BlockKind::other;
}

// A block in hand, whole, and where it began.
struct Block {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t at;
};

Step too_short_for_its_kind(RecordingReader& reader, const Block& block) {
    return damaged(reader, block.at,
                   "e' troppo corto per un blocco del suo tipo (" + std::to_string(block.size) + " byte)");
}

// A section header: a version we read, and the interfaces numbered anew.
Step take_section(RecordingReader& reader, const Block& block) {
    if (block.size < SECTION_BLOCK_BYTES) return too_short_for_its_kind(reader, block);
    const std::uint16_t major = u16_at(block.data + 12, reader.big_endian),
                        minor = u16_at(block.data + 14, reader.big_endian);
    if (major != PCAPNG_VERSION_MAJOR)
        return damaged(reader, block.at,
                       "e' di una versione sconosciuta di pcapng (" + std::to_string(major) + "." +
                           std::to_string(minor) + ")");
    reader.interfaces.clear();
    return Step::passed;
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
Step take_interface_options(RecordingReader& reader, const Block& block, RecordingInterface& interface) {
    const std::size_t end = block.size - BLOCK_TRAILER_BYTES;
    for (std::size_t at = 16; at + 4 <= end;) {
        const std::uint16_t code = u16_at(block.data + at, reader.big_endian);
        const std::uint16_t length = u16_at(block.data + at + 2, reader.big_endian);
        if (code == OPTION_END) return Step::passed;
        if (length > end - at - 4) return damaged(reader, block.at, "ha un'opzione che va oltre la sua fine");
        const std::uint8_t* value = block.data + at + 4;
        if (code == OPTION_IF_TSRESOL && length >= 1 && !units_per_second(value[0], interface.units_per_second))
            return damaged(reader, block.at, "ha una risoluzione dei tempi che non puo' essere");
        if (code == OPTION_IF_TSOFFSET && length >= 8)
            interface.offset_seconds = static_cast<std::int64_t>(u64_at(value, reader.big_endian));
        at += 4 + (std::size_t(length) + 3) / 4 * 4;
    }
    return Step::passed;
}

// An interface description: one more interface of the section, counted
// skipped when talvex does not read its link type.
Step take_interface(RecordingReader& reader, const Block& block) {
    if (block.size < INTERFACE_BLOCK_BYTES) return too_short_for_its_kind(reader, block);
    RecordingInterface interface;
    interface.link_type = u16_at(block.data + 8, reader.big_endian);
    interface.snaplen = u32_at(block.data + 12, reader.big_endian);
    if (take_interface_options(reader, block, interface) == Step::ended) return Step::ended;
    if (!is_ax25(interface.link_type)) {
        if (reader.skipped_interfaces++ == 0) reader.first_other_link_type = interface.link_type;
    } else if (reader.link_type == 0) {
        reader.link_type = interface.link_type;
    }
    reader.interfaces.push_back(interface);
    return Step::passed;
}

// A packet of the block in hand: its interface, its bytes, whether the
// capture cut it, and its time.
struct Packet {
    std::uint32_t interface = 0;
    std::size_t data_at = 0;
    std::size_t length = 0;
    bool cut = false;
    bool timed = false;
    std::uint64_t time = 0;  // in its interface's units
};

Step declared_interface(RecordingReader& reader, const Block& block, const Packet& packet) {
    if (packet.interface < reader.interfaces.size()) return Step::go_on;
    return damaged(reader, block.at,
                   "e' dell'interfaccia " + std::to_string(packet.interface) + ", che la sezione non dichiara");
}

// An enhanced packet block, or the obsolete packet block that has the same
// places but a 16-bit interface number.
Step take_packet_block(RecordingReader& reader, const Block& block, bool wide_interface, Packet& packet) {
    if (block.size < PACKET_BLOCK_BYTES) return too_short_for_its_kind(reader, block);
    packet.interface =
        wide_interface ? u32_at(block.data + 8, reader.big_endian) : u16_at(block.data + 8, reader.big_endian);
    packet.timed = true;
    packet.time =
        std::uint64_t(u32_at(block.data + 12, reader.big_endian)) << 32 | u32_at(block.data + 16, reader.big_endian);
    const std::uint32_t caplen = u32_at(block.data + 20, reader.big_endian);
    if (caplen > block.size - PACKET_BLOCK_BYTES)
        return damaged(reader, block.at,
                       "dichiara " + std::to_string(caplen) + " byte di dati, piu' di quanti ne tiene");
    packet.data_at = PACKET_DATA_AT;
    packet.length = caplen;
    packet.cut = caplen < u32_at(block.data + 24, reader.big_endian);
    return declared_interface(reader, block, packet);
}

// A simple packet block: interface 0, no time, the packet cut to its
// interface's snapshot length.
Step take_simple_packet_block(RecordingReader& reader, const Block& block, Packet& packet) {
    if (block.size < SIMPLE_PACKET_BLOCK_BYTES) return too_short_for_its_kind(reader, block);
    packet.interface = 0;
    if (declared_interface(reader, block, packet) == Step::ended) return Step::ended;
    const std::uint32_t snaplen = reader.interfaces[0].snaplen;
    const std::uint32_t original = u32_at(block.data + 8, reader.big_endian);
    std::size_t length = std::min<std::size_t>(original, block.size - SIMPLE_PACKET_BLOCK_BYTES);
    if (snaplen != 0) length = std::min<std::size_t>(length, snaplen);
    packet.data_at = SIMPLE_PACKET_DATA_AT;
    packet.length = length;
    packet.cut = length < original;
    return Step::go_on;
}

// A packet's time in ms since 1970, in its interface's units and offset.
std::int64_t packet_wall_ms(const RecordingInterface& interface, std::uint64_t time) {
    const unsigned __int128 ms = static_cast<unsigned __int128>(time) * 1000 / interface.units_per_second;
    const __int128 wall = static_cast<__int128>(ms) + static_cast<__int128>(interface.offset_seconds) * 1000;
    const __int128 longest = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp<__int128>(wall, -longest, longest));
}

// The packet of a packet block, as a frame when its interface is AX.25 and
// the capture kept it whole.
Step packet_frame(RecordingReader& reader, const Block& block, const Packet& packet, RecordingFrame& frame) {
    const RecordingInterface& interface = reader.interfaces[packet.interface];
    if (!is_ax25(interface.link_type)) {
        ++reader.skipped_frames;
        return Step::passed;
    }
    if (packet.timed) reader.last_wall_ms = packet_wall_ms(interface, packet.time);
    if (packet.cut) {
        ++reader.cut_frames;
        return Step::passed;
    }
    frame.wall_ms = reader.last_wall_ms;
    return frame_of_packet(interface.link_type, block.data + packet.data_at, packet.length, frame);
}

// The block in hand: sections and interfaces are noted; a packet of an AX.25
// interface is a frame.
Step take_block(RecordingReader& reader, const Block& block, RecordingFrame& frame) {
    Packet packet;
    Step step = Step::passed;
    switch (block_kind(u32_at(block.data, reader.big_endian))) {
        case BlockKind::section: return take_section(reader, block);
        case BlockKind::interface: return take_interface(reader, block);
        case BlockKind::enhanced_packet: step = take_packet_block(reader, block, true, packet); break;
        case BlockKind::obsolete_packet: step = take_packet_block(reader, block, false, packet); break;
        case BlockKind::simple_packet: step = take_simple_packet_block(reader, block, packet); break;
        case BlockKind::other: return Step::passed;  // statistics, names, comments: nothing of the channel
    }
    if (step == Step::ended) return step;
    return packet_frame(reader, block, packet, frame);
}

// A section header's byte-order magic (bytes 8 to 11) sets the byte order the
// section is read in; damaged when it is neither.
Step take_byte_order(RecordingReader& reader, std::uint64_t at, const std::uint8_t* magic) {
    for (bool big : {true, false}) {
        if (u32_at(magic, big) == PCAPNG_BYTE_ORDER_MAGIC) {
            reader.big_endian = big;
            return Step::go_on;
        }
    }
    return damaged(reader, at, "non ha il segno dell'ordine dei byte di una sezione pcapng");
}

// The length of the block in hand, its header read (and a section's byte
// order taken); go_on when it is in hand and can be.
Step block_length(RecordingReader& reader, std::uint64_t at, std::uint32_t& length) {
    std::size_t head = BLOCK_HEADER_BYTES;
    Step step = want(reader, at, head, Part::header);
    if (step != Step::go_on) return step;
    const bool section = std::memcmp(in_hand(reader), PCAPNG_SECTION_BYTES, 4) == 0;
    if (reader.number == 0 && !section) return reading_fails(reader, "non comincia con una sezione pcapng");
    if (section) {
        head += 4;
        step = want(reader, at, head, Part::header);
        if (step != Step::go_on) return step;
        if (take_byte_order(reader, at, in_hand(reader) + BLOCK_HEADER_BYTES) == Step::ended) return Step::ended;
    }
    length = u32_at(in_hand(reader) + 4, reader.big_endian);
    if (length < BLOCK_HEADER_BYTES + BLOCK_TRAILER_BYTES || length % 4 != 0 || length < head)
        return damaged(reader, at, "ha una lunghezza non valida (" + std::to_string(length) + " byte)");
    if (length > RECORDING_LONGEST_BLOCK)
        return damaged(reader, at,
                       "dichiara " + std::to_string(length) + " byte, piu' di " +
                           std::to_string(RECORDING_LONGEST_BLOCK));
    return Step::go_on;
}

// The next pcapng block, whole, taken: a frame, or a block passed over. Its
// length is checked against the bounds before its bytes are gathered.
Step next_block(RecordingReader& reader, RecordingFrame& frame) {
    const std::uint64_t at = reader.offset;
    if (have(reader, BLOCK_HEADER_BYTES) == Have::short_end && held(reader) == 0) return clean_end(reader);
    std::uint32_t length = 0;
    Step step = block_length(reader, at, length);
    if (step != Step::go_on) return step;
    step = want(reader, at, length, Part::whole);
    if (step != Step::go_on) return step;
    const Block block{in_hand(reader), length, at};
    const std::uint32_t trailer = u32_at(block.data + length - BLOCK_TRAILER_BYTES, reader.big_endian);
    if (trailer != length)
        return damaged(reader, at,
                       "ha la lunghezza " + std::to_string(length) + " in testa e " + std::to_string(trailer) +
                           " in coda");
    step = take_block(reader, block, frame);
    if (step != Step::ended) take(reader, length);
    return step;
}

// ---- opening

// Which format the recording holds, by its first byte (only a pcapng section
// begins with 0x0A); a pcapng's first block is read as every block is.
Step open_format(RecordingReader& reader) {
    switch (have(reader, 1)) {
        case Have::enough: break;
        case Have::not_yet: return Step::waiting;
        case Have::short_end: return open_pcap(reader);  // says what is missing
    }
    if (reader.plain[reader.begin] != PCAPNG_SECTION_BYTES[0]) return open_pcap(reader);
    reader.format = RecordingFormat::pcapng;
    reader.opened = true;
    return Step::passed;
}

Step next_step(RecordingReader& reader, RecordingFrame& frame) {
    if (!reader.opened) return open_format(reader);
    switch (reader.format) {
        case RecordingFormat::pcap: return next_pcap_record(reader, frame);
        case RecordingFormat::pcapng: return next_block(reader, frame);
    }
    return Step::ended;
}

// The compression the first bytes given say: gzip is inflated, any other refused.
bool take_compression(RecordingReader& reader) {
    const CompressedFormat* format = compressed_format(reader.given.data(), reader.given.size());
    if (format == nullptr) return true;
    switch (format->compression) {
        case Compression::gzip: break;
        case Compression::other:
            reading_fails(reader, std::string("e' compresso con ") + format->name +
                                      "; talvex legge i file pcap e pcapng, anche compressi con gzip");
            return false;
    }
    std::string unloaded;
    if (!load_zlib(unloaded)) {
        reading_fails(reader, "e' compresso con gzip, ma " + unloaded);
        return false;
    }
    reader.inflater.reset(new RecordingInflater);
    reader.inflater->in.resize(COMPRESSED_BUFFER_BYTES);
    const int started = zlib_calls.inflate_init2(&reader.inflater->zlib, GZIP_WINDOW_BITS, ZLIB_VERSION,
                                                 static_cast<int>(sizeof(z_stream)));
    if (started == Z_OK) return true;
    reader.inflater.reset();
    reading_fails(reader, "zlib non puo' cominciare (memoria esaurita)");
    return false;
}

// Reads up to the first AX.25 interface, or while a stream has bytes: what
// comes before it is no frame. False, with read_error, when the reading ended
// with damage or with no AX.25 interface at all.
bool look_at_start(RecordingReader& reader) {
    if (!take_compression(reader)) return false;
    RecordingFrame unused;
    while (reader.link_type == 0) {
        const Step step = next_step(reader, unused);
        if (step == Step::waiting) return true;
        if (step == Step::ended) {
            reader.ended = true;
            return reader.read_error.empty();
        }
    }
    return true;
}

void reset_reading(RecordingReader& reader, const std::string& path, RecordingInput input) {
    recording_close(reader);
    reader.input = input;
    reader.given.clear();
    reader.given_taken = 0;
    reader.input_ended = false;
    reader.input_error.clear();
    reader.begin = reader.end = 0;
    reader.path = path;
    reader.opened = reader.waiting = reader.ended = false;
    reader.format = RecordingFormat::pcap;
    reader.link_type = 0;
    reader.big_endian = reader.nanoseconds = false;
    reader.offset = reader.number = 0;
    reader.interfaces.clear();
    reader.last_wall_ms = 0;
    reader.skipped_frames = reader.skipped_interfaces = reader.cut_frames = 0;
    reader.first_other_link_type = 0;
    reader.read_error.clear();
}

// The opening's end: false, the reason in `error` and the reader closed, when it refused.
bool opened_or_refused(RecordingReader& reader, std::string& error) {
    if (look_at_start(reader)) return true;
    error = reader.read_error;
    recording_close(reader);
    return false;
}

// FEND, the command byte and the frame, escaped, FEND, into `kiss`.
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

}  // namespace

RecordingReader::~RecordingReader() { recording_close(*this); }

// The magics are listed in both byte orders: one reading of the bytes tells.
bool recording_magic(const std::uint8_t* bytes, std::size_t count) {
    if (compressed_format(bytes, count) != nullptr) return true;
    if (count < 4) return false;
    const std::uint32_t magic = u32_at(bytes, true);
    for (std::uint32_t known : RECORDING_MAGICS)
        if (magic == known) return true;
    return false;
}

bool recording_recognised(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::uint8_t first[LONGEST_MAGIC_BYTES];
    const ssize_t got = read(fd, first, sizeof first);
    close(fd);
    return got > 0 && recording_magic(first, static_cast<std::size_t>(got));
}

bool recording_open(RecordingReader& reader, const std::string& path, std::string& error) {
    reset_reading(reader, path, RecordingInput::file);
    reader.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader.fd < 0) {
        error = "impossibile leggere " + reason(path, errno);
        return false;
    }
    // The first bytes say the compression: they are read first, and taken again.
    std::uint8_t first[LONGEST_MAGIC_BYTES];
    std::size_t got = 0;
    if (read_source(reader, first, sizeof first, got) != Fill::got) got = 0;
    reader.given.assign(first, first + got);
    return opened_or_refused(reader, error);
}

bool recording_open_stream(RecordingReader& reader, int fd, const std::uint8_t* first, std::size_t count,
                           const std::string& name, std::string& error) {
    reset_reading(reader, name, RecordingInput::stream);
    reader.fd = fd;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // a pipe is never waited for here
    reader.given.assign(first, first + count);
    return opened_or_refused(reader, error);
}

bool recording_open_bytes(RecordingReader& reader, const std::uint8_t* bytes, std::size_t count,
                          const std::string& name, std::string& error) {
    reset_reading(reader, name, RecordingInput::bytes);
    reader.given.assign(bytes, bytes + count);
    return opened_or_refused(reader, error);
}

RecordingTake recording_take(RecordingReader& reader, RecordingFrame& frame) {
    reader.waiting = false;
    while (!reader.ended) {
        switch (next_step(reader, frame)) {
            case Step::frame: return RecordingTake::frame;
            case Step::passed:
            case Step::go_on: break;
            case Step::waiting: return RecordingTake::waiting;
            case Step::ended: reader.ended = true; break;
        }
    }
    return RecordingTake::ended;
}

int recording_wait_fd(const RecordingReader& reader) {
    return reader.waiting && !reader.ended && reader.input == RecordingInput::stream ? reader.fd : -1;
}

void recording_kiss_of(const RecordingFrame& frame, std::vector<std::uint8_t>& kiss) {
    kiss.resize(2 * frame.length + 4);  // room for every byte escaped
    std::uint8_t* out = kiss.data();
    *out++ = KISS_FEND;
    out = escape_into(out, frame.command);
    for (std::size_t i = 0; i < frame.length; ++i) out = escape_into(out, frame.data[i]);
    *out++ = KISS_FEND;
    kiss.resize(static_cast<std::size_t>(out - kiss.data()));
}

bool recording_next(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms) {
    RecordingFrame frame;
    if (recording_take(reader, frame) != RecordingTake::frame) return false;
    recording_kiss_of(frame, kiss);
    wall_ms = frame.wall_ms;
    return true;
}

std::string recording_skipped_text(const RecordingReader& reader) {
    if (reader.skipped_interfaces == 0) return {};
    return reader.path + ": saltati " + std::to_string(reader.skipped_frames) + " frame di " +
           std::to_string(reader.skipped_interfaces) +
           (reader.skipped_interfaces == 1 ? " interfaccia" : " interfacce") + " non AX.25";
}

std::string recording_cut_text(const RecordingReader& reader) {
    if (reader.cut_frames == 0) return {};
    return reader.path + ": " + std::to_string(reader.cut_frames) +
           " frame tagliati dalla cattura (piu' lunghi del suo snaplen), non decodificati";
}

void recording_close(RecordingReader& reader) {
    // What the reading said (its error, what it skipped) stays for the caller
    // until the next opening.
    if (reader.fd >= 0) close(reader.fd);
    reader.fd = -1;
    reader.inflater.reset();
    reader.given.clear();
    reader.given.shrink_to_fit();
    reader.plain.reset();
    reader.plain_size = 0;
    reader.begin = reader.end = 0;
}

}  // namespace talvex
