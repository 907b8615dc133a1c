// pcap recordings over real files: what the writer writes reads back frame by
// frame, bytes and time (tshark reads it too: tests/peers/test_pcap.py); a
// write that fails leaves a file that still reads; an existing recording is
// continued, and a file that is none is refused and left alone; the reader
// takes pcap files of either byte order and time precision, of link types 3
// and 202, pcapng files with every interface and section, says what it
// skipped and where a file is damaged, and refuses any other with a reason.
#include "platform/pcap/recording.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/pcap_files.h"
#include "support/test_fds.h"

namespace talvex {
namespace {

using testing::pcap_bytes;
using testing::PcapLayout;
using testing::pcapng_block;
using testing::pcapng_section;
using testing::PcapngInterface;
using testing::PcapngPacket;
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

// Every record of the file at `path`, read to its end; what the reader said
// at the end (empty for a clean end) in `read_error`.
std::vector<Record> read_all(const std::string& path, std::string* read_error = nullptr) {
    RecordingReader reader;
    std::string error;
    std::vector<Record> records;
    if (!recording_open(reader, path, error)) {
        ADD_FAILURE() << error;
        return records;
    }
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    while (recording_next(reader, kiss, wall_ms))
        records.push_back({wall_ms, std::string(kiss.begin(), kiss.end())});
    if (read_error != nullptr)
        *read_error = recording_read_error(reader);
    else
        EXPECT_EQ(recording_read_error(reader), "") << path;
    return records;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool write(RecordingWriter& writer, const Record& record) {
    return recording_write(writer, reinterpret_cast<const std::uint8_t*>(record.bytes.data()),
                           record.bytes.size(), record.wall_ms);
}

off_t file_size(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Frames with both KISS special bytes in them, at times to the millisecond.
const std::vector<Record> FRAMES = {
    {1766226000123, std::string("\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0hi", 18)},
    {1766226001999,
     std::string("\x9C\x62\x86\x82\x98\x98\x60\x9C\x60\x86\x82\x98\x98\x61\x03\xF0\xC0\xDB", 18)},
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
    EXPECT_EQ(recording_end_text(writer), "talvex: impossibile scrivere la registrazione " + file.path + ": " +
                                              std::strerror(EFBIG) + ": 1 frame non registrati\n");
    ASSERT_TRUE(write(writer, FRAMES[2])) << "room again: writing goes on";
    EXPECT_EQ(writer.write_error, "");
    EXPECT_EQ(recording_take_notice(writer),
              file.path + ": di nuovo scritto; 1 frame non registrati mentre non si poteva scrivere");
    EXPECT_EQ(recording_take_notice(writer), "") << "said once";
    EXPECT_NE(recording_end_text(writer), "") << "the end still says the frame lost";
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

// Guards against each restart of the monitor (a service restarted, a reboot)
// emptying the capture of the runs before.
TEST(RecordingWriter, AnExistingRecordingIsContinuedNotEmptied) {
    TempFile file("");
    std::string error;
    for (const std::vector<Record>& run :
         {std::vector<Record>{FRAMES[0], FRAMES[1]}, std::vector<Record>{FRAMES[2]}}) {
        RecordingWriter writer;
        ASSERT_TRUE(recording_create(writer, file.path, error)) << error;
        EXPECT_EQ(writer.cut_bytes, 0);
        for (const Record& frame : run) ASSERT_TRUE(write(writer, frame)) << writer.write_error;
    }
    EXPECT_EQ(file_size(file.path), off_t(24 + 3 * 16 + 18 + 18 + 1)) << "one header";
    std::vector<Record> back = read_all(file.path);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < FRAMES.size(); ++i) EXPECT_EQ(back[i].bytes, kiss_of(FRAMES[i].bytes)) << i;
    // Another program's AX.25 pcap, big-endian in nanoseconds, goes on in its own layout.
    TempFile other(pcap_bytes({RECORDING_LINK_AX25, true, true}, {FRAMES[0]}));
    {
        RecordingWriter writer;
        ASSERT_TRUE(recording_create(writer, other.path, error)) << error;
        ASSERT_TRUE(write(writer, FRAMES[1]));
    }
    EXPECT_EQ(file_bytes(other.path), pcap_bytes({RECORDING_LINK_AX25, true, true}, {FRAMES[0], FRAMES[1]}));
}

// Guards against a capture killed halfway through a record: what follows it
// would be read as part of it.
TEST(RecordingWriter, ATornLastRecordIsCutBackBeforeTheNextIsWritten) {
    const std::string whole = pcap_bytes({RECORDING_LINK_AX25}, {FRAMES[0], FRAMES[1]});
    for (long cut : {5L, 34L - 10L}) {  // in the record's frame; in its header
        TempFile file(whole.substr(0, whole.size() - static_cast<std::size_t>(cut)));
        RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(recording_create(writer, file.path, error)) << error;
        EXPECT_EQ(writer.cut_bytes, 34 - cut);
        ASSERT_TRUE(write(writer, FRAMES[2]));
        EXPECT_EQ(file_bytes(file.path), pcap_bytes({RECORDING_LINK_AX25}, {FRAMES[0], FRAMES[2]}));
    }
}

// Guards against -w emptying whatever file it is given: a file that is not
// an AX.25 pcap to go on with is refused, with the reason, and left alone.
TEST(RecordingWriter, AFileThatIsNoRecordingToContinueIsRefusedAndLeftAsItWas) {
    std::string short_snaplen = pcap_bytes({RECORDING_LINK_AX25}, {});
    short_snaplen.replace(16, 4, std::string("\x64\0\0\0", 4));
    std::string damaged = pcap_bytes({RECORDING_LINK_AX25}, {FRAMES[0], FRAMES[1], FRAMES[2]});
    damaged.replace(58 + 8, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    struct Case {
        std::string bytes, reason;
    };
    const Case cases[] = {
        {pcap_bytes({1}, {{1766226000123, "xx"}}), "e' un pcap di tipo 1 (EN10MB)"},
        {pcap_bytes({RECORDING_LINK_AX25_KISS}, {}), "e' un pcap di tipo 202 (AX25_KISS)"},
        {pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[0]}}), "e' un file pcapng"},
        {"a log of an earlier run\n", "non e' un file pcap"},
        {pcap_bytes({RECORDING_LINK_AX25}, {}).substr(0, 20), "e' un pcap con l'intestazione tagliata"},
        {short_snaplen, "e' un pcap che tiene al piu' 100 byte per frame"},
        {damaged, "e' danneggiato al record 2 (byte 58)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TempFile file(c.bytes);
        RecordingWriter writer;
        std::string error;
        EXPECT_FALSE(recording_create(writer, file.path, error));
        EXPECT_EQ(error,
                  file.path + ": " + c.reason + "; -w aggiunge frame solo a un pcap di tipo 3 (AX.25)");
        EXPECT_FALSE(recording_writing(writer));
        EXPECT_EQ(file_bytes(file.path), c.bytes);
    }
}

// A pipe cannot be continued: it gets a header of its own, as standard output does.
TEST(RecordingWriter, APipeGetsAHeaderOfItsOwn) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    {
        RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(recording_create(writer, "/dev/fd/" + std::to_string(ends[1]), error)) << error;
        ASSERT_TRUE(write(writer, FRAMES[0]));
    }
    char got[256];
    const ssize_t n = read(ends[0], got, sizeof got);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(std::string(got, n > 0 ? std::size_t(n) : 0), pcap_bytes({RECORDING_LINK_AX25}, {FRAMES[0]}));
}

TEST(RecordingReader, TakesEitherByteOrderAndPrecisionAndBothLinkTypes) {
    const std::string frame = FRAMES[1].bytes;
    const std::vector<Record> ax25 = {{1766226000123, frame}, {1766226000999, frame}};
    // Type 202 holds the KISS command byte first; a record without one is passed over.
    const std::vector<Record> kiss = {
        {1766226000123, '\x00' + frame}, {1766226000500, ""}, {1766226000999, '\x10' + frame}};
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
    TempFile ethernet_ng(pcapng_section({{1}, {1}}, {{1, {1766226000123, "xx"}}}));
    EXPECT_FALSE(recording_open(reader, ethernet_ng.path, error));
    EXPECT_EQ(error, "impossibile leggere " + ethernet_ng.path +
                         ": il tipo di collegamento 1 (EN10MB) non e' AX.25; talvex legge i tipi 3 (AX.25) e "
                         "202 (AX.25 con KISS)");
    TempFile cut(pcap_bytes({RECORDING_LINK_AX25}, {}).substr(0, 10));
    EXPECT_FALSE(recording_open(reader, cut.path, error));
    EXPECT_EQ(error.rfind("impossibile leggere " + cut.path + ": ", 0), 0u) << error;
    EXPECT_FALSE(recording_open(reader, "/nonexistent-talvex.pcap", error));
    EXPECT_EQ(error, std::string("impossibile leggere /nonexistent-talvex.pcap: ") + std::strerror(ENOENT));
}

// Guards against 32-bit seconds read as signed: a recording made from 2038 on
// was replayed as made in 1901.
TEST(RecordingReader, TimesFrom2038OnKeepTheirYear) {
    const std::int64_t in_2040 = 0x83AA7E80LL * 1000 + 123;  // 2040-01-01 00:00:00.123 UTC
    const std::int64_t last = 0xFFFFFFFFLL * 1000 + 999;     // 2106-02-07 06:28:15.999, the last one
    const std::vector<Record> records = {{in_2040, FRAMES[0].bytes}, {last, FRAMES[0].bytes}};
    for (const PcapLayout& layout :
         {PcapLayout{RECORDING_LINK_AX25}, PcapLayout{RECORDING_LINK_AX25, true, true}}) {
        TempFile file(pcap_bytes(layout, records));
        const std::vector<Record> back = read_all(file.path);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].wall_ms, in_2040);
        EXPECT_EQ(back[1].wall_ms, last);
    }
    TempFile written("");
    {
        RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(recording_create(writer, written.path, error)) << error;
        ASSERT_TRUE(write(writer, records[0]));
    }
    const std::vector<Record> back = read_all(written.path);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].wall_ms, in_2040) << "what -w writes in 2040 replays as 2040";
}

