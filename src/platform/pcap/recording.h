// Recordings of the channel as pcap files: the frames heard, written as they
// come (-w), and a recorded file read back frame by frame (-d FILE.pcap).
//
// Data model: a written recording is a pcap file of link type AX.25 (3), one
// record per frame, the AX.25 frame as the TNC handed it over (unescaped,
// without the KISS command byte) and the time it was heard, to the
// millisecond. Each record reaches the file as it is written, so a crash loses
// at most the frame in hand and a reader can follow the file while it grows;
// when a write fails, the file is cut back to its last whole record, so what
// it holds stays readable. A file that already holds an AX.25 pcap is
// continued, in its own byte order and time precision, after its last whole
// record (a torn last record is cut back first); any other file that is not
// empty is refused and left as it was. A pipe, a terminal or another device
// cannot be continued: it gets a header of its own.
//
// A read recording is a pcap file of link type AX.25 (3) or AX.25 with a KISS
// header (202), or a pcapng file: every section of it (files joined end to
// end), every interface of those two types, the frames of any other interface
// skipped and counted. Each record comes back as the KISS frame a TNC would
// have sent for it (FEND, command byte, escaped frame, FEND), with its
// recorded time; 32-bit seconds are unsigned (they run to 2106). Every length
// in the file is untrusted: it is checked against the bytes it claims before
// they are read, and a damaged record ends the reading with a read error that
// says which record, at which byte, and what is wrong. Both formats are read
// and written here; libpcap gives the names of link types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvex {

constexpr int RECORDING_LINK_AX25 = 3;         // LINKTYPE_AX25: the AX.25 frame alone
constexpr int RECORDING_LINK_AX25_KISS = 202;  // LINKTYPE_AX25_KISS: the KISS command byte, then the frame
constexpr const char* RECORDING_STANDARD_OUTPUT = "-";
// The longest record written; longer frames are cut to it.
constexpr int RECORDING_SNAPLEN = 65535;
// The longest pcap record read (libpcap's and Wireshark's own bound); a record
// that claims more is damage.
constexpr std::uint32_t RECORDING_LONGEST_RECORD = 262144;
// The longest pcapng block read: room for the longest record and its options.
constexpr std::uint32_t RECORDING_LONGEST_BLOCK = 16u << 20;

struct RecordingWriter {
    std::FILE* file = nullptr;              // the file written; standard output for "-"
    std::unique_ptr<char[]> stream_buffer;  // the buffer of `file` (not of standard output), freed after it
    bool big_endian = false;                // the file's byte order: a continued file keeps its own
    bool nanoseconds = false;               // its times' precision: a continued file keeps its own
    std::string name;                       // as given; "-" for standard output
    std::string write_error;                // "<name>: <reason>" of the last write, empty when it went well
    long whole_size = -1;                   // bytes of the file up to its last whole record; -1 for a pipe
    long cut_bytes = 0;                     // a continued file: bytes of its torn last record, cut off

    RecordingWriter() = default;
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;
    ~RecordingWriter();  // recording_close
};

// Opens `name` ("-" for standard output) to record: a file that is missing,
// empty, a pipe or a device gets a pcap header; a pcap of link type 3 is
// continued after its last whole record. False, with "<name>: <reason>" in
// `error`, when it cannot be written or is another file (another link type, a
// pcapng, anything else), which is then left as it was.
bool recording_create(RecordingWriter& writer, const std::string& name, std::string& error);
// Writes one frame heard at `wall_ms` (ms since 1970) and pushes it to the
// file. False, with the reason in write_error, when it did not reach the
// file; a later write that works clears it. Nothing happens while closed.
bool recording_write(RecordingWriter& writer, const std::uint8_t* frame, std::size_t length,
                     std::int64_t wall_ms);
