// pcap recordings over real files: what the writer writes reads back frame by
// frame, bytes and time (tshark reads it too: tests/peers/test_pcap.py); a
// write that fails leaves a file that still reads; the reader takes pcap files
// of either byte order and time precision, of link types 3 and 202, and
// refuses any other with a reason.
#include "platform/pcap/recording.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pcap_files.h"
#include "support/test_fds.h"

namespace talvex {
namespace {

using testing::PcapLayout;
using testing::pcap_bytes;
using testing::Record;
using testing::TempFile;

// FEND, the command byte, the escaped frame, FEND: what a TNC would send.
std::string kiss_of(const std::string& frame, char command = 0x00) {
    std::string out(1, '\xC0');
    for (char byte : command + frame) {
        if (byte == '\xC0')
            out += "\xDB\xDC";
        else if (byte == '\xDB')
            out += "\xDB\xDD";
        else
            out.push_back(byte);
    }
    return out + '\xC0';
}

std::vector<Record> read_all(const std::string& path) {
    RecordingReader reader;
    std::string error;
    std::vector<Record> records;
    if (!recording_open(reader, path, error)) {
        ADD_FAILURE() << error;
        return records;
    }
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    while (recording_next(reader, kiss, wall_ms)) records.push_back({wall_ms, std::string(kiss.begin(), kiss.end())});
    return records;
}

bool write(RecordingWriter& writer, const Record& record) {
    return recording_write(writer, reinterpret_cast<const std::uint8_t*>(record.bytes.data()), record.bytes.size(),
                           record.wall_ms);
}

off_t file_size(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Frames with both KISS special bytes in them, at times to the millisecond.
const std::vector<Record> FRAMES = {
    {1766226000123, std::string("\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0hi", 18)},
    {1766226001999, std::string("\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0\xC0\xDB", 18)},
    {1766226062000, std::string("\x01", 1)},  // damaged frames are kept too
};

TEST(RecordingWriter, WhatIsWrittenReadsBackFrameByFrameWithItsTime) {
    TempFile file("");
    RecordingWriter writer;
    std::string error;
    ASSERT_TRUE(recording_create(writer, file.path, error)) << error;
    for (const Record& frame : FRAMES) ASSERT_TRUE(write(writer, frame)) << writer.write_error;
    // Each record is in the file as soon as it was written, before the close.
    EXPECT_EQ(file_size(file.path), off_t(24 + 3 * 16 + 18 + 18 + 1));
    const std::vector<Record> back = read_all(file.path);
    ASSERT_EQ(back.size(), FRAMES.size());
    for (std::size_t i = 0; i < FRAMES.size(); ++i) {
        EXPECT_EQ(back[i].wall_ms, FRAMES[i].wall_ms) << i;
        EXPECT_EQ(back[i].bytes, kiss_of(FRAMES[i].bytes)) << i;
    }
}

// Guards against a full disk leaving half a record, after which no reader
// makes sense of the rest of the file.
TEST(RecordingWriter, AFailedWriteIsSaidAndCutBackSoTheFileStillReads) {
    TempFile file("");
    RecordingWriter writer;
    std::string error;
    ASSERT_TRUE(recording_create(writer, file.path, error)) << error;
    ASSERT_TRUE(write(writer, FRAMES[0]));
    const off_t whole = file_size(file.path);
    // The file may grow by 20 bytes more: the next record (34) does not fit.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = static_cast<rlim_t>(whole + 20);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = write(writer, FRAMES[1]);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(writer.write_error, file.path + ": " + std::strerror(EFBIG));
    EXPECT_EQ(file_size(file.path), whole) << "cut back to its last whole record";
    ASSERT_TRUE(write(writer, FRAMES[2])) << "room again: writing goes on";
    EXPECT_EQ(writer.write_error, "");
    const std::vector<Record> back = read_all(file.path);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].bytes, kiss_of(FRAMES[0].bytes));
    EXPECT_EQ(back[1].bytes, kiss_of(FRAMES[2].bytes));
}

TEST(RecordingWriter, AFileThatCannotBeWrittenIsRefusedWithItsNameAndReason) {
    struct Case {
        std::string name;
        int reason;
    };
    const Case cases[] = {
        {"/nonexistent-talvex-folder/channel.pcap", ENOENT},
        {"/dev/full", ENOSPC},  // opens, but not even the header goes in
    };
    for (const Case& c : cases) {
        RecordingWriter writer;
        std::string error;
        EXPECT_FALSE(recording_create(writer, c.name, error)) << c.name;
        EXPECT_EQ(error, c.name + ": " + std::strerror(c.reason));
        EXPECT_FALSE(recording_writing(writer));
    }
}

TEST(RecordingReader, TakesEitherByteOrderAndPrecisionAndBothLinkTypes) {
    const std::string frame = FRAMES[1].bytes;
    const std::vector<Record> ax25 = {{1766226000123, frame}, {1766226000999, frame}};
    // Type 202 holds the KISS command byte first; a record without one is passed over.
    const std::vector<Record> kiss = {{1766226000123, '\x00' + frame}, {1766226000500, ""},
                                      {1766226000999, '\x10' + frame}};
    struct Case {
        PcapLayout layout;
        std::vector<Record> records;
        char second_command;
    };
    const Case cases[] = {
        {{RECORDING_LINK_AX25}, ax25, '\x00'},
        {{RECORDING_LINK_AX25, true}, ax25, '\x00'},
        {{RECORDING_LINK_AX25_KISS, false, true}, kiss, '\x10'},
        {{RECORDING_LINK_AX25_KISS, true, true}, kiss, '\x10'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout.link_type << (c.layout.big_endian ? " big" : " little")
                                        << (c.layout.nanoseconds ? " ns" : " us"));
        TempFile file(pcap_bytes(c.layout, c.records));
        EXPECT_TRUE(recording_recognised(file.path));
        const std::vector<Record> back = read_all(file.path);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].wall_ms, 1766226000123);
        EXPECT_EQ(back[0].bytes, kiss_of(frame));
        EXPECT_EQ(back[1].wall_ms, 1766226000999);
        EXPECT_EQ(back[1].bytes, kiss_of(frame, c.second_command));
    }
}