// Guards against a pcapng with more than one interface read as no frame at all.
TEST(RecordingReader, ReadsEveryAX25InterfaceOfAPcapngAndCountsTheOthersSkipped) {
    // AX.25 in microseconds, Ethernet, AX.25 with KISS in nanoseconds, AX.25 in 2^-10 s.
    const std::vector<PcapngInterface> interfaces = {
        {RECORDING_LINK_AX25}, {1}, {RECORDING_LINK_AX25_KISS, 9}, {RECORDING_LINK_AX25, 0x80 | 10}};
    const std::string ethernet(14, '\0');
    const std::vector<PcapngPacket> packets = {
        {0, {1766226000123, FRAMES[0].bytes}},          {1, {1766226000200, ethernet}},
        {2, {1766226000999, '\x10' + FRAMES[1].bytes}}, {1, {1766226001000, ethernet}},
        {3, {1766226001125, FRAMES[0].bytes}},
    };
    TempFile file(pcapng_section(interfaces, packets));
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(recording_open(reader, file.path, error)) << error;
    std::vector<Record> back;
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    while (recording_next(reader, kiss, wall_ms))
        back.push_back({wall_ms, std::string(kiss.begin(), kiss.end())});
    EXPECT_EQ(recording_read_error(reader), "");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].wall_ms, 1766226000123);
    EXPECT_EQ(back[0].bytes, kiss_of(FRAMES[0].bytes));
    EXPECT_EQ(back[1].wall_ms, 1766226000999);
    EXPECT_EQ(back[1].bytes, kiss_of(FRAMES[1].bytes, '\x10'));
    EXPECT_EQ(back[2].wall_ms, 1766226001125);
    EXPECT_EQ(reader.skipped_frames, 2u);
    EXPECT_EQ(reader.skipped_interfaces, 1u);
    EXPECT_EQ(recording_skipped_text(reader), file.path + ": saltati 2 frame di 1 interfaccia non AX.25");
}

