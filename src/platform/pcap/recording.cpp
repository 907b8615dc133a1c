// pcap recordings over libpcap.
//
// The written file goes through a stdio stream of our own, opened
// close-on-exec (the shell must not inherit it) and with a buffer larger than
// any record, so a record is never half written by pcap_dump itself: it sits
// whole in the buffer until pcap_dump_flush sends it, and a failure can only
// come from that flush. Then the unsent bytes are dropped and the file is cut
// back to its last whole record.
#include "platform/pcap/recording.h"

#include <pcap/pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Larger than the largest record (its 16-byte header and RECORDING_SNAPLEN bytes).
constexpr std::size_t WRITE_BUFFER_BYTES = 1u << 17;
// A recording is read in large blocks: it is read as fast as it goes without a screen.
constexpr std::size_t READ_BUFFER_BYTES = 1u << 18;
// The size of a record's header in the file.
constexpr long RECORD_HEADER_BYTES = 16;

// The first four bytes of a pcap file (either byte order, micro- or
// nanosecond times) and of a pcapng file (its section header block's type,
// the same in both byte orders).
constexpr std::uint32_t RECORDING_MAGICS[] = {0xA1B2C3D4, 0xD4C3B2A1, 0xA1B23C4D, 0x4D3CB2A1, 0x0A0D0D0A};

std::string reason(const std::string& name, int error_number) {
    return name + ": " + std::strerror(error_number);
}

std::FILE* open_output(const std::string& name) {
    if (name == RECORDING_STANDARD_OUTPUT) return stdout;
    return std::fopen(name.c_str(), "wbe");
}

// The unsent bytes are dropped and the file cut back to its last whole record,
// so the next record follows a whole one. A pipe cannot be cut: what reached
// it stays.
void cut_back(RecordingWriter& writer) {
    std::FILE* file = pcap_dump_file(writer.dumper);
    __fpurge(file);
    std::clearerr(file);
    if (writer.whole_size < 0) return;
    if (ftruncate(fileno(file), writer.whole_size) != 0) return;  // a device: nothing to cut
    std::fseek(file, writer.whole_size, SEEK_SET);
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
    return std::memchr(data, KISS_FEND, length) != nullptr || std::memchr(data, KISS_FESC, length) != nullptr;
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

std::string link_type_text(int link_type) {
    const char* name = pcap_datalink_val_to_name(link_type);
    return std::to_string(link_type) + " (" + (name != nullptr ? name : "sconosciuto") + ")";
}

}  // namespace

RecordingWriter::~RecordingWriter() { recording_close(*this); }

bool recording_create(RecordingWriter& writer, const std::string& name, std::string& error) {
    recording_close(writer);
    writer.name = name;
    writer.write_error.clear();
    std::FILE* file = open_output(name);
    if (file == nullptr) {
        error = reason(name, errno);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, WRITE_BUFFER_BYTES);
    writer.dead = pcap_open_dead(RECORDING_LINK_AX25, RECORDING_SNAPLEN);
    writer.dumper = writer.dead != nullptr ? pcap_dump_fopen(writer.dead, file) : nullptr;
    if (writer.dumper == nullptr) {
        error = name + ": " + (writer.dead != nullptr ? pcap_geterr(writer.dead) : "libpcap non disponibile");
        if (file != stdout) std::fclose(file);
        recording_close(writer);
        return false;
    }
    // The header now: the file is a valid, empty recording from the start, and
    // a file that cannot be written at all is known at once.
    if (pcap_dump_flush(writer.dumper) != 0) {
        error = reason(name, errno);
        recording_close(writer);
        return false;
    }
    writer.whole_size = file == stdout ? -1 : std::ftell(file);
    return true;
}

