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
// skipped and counted; either of them may be compressed with gzip (read with
// zlib); a file compressed otherwise (xz, bzip2, zstd, lz4) is refused with
// its format named. Each record comes as the frame it holds (the AX.25 frame
// and its KISS command byte) with its recorded time; 32-bit seconds are
// unsigned (they run to 2106). A record the capture cut short (caplen < len,
// as a snaplen leaves it) is no frame of the channel: it is counted, not
// handed on. Every length in the file is untrusted: it is checked against the
// bytes it claims before they are taken, and a damaged record ends the
// reading with a read error that says which record, at which byte, and what
// is wrong.
//
// The bytes are gathered in a buffer of the reader's as the source gives
// them, and the formats are parsed only from whole records or blocks there,
// so a pipe never blocks the program: while a stream holds no whole record,
// the reader says it waits for its descriptor. Both formats are read and
// written here; libpcap gives the names of link types.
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
    std::uint64_t unrecorded = 0;           // frames not recorded since writing last failed
    std::uint64_t unrecorded_total = 0;     // frames not recorded in the whole run
    std::string lost_reason;                // the write error of the first frame not recorded
    std::uint64_t times_out_of_range = 0;   // frames whose time a pcap cannot hold, written at the nearest
    std::string notice;                     // what is to be said that is no error, until taken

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
// Writes one frame heard at `wall_ms` (ms since 1970; outside 1970-2106 the
// nearest time a pcap holds, said once in `notice`) and pushes it to the
// file. False, with the reason in write_error, when it did not reach the file:
// the frame is counted not recorded, and the next write that works clears the
// error and says in `notice` how many were lost meanwhile. Nothing happens
// while closed.
bool recording_write(RecordingWriter& writer, const std::uint8_t* frame, std::size_t length,
                     std::int64_t wall_ms);
// What the writing has to say that is no error (writing resumed, a time out
// of range), once: it is emptied. Empty when there is nothing.
std::string recording_take_notice(RecordingWriter& writer);
// At the end: "talvex: impossibile scrivere la registrazione <name>: <reason>:
// N frame non registrati\n", empty when every frame was recorded.
std::string recording_end_text(const RecordingWriter& writer);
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

// Does the file at `path` begin as a pcap or a pcapng file does, or as a
// compressed file (which the reader reads, or refuses naming its format)?
// False for anything that cannot be read.
bool recording_recognised(const std::string& path);

enum class RecordingFormat { pcap, pcapng };

// Where a reader's bytes come from.
enum class RecordingInput {
    file,    // a file, read as it is taken
    stream,  // a pipe or FIFO, non-blocking: read as its bytes come, never waited for here
    bytes,   // a whole file's bytes given at the opening
};

// One interface of a pcapng section, as its description block gives it.
struct RecordingInterface {
    int link_type = 0;
    std::uint64_t units_per_second = 1000000;  // if_tsresol: its times count these
    std::int64_t offset_seconds = 0;           // if_tsoffset: added to its times
    std::uint32_t snaplen = 0;                 // the longest packet kept, 0 for no bound
};

// A frame read from a recording: valid until the reader takes the next one.
struct RecordingFrame {
    const std::uint8_t* data = nullptr;  // the AX.25 frame, in the reader's buffer
    std::size_t length = 0;
    std::uint8_t command = 0;            // its KISS command byte (port and command); 0 for type 3
    bool command_before = false;         // type 202: the command byte is data[-1], in the buffer too
    std::int64_t wall_ms = 0;            // when it was recorded, ms since 1970
};

enum class RecordingTake {
    frame,    // a frame was taken
    waiting,  // a stream holds no whole record yet: wait for recording_wait_fd
    ended,    // the recording's end, or damage (recording_read_error says which)
};

struct RecordingInflater;  // zlib's state of a gzip-compressed recording (recording_read.cpp)
struct RecordingInflaterDelete {
    void operator()(RecordingInflater* inflater) const;
};