// Guards against files joined with cat read only up to the end of the first.
TEST(RecordingReader, ReadsEverySectionOfPcapngFilesJoinedEndToEnd) {
    const std::string first = pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[0]}});
    // Another byte order, and other interfaces: the numbers start again with the section.
    const std::string second = pcapng_section({{1}, {RECORDING_LINK_AX25_KISS}},
                                              {{1, {FRAMES[1].wall_ms, '\x00' + FRAMES[1].bytes}}}, true);
    TempFile file(first + second + first);
    const std::vector<Record> back = read_all(file.path);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].bytes, kiss_of(FRAMES[0].bytes));
    EXPECT_EQ(back[1].bytes, kiss_of(FRAMES[1].bytes));
    EXPECT_EQ(back[1].wall_ms, FRAMES[1].wall_ms);
    EXPECT_EQ(back[2].bytes, kiss_of(FRAMES[0].bytes));
}

// Guards against a damaged file taken as a whole one: the replay stopped
// there, and nothing said so. What came before is replayed; then the reader
// says which record is damaged, where, and how.
TEST(RecordingReader, ADamagedRecordEndsTheReadingSayingWhereAndWhy) {
    // The second record begins at byte 58 of the pcap and at byte 104 (block 4) of the pcapng.
    const std::string pcap = pcap_bytes({RECORDING_LINK_AX25}, {FRAMES[0], FRAMES[1], FRAMES[2]});
    const std::string section = pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[0]}});
    const std::string next = testing::pcapng_packet({0, FRAMES[1]}, 6);
    const std::string tail = testing::pcapng_packet({0, FRAMES[2]}, 6);
    auto changed = [](std::string bytes, std::size_t at, const std::string& put) {
        return bytes.replace(at, put.size(), put);
    };
    struct Case {
        std::string title, bytes, said;
    };
    const Case cases[] = {
        {"pcap record length beyond any", changed(pcap, 58 + 8, std::string("\xFF\xFF\xFF\x7F", 4)),
         "il record 2, al byte 58, dichiara 2147483647 byte, piu' di 262144"},
        {"pcap record cut short", pcap.substr(0, 58 + 29),
         "il record 2, al byte 58, e' tagliato: il file finisce dopo 29 dei suoi 34 byte"},
        {"pcap record header cut short", pcap.substr(0, 58 + 5),
         "il record 2, al byte 58, e' tagliato: il file finisce dopo 5 dei 16 byte della sua intestazione"},
        {"pcapng block length not a multiple of 4",
         section + changed(next, 4, std::string("\x07\0\0\0", 4)) + tail,
         "il blocco 4, al byte 104, ha una lunghezza non valida (7 byte)"},
        {"pcapng block cut short", section + next.substr(0, 30),
         "il blocco 4, al byte 104, e' tagliato: il file finisce dopo 30 dei suoi 52 byte"},
        {"pcapng lengths at its ends differ",
         section + changed(next, 48, std::string("\x40\0\0\0", 4)) + tail,
         "il blocco 4, al byte 104, ha la lunghezza 52 in testa e 64 in coda"},
        {"pcapng packet longer than its block",
         section + changed(next, 20, std::string("\xE8\x03\0\0", 4)) + tail,
         "il blocco 4, al byte 104, dichiara 1000 byte di dati, piu' di quanti ne tiene"},
        {"pcapng packet of no interface", section + testing::pcapng_packet({1, FRAMES[1]}, 6) + tail,
         "il blocco 4, al byte 104, e' dell'interfaccia 1, che la sezione non dichiara"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempFile file(c.bytes);
        std::string error;
        const std::vector<Record> back = read_all(file.path, &error);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].bytes, kiss_of(FRAMES[0].bytes));
        EXPECT_EQ(error, "impossibile leggere " + file.path + ": " + c.said);
    }
}