// Pushes what is left and closes the file (standard output stays open).
void recording_close(RecordingWriter& writer);
// Would creating `name` write into the file at `other` (the same file by
// device and inode, whatever the paths)? False when either does not exist.
bool recording_would_overwrite(const std::string& name, const std::string& other);
// Would a recording named `name` ("-" for standard output) be written onto a terminal?
bool recording_onto_terminal(const std::string& name);
// Is `name` the file or pipe standard output already goes to?
bool recording_is_standard_output(const std::string& name);
// Is the writer open (created and not closed)?
inline bool recording_writing(const RecordingWriter& writer) { return writer.file != nullptr; }

// Does the file at `path` begin as a pcap or a pcapng file does? False for
// anything that cannot be read.
bool recording_recognised(const std::string& path);

enum class RecordingFormat { pcap, pcapng };

// One interface of a pcapng section, as its description block gives it.
struct RecordingInterface {
    int link_type = 0;
    std::uint64_t units_per_second = 1000000;  // if_tsresol: its times count these
    std::int64_t offset_seconds = 0;           // if_tsoffset: added to its times
    std::uint32_t snaplen = 0;                 // the longest packet kept, 0 for no bound
};

struct RecordingReader {
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> stream_buffer;  // the buffer of the stream `file`, freed after it
    std::string path;
    RecordingFormat format = RecordingFormat::pcap;
    int link_type = 0;                     // pcap: the file's; pcapng: its first AX.25 interface's
    bool big_endian = false;               // pcap: the file's byte order; pcapng: the section's
    bool nanoseconds = false;              // pcap: times to the nanosecond
    std::uint64_t file_size = UINT64_MAX;  // the bytes a regular file holds; a length past them is damage
    std::uint64_t offset = 0;              // the byte of the file where the next record or block begins
    std::uint64_t number = 0;              // records (pcap) or blocks (pcapng) read so far
    std::vector<RecordingInterface> interfaces;  // pcapng: the current section's, by number
    std::vector<std::uint8_t> block;             // the record or block in hand
    bool block_pending = false;            // pcapng: `block` was read at the opening and is still to be taken
    bool ended = false;                    // the end was reached, or damage: nothing more is read
    std::int64_t last_wall_ms = 0;         // the time of the last packet, for a packet block that has none
    std::uint64_t skipped_frames = 0;      // packets of interfaces of other link types, passed over
    std::uint64_t skipped_interfaces = 0;  // interfaces of other link types, in every section
    std::string read_error;                // why the reading stopped before the end; empty at a clean end

    RecordingReader() = default;
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;
    ~RecordingReader();  // recording_close
};

// Opens a pcap file of link type 3 or 202, or a pcapng file whose first
// interfaces include one of those. False, with a reason that names the file
// in `error`, when it cannot be read, is damaged at its start or holds only
// other link types.
bool recording_open(RecordingReader& reader, const std::string& path, std::string& error);
// The same over a stream (a pipe, a FIFO) whose first bytes `first` were
// already read from `fd`: they are read again first, then the rest as it
// comes. The stream is read waiting for its bytes; its end is the
// recording's end. `name` names it in the reasons.
bool recording_open_stream(RecordingReader& reader, int fd, const std::uint8_t* first, std::size_t count,
                           const std::string& name, std::string& error);
// Do these first bytes begin a pcap or a pcapng file?
bool recording_magic(const std::uint8_t* bytes, std::size_t count);
// The next record as KISS line bytes, replacing the contents of `kiss`, and its
// recorded time. False at the end of the file, and at a damaged record (cut
// short, a length that cannot be), which recording_read_error then names.
// Records of other link types and a 202 record too short to hold its command
// byte are passed over.
bool recording_next(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms);
// Why recording_next stopped before the end: "impossibile leggere <path>: il
// record N, al byte B, <what>" (a pcapng says "il blocco"); empty after a
// clean end, or while reading goes on.
inline const std::string& recording_read_error(const RecordingReader& reader) { return reader.read_error; }
// What was skipped, "<path>: saltati N frame di M interfacce non AX.25";
// empty when no interface of another link type was met.
std::string recording_skipped_text(const RecordingReader& reader);
void recording_close(RecordingReader& reader);

}  // namespace talvex