struct RecordingReader {
    int fd = -1;                           // the file or stream; -1 for bytes given whole, or closed
    RecordingInput input = RecordingInput::file;
    std::vector<std::uint8_t> given;       // bytes to take before the descriptor's (read already, or given)
    std::size_t given_taken = 0;
    bool input_ended = false;              // the source has no more bytes
    std::string input_error;               // why the source failed (a read error, gzip damage); empty if not
    std::unique_ptr<RecordingInflater, RecordingInflaterDelete> inflater;  // a gzip-compressed recording
    // The recording's bytes in hand (inflated), plain_size bytes of room, of
    // which [begin, end) are not taken yet; not zeroed when made: only what
    // was read into it is ever read.
    std::unique_ptr<std::uint8_t[]> plain;
    std::size_t plain_size = 0;
    std::size_t begin = 0, end = 0;
    std::string path;
    bool opened = false;                   // the file's header was taken
    RecordingFormat format = RecordingFormat::pcap;
    int link_type = 0;                     // pcap: the file's; pcapng: its first AX.25 interface's
    bool big_endian = false;               // pcap: the file's byte order; pcapng: the section's
    bool nanoseconds = false;              // pcap: times to the nanosecond
    bool waiting = false;                  // the last take found no whole record in a stream
    std::uint64_t offset = 0;              // the byte of the recording where the next record or block begins
    std::uint64_t number = 0;              // records (pcap) or blocks (pcapng) taken so far
    std::vector<RecordingInterface> interfaces;  // pcapng: the current section's, by number
    bool ended = false;                    // the end was reached, or damage: nothing more is read
    std::int64_t last_wall_ms = 0;         // the time of the last packet, for a packet block that has none
    std::uint64_t skipped_frames = 0;      // packets of interfaces of other link types, passed over
    std::uint64_t skipped_interfaces = 0;  // interfaces of other link types, in every section
    int first_other_link_type = 0;         // the first of those, named when no interface is AX.25
    std::uint64_t cut_frames = 0;          // records the capture cut short (caplen < len), passed over
    std::string read_error;                // why the reading stopped before the end; empty at a clean end

    RecordingReader() = default;
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;
    ~RecordingReader();  // recording_close
};

// Opens a pcap file of link type 3 or 202, or a pcapng file with an interface
// of those, either of them plain or gzip-compressed. False, with a reason
// that names the file in `error`, when it cannot be read, is damaged at its
// start, holds only other link types or is compressed in another format.
bool recording_open(RecordingReader& reader, const std::string& path, std::string& error);
// The same over a non-blocking stream (a pipe, a FIFO) whose first bytes
// `first` were already read from `fd` (the reader owns it from now on): they
// are taken first, then the rest as it comes, never waiting. Its header may
// still be to come: what is wrong with it is then a read error of a later
// take. False, with the reason, only when what is here already is refused.
// `name` names it in the reasons.
bool recording_open_stream(RecordingReader& reader, int fd, const std::uint8_t* first, std::size_t count,
                           const std::string& name, std::string& error);
// The same over the whole of a file's bytes, copied (for the fuzz targets and
// the tests); `name` names it in the reasons.
bool recording_open_bytes(RecordingReader& reader, const std::uint8_t* bytes, std::size_t count,
                          const std::string& name, std::string& error);
// Do these first bytes begin a pcap or a pcapng file, or a compressed file?
bool recording_magic(const std::uint8_t* bytes, std::size_t count);
// Takes the next frame of an AX.25 interface into `frame`. Records of other
// link types, a 202 record too short to hold its command byte and records
// the capture cut short are passed over. Never blocks: a stream that holds
// no whole record says `waiting`. `ended` at the end and at a damaged record
// (cut short, a length that cannot be), which recording_read_error then names.
RecordingTake recording_take(RecordingReader& reader, RecordingFrame& frame);
// The descriptor to wait for while the reader is waiting; -1 when it is not.
int recording_wait_fd(const RecordingReader& reader);
// The next frame as KISS line bytes (FEND, command byte, escaped frame, FEND),
// replacing the contents of `kiss`, and its recorded time; false where
// recording_take gives no frame.
bool recording_next(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms);
// A frame taken as the KISS line bytes a TNC would have sent for it, into `kiss`.
void recording_kiss_of(const RecordingFrame& frame, std::vector<std::uint8_t>& kiss);
// Why recording_take stopped before the end: "impossibile leggere <path>: il
// record N, al byte B, <what>" (a pcapng says "il blocco"); empty after a
// clean end, or while reading goes on.
inline const std::string& recording_read_error(const RecordingReader& reader) { return reader.read_error; }
// What was skipped, "<path>: saltati N frame di M interfacce non AX.25";
// empty when no interface of another link type was met.
std::string recording_skipped_text(const RecordingReader& reader);
// What the capture cut, "<path>: N frame tagliati dalla cattura ..."; empty
// when no record was cut.
std::string recording_cut_text(const RecordingReader& reader);
void recording_close(RecordingReader& reader);

}  // namespace talvex