// Guards against a clock set past 2106 (or before 1970) written as 1970 plus
// the seconds that fit, with nothing said.
TEST(RecordingWriter, TimesAPcapCannotHoldAreWrittenAtTheNearestAndSaidOnce) {
    const std::int64_t latest = 0xFFFFFFFFLL * 1000 + 999;
    TempFile file("");
    RecordingWriter writer;
    std::string error;
    ASSERT_TRUE(recording_create(writer, file.path, error)) << error;
    ASSERT_TRUE(write(writer, {latest + 86400000LL * 365, FRAMES[0].bytes}));  // 2107
    EXPECT_EQ(recording_take_notice(writer),
              file.path + ": un frame ha l'ora fuori dagli anni di un pcap (dal 1970 al 2106); questi frame sono "
                          "scritti con l'ora piu' vicina che vi sta");
    ASSERT_TRUE(write(writer, {-5000, FRAMES[0].bytes}));
    ASSERT_TRUE(write(writer, FRAMES[1]));
    EXPECT_EQ(recording_take_notice(writer), "") << "said once";
    recording_close(writer);
    const std::vector<Record> back = read_all(file.path);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].wall_ms, latest);
    EXPECT_EQ(back[1].wall_ms, 0);
    EXPECT_EQ(back[2].wall_ms, FRAMES[1].wall_ms);
}