bool recording_write(RecordingWriter& writer, const std::uint8_t* frame, std::size_t length,
                     std::int64_t wall_ms) {
    if (writer.dumper == nullptr) return false;
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(wall_ms / 1000);
    header.ts.tv_usec = static_cast<suseconds_t>(wall_ms % 1000 * 1000);
    header.len = static_cast<bpf_u_int32>(length);
    header.caplen = static_cast<bpf_u_int32>(length < RECORDING_SNAPLEN ? length : RECORDING_SNAPLEN);
    pcap_dump(reinterpret_cast<u_char*>(writer.dumper), &header, frame);
    if (pcap_dump_flush(writer.dumper) == 0) {
        if (writer.whole_size >= 0) writer.whole_size += RECORD_HEADER_BYTES + static_cast<long>(header.caplen);
        writer.write_error.clear();
        return true;
    }
    writer.write_error = reason(writer.name, errno);
    cut_back(writer);
    return false;
}

void recording_close(RecordingWriter& writer) {
    if (writer.dumper != nullptr) {
        std::FILE* file = pcap_dump_file(writer.dumper);
        if (file == stdout)
            std::fflush(file);  // standard output is the program's: it stays open
        else
            pcap_dump_close(writer.dumper);
        writer.dumper = nullptr;
    }
    if (writer.dead != nullptr) pcap_close(writer.dead);
    writer.dead = nullptr;
}

bool recording_would_overwrite(const std::string& name, const std::string& other) {
    struct stat written {}, kept {};
    if (name == RECORDING_STANDARD_OUTPUT || stat(name.c_str(), &written) != 0 || stat(other.c_str(), &kept) != 0)
        return false;
    return written.st_dev == kept.st_dev && written.st_ino == kept.st_ino;
}

bool recording_recognised(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return false;
    std::uint8_t first[4];
    const bool read = std::fread(first, 1, sizeof first, file) == sizeof first;
    std::fclose(file);
    if (!read) return false;
    const std::uint32_t magic = std::uint32_t(first[0]) << 24 | std::uint32_t(first[1]) << 16 |
                                std::uint32_t(first[2]) << 8 | std::uint32_t(first[3]);
    for (std::uint32_t known : RECORDING_MAGICS)
        if (magic == known) return true;
    return false;
}

RecordingReader::~RecordingReader() { recording_close(*this); }

bool recording_open(RecordingReader& reader, const std::string& path, std::string& error) {
    recording_close(reader);
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        error = "impossibile leggere " + reason(path, errno);
        return false;
    }
    // A buffer of our own: given none, the stream takes a block of the file's
    // size (4 KiB) whatever size is asked, and reads the file a block at a time.
    reader.stream_buffer.reset(new (std::nothrow) char[READ_BUFFER_BYTES]);
    if (reader.stream_buffer) std::setvbuf(file, reader.stream_buffer.get(), _IOFBF, READ_BUFFER_BYTES);
    char message[PCAP_ERRBUF_SIZE] = "";
    reader.file = pcap_fopen_offline(file, message);  // owns the stream once it opened
    if (reader.file == nullptr) {
        std::fclose(file);
        error = "impossibile leggere " + path + ": " + message;
        return false;
    }
    reader.link_type = pcap_datalink(reader.file);
    if (reader.link_type != RECORDING_LINK_AX25 && reader.link_type != RECORDING_LINK_AX25_KISS) {
        error = "impossibile leggere " + path + ": il tipo di collegamento " + link_type_text(reader.link_type) +
                " non e' AX.25; talvex legge i tipi 3 (AX.25) e 202 (AX.25 con KISS)";
        recording_close(reader);
        return false;
    }
    return true;
}

bool recording_next(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms) {
    if (reader.file == nullptr) return false;
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        if (pcap_next_ex(reader.file, &header, &data) != 1) return false;
        std::size_t length = header->caplen;
        std::uint8_t command = KISS_DATA_PORT0;
        if (reader.link_type == RECORDING_LINK_AX25_KISS) {
            if (length == 0) continue;  // no command byte: nothing a TNC could have sent
            command = data[0];
            ++data;
            --length;
        }
        wall_ms = static_cast<std::int64_t>(header->ts.tv_sec) * 1000 + header->ts.tv_usec / 1000;
        kiss_frame(kiss, command, data, length);
        return true;
    }
}

void recording_close(RecordingReader& reader) {
    if (reader.file != nullptr) pcap_close(reader.file);
    reader.file = nullptr;
    reader.link_type = 0;
    reader.stream_buffer.reset();  // the stream that used it is closed
}

}  // namespace talvex
