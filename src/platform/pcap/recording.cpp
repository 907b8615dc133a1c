// pcap recordings written: the format's bytes laid out here, libpcap (loaded
// when first needed) only naming link types (the reader is in recording_read.cpp).
//
// The written file goes through a stdio stream of our own, opened
// close-on-exec (the shell must not inherit it) and with a buffer larger than
// any record, so a record sits whole in the buffer until the flush sends it,
// and a failure can only come from that flush. Then the unsent bytes are
// dropped and the file is cut back to its last whole record.
#include "platform/pcap/recording.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/pcap/pcap_format.h"

namespace talvex {

namespace pcap_format {

namespace {

// libpcap is loaded the first time a link type is named (in a refusal), as
// zlib is for a compressed recording: linked, its library and the ten under
// it (D-Bus, systemd, libgcrypt...) would cost every start more than half a
// millisecond, for a name in a message.
constexpr const char* PCAP_LIBRARY = "libpcap.so.0.8";

decltype(&::pcap_datalink_val_to_name) pcap_name_call() {
    static void* const library = dlopen(PCAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<decltype(&::pcap_datalink_val_to_name)>(dlsym(library, "pcap_datalink_val_to_name"));
}

}  // namespace

// "N (NAME)" by libpcap's name of the type; the number alone where libpcap cannot be loaded.
std::string link_type_text(int link_type) {
    const auto name_of = pcap_name_call();
    if (name_of == nullptr) return std::to_string(link_type);
    const char* name = name_of(link_type);
    return std::to_string(link_type) + " (" + (name != nullptr ? name : "sconosciuto") + ")";
}

std::string reason(const std::string& name, int error_number) {
    return name + ": " + std::strerror(error_number);
}

}  // namespace pcap_format

namespace {

using namespace pcap_format;

// Larger than the largest record written (its 16-byte header and RECORDING_SNAPLEN bytes).
constexpr std::size_t WRITE_BUFFER_BYTES = 1u << 17;

// Said after every reason a file given to -w is not continued.
constexpr const char* NOT_CONTINUED = "; -w aggiunge frame solo a un pcap di tipo 3 (AX.25)";

void encode_file_header(std::uint8_t* out, bool big_endian) {
    put_u32(out, PCAP_MAGIC_MICROSECONDS, big_endian);
    put_u16(out + 4, PCAP_FORMAT_MAJOR, big_endian);
    put_u16(out + 6, PCAP_FORMAT_MINOR, big_endian);
    put_u32(out + 8, 0, big_endian);   // times are UTC
    put_u32(out + 12, 0, big_endian);  // accuracy of the times: not given
    put_u32(out + 16, RECORDING_SNAPLEN, big_endian);
    put_u32(out + 20, RECORDING_LINK_AX25, big_endian);
}

// The latest time a record's unsigned 32-bit seconds hold (2106-02-07 06:28:15.999 UTC).
constexpr std::int64_t LATEST_RECORD_MS = std::int64_t(UINT32_MAX) * 1000 + 999;

// Said once, at the first frame whose time a pcap cannot hold.
constexpr const char* TIME_OUT_OF_RANGE =
    ": un frame ha l'ora fuori dagli anni di un pcap (dal 1970 al 2106); questi frame sono scritti con "
    "l'ora piu' vicina che vi sta";

// A record's header in the writer's layout. The seconds are unsigned, 1970
// to 2106: a time outside (a clock not yet set, or set far ahead) is written
// as the nearest that fits, and said once.
void encode_record_header(std::uint8_t* out, RecordingWriter& writer, std::int64_t wall_ms,
                          std::uint32_t caplen, std::uint32_t length) {
    const std::int64_t ms = std::clamp<std::int64_t>(wall_ms, 0, LATEST_RECORD_MS);
    if (ms != wall_ms && writer.times_out_of_range++ == 0) writer.notice = writer.name + TIME_OUT_OF_RANGE;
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

}  // namespace

RecordingWriter::~RecordingWriter() { recording_close(*this); }

bool recording_create(RecordingWriter& writer, const std::string& name, std::string& error) {
    recording_close(writer);
    writer.name = name;
    writer.write_error.clear();
    writer.whole_size = -1;
    writer.cut_bytes = 0;
    writer.unrecorded = writer.unrecorded_total = writer.times_out_of_range = 0;
    writer.lost_reason.clear();
    writer.notice.clear();
    return holds_a_file_to_continue(name) ? continue_file(writer, error) : start_anew(writer, error);
}

// Frames lost while writing failed are counted; the first write that works
// again says how many.
void count_unrecorded(RecordingWriter& writer) {
    if (writer.unrecorded_total == 0) writer.lost_reason = writer.write_error;
    ++writer.unrecorded;
    ++writer.unrecorded_total;
}

void say_resumed(RecordingWriter& writer) {
    if (writer.unrecorded == 0) return;
    writer.notice = writer.name + ": di nuovo scritto; " + std::to_string(writer.unrecorded) +
                    " frame non registrati mentre non si poteva scrivere";
    writer.unrecorded = 0;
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
        say_resumed(writer);
        return true;
    }
    writer.write_error = reason(writer.name, errno);
    count_unrecorded(writer);
    cut_back(writer);
    return false;
}

std::string recording_take_notice(RecordingWriter& writer) {
    std::string notice;
    notice.swap(writer.notice);
    return notice;
}

std::string recording_end_text(const RecordingWriter& writer) {
    if (writer.unrecorded_total == 0) return {};
    return "talvex: impossibile scrivere la registrazione " + writer.lost_reason + ": " +
           std::to_string(writer.unrecorded_total) + " frame non registrati\n";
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


}  // namespace talvex