// `bytes` compressed as one gzip member (gzip's own format, by zlib).
std::string gzip_of(const std::string& bytes) {
    z_stream zlib{};
    EXPECT_EQ(deflateInit2(&zlib, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zlib, bytes.size()) + 32, '\0');
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zlib.avail_in = static_cast<uInt>(bytes.size());
    zlib.next_out = reinterpret_cast<Bytef*>(out.data());
    zlib.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
    out.resize(zlib.total_out);
    deflateEnd(&zlib);
    return out;
}

// Every record of bytes given whole, as read_all reads a file.
std::vector<Record> read_bytes_all(const std::string& bytes, std::string& read_error) {
    RecordingReader reader;
    std::vector<Record> records;
    if (!recording_open_bytes(reader, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "x",
                              read_error))
        return records;
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    while (recording_next(reader, kiss, wall_ms)) records.push_back({wall_ms, std::string(kiss.begin(), kiss.end())});
    read_error = recording_read_error(reader);
    return records;
}

const std::string PCAP = pcap_bytes({RECORDING_LINK_AX25}, FRAMES);
const std::string PCAPNG = pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[0]}, {0, FRAMES[1]}}) +
                           pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[2]}}, true);

bool same_records(const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].wall_ms != b[i].wall_ms || a[i].bytes != b[i].bytes) return false;
    return true;
}

