// Recordings of the channel as pcap files, through libpcap: the frames heard,
// written as they come (-w), and a recorded file read back frame by frame
// (-d FILE.pcap).
//
// Data model: a written recording is a pcap file of link type AX.25 (3), one
// record per frame, the AX.25 frame as the TNC handed it over (unescaped,
// without the KISS command byte) and the time it was heard, to the
// millisecond. Each record reaches the file as it is written, so a crash loses
// at most the frame in hand and a reader can follow the file while it grows;
// when a write fails, the file is cut back to its last whole record, so what
// it holds stays readable. A read recording is any pcap or pcapng file of
// link type AX.25 (3) or AX.25 with a KISS header (202); each record comes
// back as the KISS frame a TNC would have sent for it (FEND, command byte,
// escaped frame, FEND), with its recorded time. libpcap appears in this unit only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pcap;
struct pcap_dumper;

namespace talvex {

constexpr int RECORDING_LINK_AX25 = 3;         // LINKTYPE_AX25: the AX.25 frame alone
constexpr int RECORDING_LINK_AX25_KISS = 202;  // LINKTYPE_AX25_KISS: the KISS command byte, then the frame
constexpr const char* RECORDING_STANDARD_OUTPUT = "-";
// The longest record written or read; longer records are cut to it.
constexpr int RECORDING_SNAPLEN = 65535;

struct RecordingWriter {
    ::pcap* dead = nullptr;  // libpcap's handle of the link type (no capture behind it)
    ::pcap_dumper* dumper = nullptr;
    std::string name;         // as given; "-" for standard output
    std::string write_error;  // "<name>: <reason>" of the last write, empty when it went well
    long whole_size = -1;     // bytes of the file up to its last whole record; -1 for a pipe

    RecordingWriter() = default;
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;
    ~RecordingWriter();  // recording_close
};

// Creates (or empties) the file `name`, "-" for standard output, and writes
// the pcap header. False, with "<name>: <reason>" in `error`, when it cannot.
bool recording_create(RecordingWriter& writer, const std::string& name, std::string& error);
// Writes one frame heard at `wall_ms` (ms since 1970) and pushes it to the
// file. False, with the reason in write_error, when it did not reach the
// file; a later write that works clears it. Nothing happens while closed.
bool recording_write(RecordingWriter& writer, const std::uint8_t* frame, std::size_t length,
                     std::int64_t wall_ms);
// Pushes what is left and closes the file (standard output stays open).
void recording_close(RecordingWriter& writer);
// Would creating `name` empty the file at `other` (the same file by device and
// inode, whatever the paths)? False when either does not exist.
bool recording_would_overwrite(const std::string& name, const std::string& other);
// Is the writer open (created and not closed)?
inline bool recording_writing(const RecordingWriter& writer) { return writer.dumper != nullptr; }

// Does the file at `path` begin as a pcap or a pcapng file does? False for
// anything that cannot be read.
bool recording_recognised(const std::string& path);

struct RecordingReader {
    ::pcap* file = nullptr;
    int link_type = 0;
    std::unique_ptr<char[]> stream_buffer;  // the buffer of the stream under `file`, freed after it

    RecordingReader() = default;
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;
    ~RecordingReader();  // recording_close
};

// Opens a pcap or pcapng file of link type 3 or 202. False, with a reason that
// names the file in `error`, when it cannot be read or holds another link type.
bool recording_open(RecordingReader& reader, const std::string& path, std::string& error);
// The next record as KISS line bytes, replacing the contents of `kiss`, and its
// recorded time. False at the end of the file; a damaged end (a record cut
// short) is taken as the end. A 202 record too short to hold its command byte
// is passed over.
bool recording_next(RecordingReader& reader, std::vector<std::uint8_t>& kiss, std::int64_t& wall_ms);
void recording_close(RecordingReader& reader);

}  // namespace talvex