TEST(RecordingReader, OtherLinkTypesAndDamagedFilesAreRefusedWithAReason) {
    TempFile ethernet(pcap_bytes({1}, {{1766226000123, "xx"}}));
    RecordingReader reader;
    std::string error;
    EXPECT_FALSE(recording_open(reader, ethernet.path, error));
    EXPECT_EQ(error, "impossibile leggere " + ethernet.path +
                         ": il tipo di collegamento 1 (EN10MB) non e' AX.25; talvex legge i tipi 3 (AX.25) e "
                         "202 (AX.25 con KISS)");
    TempFile cut(pcap_bytes({RECORDING_LINK_AX25}, {}).substr(0, 10));
    EXPECT_FALSE(recording_open(reader, cut.path, error));
    EXPECT_EQ(error.rfind("impossibile leggere " + cut.path + ": ", 0), 0u) << error;
    EXPECT_FALSE(recording_open(reader, "/nonexistent-talvex.pcap", error));
    EXPECT_EQ(error, std::string("impossibile leggere /nonexistent-talvex.pcap: ") + std::strerror(ENOENT));
}

// Guards against a file whose last record was cut short (a capture killed
// while writing): the records before it are still replayed.
TEST(RecordingReader, ARecordCutShortEndsTheRecording) {
    const std::string whole = pcap_bytes({RECORDING_LINK_AX25}, {FRAMES[0], FRAMES[1]});
    TempFile file(whole.substr(0, whole.size() - 5));
    const std::vector<Record> back = read_all(file.path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].bytes, kiss_of(FRAMES[0].bytes));
}

TEST(RecordingRecognised, GoesByTheFirstBytes) {
    struct Case {
        std::string bytes;
        bool recognised;
    };
    const Case cases[] = {
        {std::string("\xD4\xC3\xB2\xA1", 4), true},      // pcap, little-endian
        {std::string("\xA1\xB2\xC3\xD4", 4), true},      // pcap, big-endian
        {std::string("\x4D\x3C\xB2\xA1", 4), true},      // pcap with nanoseconds
        {std::string("\x0A\x0D\x0D\x0A\x1C\x00", 6), true},  // pcapng
        {std::string("\xC0\x00\x9C\x62\xC0", 5), false},  // raw KISS
        {std::string("\xD4\xC3\xB2", 3), false},          // too short to tell
        {std::string(), false},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        EXPECT_EQ(recording_recognised(file.path), c.recognised) << ::testing::PrintToString(c.bytes);
    }
    EXPECT_FALSE(recording_recognised("/nonexistent-talvex.pcap"));
}

}  // namespace
}  // namespace talvex