// Guards against a gzip'ed capture read as raw KISS: garbage printed,
// invented stations logged, status 0.
TEST(RecordingReader, ReadsGzipCompressedRecordingsFrameForFrameAsThePlainOnes) {
    struct Case {
        const char* title;
        std::string plain, compressed;
    };
    const Case cases[] = {
        {"pcap", PCAP, gzip_of(PCAP)},
        {"pcapng of two sections", PCAPNG, gzip_of(PCAPNG)},
        {"gzip members joined end to end", PCAP, gzip_of(PCAP.substr(0, 50)) + gzip_of(PCAP.substr(50))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempFile plain(c.plain), compressed(c.compressed);
        EXPECT_TRUE(recording_recognised(compressed.path));
        const std::vector<Record> expected = read_all(plain.path);
        ASSERT_EQ(expected.size(), 3u);
        EXPECT_TRUE(same_records(read_all(compressed.path), expected));
        std::string error;
        EXPECT_TRUE(same_records(read_bytes_all(c.compressed, error), expected));
        EXPECT_EQ(error, "");
    }
}

TEST(RecordingReader, ADamagedGzipOrAnotherCompressionOrContentIsRefusedSayingWhich) {
    const std::string compressed = gzip_of(PCAP);
    std::string flipped = compressed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    struct Case {
        const char* title;
        std::string bytes;
        std::string said;  // at the opening, or at the place the reading meets it
    };
    const Case cases[] = {
        {"gzip cut short", compressed.substr(0, compressed.size() - 6), "il file gzip e' tagliato"},
        {"gzip damaged", flipped, "i dati gzip sono danneggiati"},
        {"xz", std::string("\xFD" "7zXZ\0\x00\x04\xE6\xD6\xB4\x46", 12),
         "e' compresso con xz; talvex legge i file pcap e pcapng, anche compressi con gzip"},
        {"bzip2", "BZh91AY&SY\x01\x02", "e' compresso con bzip2"},
        {"zstd", std::string("\x28\xB5\x2F\xFD\x04\x00", 6), "e' compresso con zstd"},
        {"gzip of raw KISS", gzip_of(kiss_of(FRAMES[0].bytes) + kiss_of(FRAMES[1].bytes)),
         "non e' un file pcap o pcapng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempFile file(c.bytes);
        EXPECT_TRUE(recording_recognised(file.path)) << "taken as a recording, to be read or refused by name";
        RecordingReader reader;
        std::string error;
        if (recording_open(reader, file.path, error)) read_all(file.path, &error);
        EXPECT_EQ(error.rfind("impossibile leggere " + file.path + ": " + c.said, 0), 0u) << error;
    }
}

// Guards against the frames before gzip damage lost with it: zlib finds a
// wrong check (or a damaged block) in the same call that gives the bytes
// before it, and a file small enough for one call was refused whole.
TEST(RecordingReader, TheFramesBeforeGzipDamageAreReadThenTheDamageIsSaid) {
    std::string wrong_check = gzip_of(PCAP);
    wrong_check[wrong_check.size() - 8] = static_cast<char>(wrong_check[wrong_check.size() - 8] ^ 0x01);
    std::string plain_error, error;
    const std::vector<Record> plain = read_bytes_all(PCAP, plain_error);
    const std::vector<Record> read = read_bytes_all(wrong_check, error);
    EXPECT_TRUE(same_records(read, plain)) << read.size() << " frames of " << plain.size();
    EXPECT_EQ(error, "impossibile leggere x: i dati gzip sono danneggiati (incorrect data check)");
}

// Guards against a pcapng refused because its first section holds only
// other interfaces, though a later one holds AX.25 (tshark shows them).
TEST(RecordingReader, APcapngWhoseFirstSectionHoldsOnlyOtherInterfacesIsReadOnToTheNext) {
    const std::string ethernet = pcapng_section({{1}}, {{0, {1766226000000, std::string(14, '\0')}}});
    TempFile file(ethernet + pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[0]}, {0, FRAMES[1]}}));
    RecordingReader reader;
    std::string error;
    ASSERT_TRUE(recording_open(reader, file.path, error)) << error;
    std::vector<std::uint8_t> kiss;
    std::int64_t wall_ms = 0;
    int frames = 0;
    while (recording_next(reader, kiss, wall_ms)) ++frames;
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(recording_read_error(reader), "");
    EXPECT_EQ(recording_skipped_text(reader), file.path + ": saltati 1 frame di 1 interfaccia non AX.25");
}

// Guards against records cut by the capture's snaplen (editcap -s) dropped
// as damaged frames and blamed on the line's speed and the TNC.
TEST(RecordingReader, RecordsTheCaptureCutShortAreCountedAsCutNotHandedOn) {
    // A record's length (bytes 12 to 15 of its header) or an enhanced packet's
    // (bytes 24 to 27 of its block) larger than the bytes it holds.
    std::string pcap = PCAP;
    pcap[24 + 34 + 12] = 60;  // the second record: 18 bytes held of 60
    std::string packet = testing::pcapng_packet({0, FRAMES[1]}, 6);
    packet[24] = 60;
    const std::string pcapng = pcapng_section({{RECORDING_LINK_AX25}}, {{0, FRAMES[0]}}) + packet +
                               testing::pcapng_packet({0, FRAMES[2]}, 6);
    for (const std::string& bytes : {pcap, pcapng}) {
        TempFile file(bytes);
        RecordingReader reader;
        std::string error;
        ASSERT_TRUE(recording_open(reader, file.path, error)) << error;
        std::vector<std::uint8_t> kiss;
        std::int64_t wall_ms = 0;
        std::vector<std::string> frames;
        while (recording_next(reader, kiss, wall_ms)) frames.emplace_back(kiss.begin(), kiss.end());
        EXPECT_EQ(recording_read_error(reader), "");
        EXPECT_EQ(frames, (std::vector<std::string>{kiss_of(FRAMES[0].bytes), kiss_of(FRAMES[2].bytes)}));
        EXPECT_EQ(recording_cut_text(reader),
                  file.path + ": 1 frame tagliati dalla cattura (piu' lunghi del suo snaplen), non decodificati");
    }
}

// Writes `bytes` into the pipe's writing end, all of it (the pipe holds far more).
void put(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Guards against a pcap through a pipe blocking the program's one wait inside
// the reader while the rest of a record is still to come.
TEST(RecordingReader, APipeThatStallsInsideARecordIsWaitedForAndLosesNoFrame) {
    struct Case {
        const char* title;
        std::string bytes;
        std::size_t stall_at;  // the bytes the pipe gives before it stalls
    };
    const Case cases[] = {
        {"pcap, in the file's header", PCAP, 10},
        {"pcap, in the second record's header", PCAP, 24 + 34 + 5},
        {"pcap, in the second record's frame", PCAP, 24 + 34 + 20},
        {"pcapng, in a packet block", PCAPNG, PCAPNG.size() / 2},
        {"gzip, in its compressed bytes", gzip_of(PCAP), gzip_of(PCAP).size() / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        // As the line does: its first bytes read already, the rest to come through the pipe.
        const std::string first = c.bytes.substr(0, 4);
        put(ends[1], c.bytes.substr(4, c.stall_at - 4));
        RecordingReader reader;
        std::string error;
        ASSERT_TRUE(recording_open_stream(reader, ends[0], reinterpret_cast<const std::uint8_t*>(first.data()),
                                          first.size(), "pipe", error))
            << error;
        std::vector<std::string> frames;
        RecordingFrame frame;
        RecordingTake taken;
        while ((taken = recording_take(reader, frame)) == RecordingTake::frame)
            frames.emplace_back(reinterpret_cast<const char*>(frame.data), frame.length);
        EXPECT_EQ(taken, RecordingTake::waiting);
        EXPECT_EQ(recording_wait_fd(reader), ends[0]);
        put(ends[1], c.bytes.substr(c.stall_at));
        close(ends[1]);
        while ((taken = recording_take(reader, frame)) == RecordingTake::frame)
            frames.emplace_back(reinterpret_cast<const char*>(frame.data), frame.length);
        EXPECT_EQ(taken, RecordingTake::ended);
        EXPECT_EQ(recording_read_error(reader), "");
        EXPECT_EQ(recording_wait_fd(reader), -1);
        ASSERT_EQ(frames.size(), 3u);
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], FRAMES[i].bytes) << i;
    }
}

TEST(RecordingRecognised, GoesByTheFirstBytes) {
    struct Case {
        std::string bytes;
        bool recognised;
    };
    const Case cases[] = {
        {std::string("\xD4\xC3\xB2\xA1", 4), true},          // pcap, little-endian
        {std::string("\xA1\xB2\xC3\xD4", 4), true},          // pcap, big-endian
        {std::string("\x4D\x3C\xB2\xA1", 4), true},          // pcap with nanoseconds
        {std::string("\x0A\x0D\x0D\x0A\x1C\x00", 6), true},  // pcapng
        {std::string("\xC0\x00\x9C\x62\xC0", 5), false},     // raw KISS
        {std::string("\xD4\xC3\xB2", 3), false},             // too short to tell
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
