// The link log: its name, its header, its lines byte for byte, appending
// across runs, and what happens when the file cannot be opened or written.
#include "log/link_log.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvex {
namespace {

namespace fs = std::filesystem;

// The header as a user finds it at the top of a new log.pkt.
const std::string HEADER =
    "Questo file, generato da TALVEX.EXE, contiene per ogni riga, nell'ordine, le seguenti "
    "informazioni:\n"
    "\n"
    "Nominativi del link;\n"
    "Nome del protocollo del piu' alto livello esistente;\n"
    "Numero totale dei pacchetti informativi scambiati\n"
    "  (Compresi quelli per i quali e' stata riscontrata collisione);\n"
    "Numero pacchetti inviati dall'uno all'altro lato del link;\n"
    "Numero collisioni rilevate;\n"
    "Ora inizio invio pacchetti I sul link;\n"
    "Ora e data termine invio pacchetti I sul link.\n"
    "\n"
    "\n";

// The expected line for `example_record`, 77 bytes with its line feed. The four spaces before
// "AX-25" are one that pads the pair to 22 columns, two that separate the fields, and one that
// belongs to the six-column protocol.
const std::string EXAMPLE_LINE =
    "N0CALL   <==>N1CALL-5    AX-25  012  007<->005  001  14:05  14:20  3-11-1990\n";

// Both texts are already padded to their full width, 22 and 6 characters, because the tests expect
// them in the line as they stand. The tests start from this record and change single fields, so a
// change here also changes what `EXAMPLE_LINE` and the variant lines must say.
LinkRecord example_record() {
    LinkRecord r{};
    std::strcpy(r.pair, "N0CALL   <==>N1CALL-5 ");
    std::strcpy(r.protocol, " AX-25");
    r.i_frames = 12;
    r.sent_a = 7;
    r.sent_b = 5;
    r.collisions = 1;
    r.start_time.hour = 14;
    r.start_time.minute = 5;
    r.end_time.hour = 14;
    r.end_time.minute = 20;
    r.end_date = {1990, 3, 11};
    // A date unlike `end_date`, so a line that printed the wrong one of the two would not match
    // `EXAMPLE_LINE`.
    r.start_date = {1989, 1, 1};  // never written
    return r;
}

// Binary mode keeps the bytes as they are on disk, which the byte for byte comparisons need. A
// file that is missing or cannot be read gives an empty string, just as an empty file does, so
// tests that care whether a file exists ask `fs::exists` as well.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives each test a new folder of its own under /tmp and removes it with all its contents
// afterwards, so that no log is carried over from one test to the next.
class LinkLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the name it chose over the six X's, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/talvex-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The final slash matters: `open_log` puts "log.pkt" straight after the path, so without it
    // the log would land beside the folder and not in it.
    std::string path_with_slash() const { return dir.string() + "/"; }
    fs::path log_path() const { return dir / "log.pkt"; }
    // A new log.pkt, its lines kept until it is made durable or sent as the loop sends them.
    void open_fresh(LinkLog& log, bool buffered) const {
        // Tests that loop over several cases call this again in the same folder. Without the
        // removal the next log would append to the lines of the case before and would not start
        // with a fresh header. Removing a file that does not exist is no error.
        fs::remove(log_path());
        std::string error;
        const std::string path = path_with_slash();
        // A failed ASSERT returns from this helper only, and the calling test goes on. The helper
        // returns void because the ASSERT macros need that.
        ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
        log.buffered = buffered;
    }

    fs::path dir;
};

// The path is a plain prefix: no separator is added, so "logs" gives "logslog.pkt" and "b:" gives
// "b:log.pkt". A null path counts as an empty one.
TEST(LogFileName, JoinsThePathAsTyped) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {nullptr, "log.pkt"},    {"", "log.pkt"},     {"logs/", "logs/log.pkt"},
        {"logs", "logslog.pkt"}, {"b:", "b:log.pkt"}, {"/var/log/talvex/", "/var/log/talvex/log.pkt"},
    };
    for (const Case& c : cases) EXPECT_EQ(log_file_name(c.path), c.name) << (c.path ? c.path : "null");
}

TEST(FormatLinkRecord, GivesTheDocumentedExampleLine) {
    EXPECT_EQ(format_link_record(example_record()), EXAMPLE_LINE);
}

// Each case changes one aspect of the example record and gives the whole line expected, so a
// column that moves by accident shows up too.
TEST(FormatLinkRecord, LineVariants) {
    struct Case {
        const char* title;
        void (*change)(LinkRecord&);
        const char* line;
    };
    const Case cases[] = {
        {"SSIDs 10 to 15 still fill 22 columns",
         [](LinkRecord& r) { std::strcpy(r.pair, "N0CALL-15<==>N1CALL-10"); },
         "N0CALL-15<==>N1CALL-10   AX-25  012  007<->005  001  14:05  14:20  3-11-1990\n"},
        {"counters of 1000 and more shift the line",
         [](LinkRecord& r) {
             // 65535 is the most a 16-bit counter holds, and it equals 1000 + 64535, the two
             // sides' counts. Three digits are a minimum width: larger numbers are written in full
             // and push the rest of the line to the right.
             r.i_frames = 65535;
             r.sent_a = 1000;
             r.sent_b = 64535;
             r.collisions = 12345;
         },
         "N0CALL   <==>N1CALL-5    AX-25  65535  1000<->64535  12345  14:05  14:20  3-11-1990\n"},
        {"callsign characters outside printable ASCII become '?'",
         [](LinkRecord& r) {
             // Escape, DEL, line feed and BEL, one at each changed position. The line feed matters
             // most, since written raw it would split one record over two lines. Each bad
             // character is replaced by exactly one '?', so the columns stay in place.
             r.pair[1] = '\x1b';
             r.pair[4] = '\x7f';
             r.pair[15] = '\n';
             r.protocol[0] = '\x07';
         },
         "N?CA?L   <==>N1?ALL-5   ?AX-25  012  007<->005  001  14:05  14:20  3-11-1990\n"},
        {"IP keeps its six columns", [](LinkRecord& r) { std::strcpy(r.protocol, "    IP"); },
         "N0CALL   <==>N1CALL-5       IP  012  007<->005  001  14:05  14:20  3-11-1990\n"},
        {"the date has no leading zeros, the times have",
         [](LinkRecord& r) {
             // The times are filled in order with the minutes first: {9, 7, 0, 0} prints as 07:09.
             // The date is year, month, day, and {2024, 1, 2} prints as 1-2-2024, month first.
             r.start_time = {0, 0, 0, 0};
             r.end_time = {9, 7, 0, 0};
             r.end_date = {2024, 1, 2};
         },
         "N0CALL   <==>N1CALL-5    AX-25  012  007<->005  001  00:00  07:09  1-2-2024\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new copy for each case, so that one case's change does not reach the next.
        LinkRecord r = example_record();
        c.change(r);
        EXPECT_EQ(format_link_record(r), c.line);
    }
}

// The file is read while the log is still open and before any send, so `open_log` itself must have
// pushed the header out and not left it in a buffer.
TEST_F(LinkLogTest, NewLogStartsWithTheHeader) {
    LinkLog log;
    std::string error;
    const std::string path = path_with_slash();
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    EXPECT_EQ(log.name, log_path().string());
    EXPECT_EQ(read_all(log_path()), HEADER) << "the header is on disk before any link";
}

TEST_F(LinkLogTest, LaterRunsAppendWithoutASecondHeader) {
    const std::string path = path_with_slash();
    std::string error;
    {
        // The first run. `write_link_record` only puts the line in the batch, and `log_send_lines`
        // moves it to the file, which the two reads around the send tell apart.
        LinkLog first;
        ASSERT_TRUE(open_log(first, path.c_str(), error)) << error;
        ASSERT_TRUE(write_link_record(first, example_record()));
        EXPECT_EQ(read_all(log_path()), HEADER) << "the line waits in the batch";
        ASSERT_TRUE(log_send_lines(first));
        EXPECT_EQ(read_all(log_path()), HEADER + EXAMPLE_LINE) << "sent: a crash now loses nothing";
    }
    LinkLog second;
    ASSERT_TRUE(open_log(second, path.c_str(), error)) << error;
    LinkRecord other = example_record();
    // Makes the second run's line differ from the first, so that a repeated or swapped line would
    // be noticed.
    other.i_frames = 1234;
    ASSERT_TRUE(write_link_record(second, other));
    // No send comes before this, so `close_log` must itself write out the line still waiting in
    // the batch. Afterwards the null `file` marks the log as closed.
    close_log(second);
    EXPECT_EQ(second.file, nullptr);
    EXPECT_EQ(read_all(log_path()), HEADER + EXAMPLE_LINE + format_link_record(other));
    EXPECT_TRUE(second.write_error.empty());
}

// "run" is the start of a file name here, not a folder: the log becomes "runlog.pkt" and nothing
// called "run" is created.
TEST_F(LinkLogTest, PathWithoutFinalSlashIsJoinedWithoutOne) {
    LinkLog log;
    std::string error;
    const std::string path = (dir / "run").string();
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    EXPECT_TRUE(fs::exists(dir / "runlog.pkt"));
    EXPECT_FALSE(fs::exists(dir / "run"));
}

TEST_F(LinkLogTest, PathLongerThanEightyCharactersWorks) {
    // The two folder names alone come to 120 characters, so the path passes 80 wherever the
    // temporary folder lies.
    const fs::path deep = dir / std::string(60, 'a') / std::string(60, 'b');
    fs::create_directories(deep);
    const std::string path = deep.string() + "/";
    ASSERT_GT(path.size(), 80u);
    LinkLog log;
    std::string error;
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    ASSERT_TRUE(write_link_record(log, example_record()));
    ASSERT_TRUE(log_send_lines(log));
    EXPECT_EQ(read_all(deep / "log.pkt"), HEADER + EXAMPLE_LINE);
}

// A refused open must leave an error of the form "name: reason", a null `file`, and a log on which
// the other calls can still be made. The two cases fail for different reasons, so the reason has
// to come from the system and cannot be a fixed text.
TEST_F(LinkLogTest, LogThatCannotBeOpenedIsReportedAndStaysClosed) {
    fs::create_directory(dir / "log.pkt");  // exists, but cannot be appended to
    struct Case {
        const char* title;
        std::string path;
        int error_number;
    };
    const Case cases[] = {
        {"missing directory", (dir / "missing").string() + "/", ENOENT},
        {"a directory in the file's place", path_with_slash(), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        LinkLog log;
        std::string error;
        EXPECT_FALSE(open_log(log, c.path.c_str(), error));
        EXPECT_EQ(error, c.path + "log.pkt: " + std::strerror(c.error_number));
        EXPECT_EQ(log.file, nullptr);
        // On a closed log a write fails and leaves a message in `write_error`, yet
        // `log_make_durable` still succeeds because nothing is waiting. `close_log` must also
        // accept a log that never opened.
        EXPECT_FALSE(write_link_record(log, example_record())) << "nothing goes through a closed log";
        EXPECT_FALSE(log.write_error.empty());
        EXPECT_TRUE(log_make_durable(log)) << "nothing written, nothing to make durable";
        close_log(log);
    }
    // `open_log` does not create the folders of a path that is missing.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Opens the log as `open_log` would for a user who is not root (root writes
// read-only files): in a child that gives root up first. True when the open
// was refused with exactly `expected` as the error.
bool refused_as_plain_user(const std::string& path, const std::string& expected) {
    // Without root the file modes already apply to this process, so the check can run here and
    // needs no child.
    if (geteuid() != 0) {
        LinkLog log;
        std::string error;
        return !open_log(log, path.c_str(), error) && error == expected && log.file == nullptr;
    }
    // Giving up root cannot be undone, and the rest of the tests may need it, so that is done in a
    // child process.
    const pid_t child = fork();
    if (child == 0) {
        // The group must go first: once the user is changed, the process no longer has the right
        // to change its group. Exit code 2 means that root could not be given up, and the parent
        // takes it as a failure like any other code but 0.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        LinkLog log;
        std::string error;
        const bool refused = !open_log(log, path.c_str(), error) && error == expected;
        // `_exit` ends the child without running the exit handlers or flushing the output buffers
        // copied from the parent, which would print the test program's pending output twice.
        _exit(refused && log.file == nullptr ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    // A child ended by a signal has no exit code, so it counts as a failure as well.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LinkLogTest, ReadOnlyLogIsReportedAndLeftAlone) {
    std::ofstream(log_path()) << "old\n";
    fs::permissions(log_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // `mkdtemp` opens the folder to its owner alone. Without this the child would be refused by
    // the folder, with the same EACCES, and the test would pass without ever trying the mode of
    // the file.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(refused_as_plain_user(path_with_slash(), log_path().string() + ": " + std::strerror(EACCES)));
    EXPECT_EQ(read_all(log_path()), "old\n");
}

// Guards against a log that opens but whose header never reached the disk.
TEST_F(LinkLogTest, HeaderThatCannotBeWrittenIsReported) {
    rlimit saved{};
    // Only the soft limit is lowered below. The hard limit stays as it was, so the process may
    // raise the soft one again afterwards.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tiny = saved;
    tiny.rlim_cur = 100;  // less than the header
    // Going over the size limit sends SIGXFSZ, which by default ends the process. Once it is
    // ignored, the write fails with EFBIG instead, and `open_log` can report that.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);

    LinkLog log;
    std::string error;
    const std::string path = path_with_slash();
    // The result is kept and checked only after the limit is lifted. The limit holds for any file
    // this process writes, including the test output if that goes to a file.
    const bool opened = open_log(log, path.c_str(), error);

    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, log_path().string() + ": " + std::strerror(EFBIG));
    EXPECT_EQ(log.file, nullptr);
    // A later run appends to a log that has content without writing a header, so a cut header left
    // behind would stay cut.
    EXPECT_FALSE(fs::exists(log_path())) << "no half header is left for the next run";
}

// On Linux each write to /dev/full fails with ENOSPC. The log is filled in by hand, without
// `open_log`, which would want to write a header first. Here the failure is expected from
// `write_link_record` itself, with no send in between.
TEST_F(LinkLogTest, LineThatCannotBeWrittenIsReported) {
    LinkLog log;
    log.name = "/dev/full";
    log.file = std::fopen("/dev/full", "w");
    ASSERT_NE(log.file, nullptr);
    EXPECT_FALSE(write_link_record(log, example_record()));
    EXPECT_EQ(log.write_error, std::string("/dev/full: ") + std::strerror(ENOSPC));
}

// The file may grow to `bytes` only, as on a disk that fills there: a write
// across the limit is cut short, and the next fails with EFBIG (the signal
// that would end the program ignored).
class FileSizeLimit {
public:
    // The limit applies to the whole process, so an object of this class should live in a small
    // block around the writes it is meant for. The signal is ignored before the limit drops, and
    // the destructor undoes the two in reverse order, so SIGXFSZ cannot strike in between.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = saved_;
        tiny.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would lift the limit at the end of its own life, while the other object was still
    // meant to hold it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

// Puts the number in `i_frames`, where it can be seen in the line. From 0 to 999 it fills three
// digits, so all those lines have the same length and the size of one serves to work out the
// limits for others. Above 65535 the cast would wrap round.
LinkRecord numbered_record(unsigned n) {
    LinkRecord r = example_record();
    r.i_frames = static_cast<std::uint16_t>(n);
    return r;
}

// What the loop does before a command: a buffered log keeps its lines until
// it is made durable.
bool send_as_the_loop(LinkLog& log) { return log.buffered ? log_make_durable(log) : log_send_lines(log); }

// Guards against a full disk leaving half a line that the next line is glued to.
TEST_F(LinkLogTest, ALineTheDiskCutsShortLeavesNothingOfItself) {
    // Record 2 is the one the disk cuts, so only the lines of records 1 and 3 are expected at the
    // end.
    const std::string first = format_link_record(numbered_record(1));
    const std::string third = format_link_record(numbered_record(3));
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "sent with the sync or before a command");
        LinkLog log;
        open_fresh(log, buffered);
        {
            // Room for the first line and 30 bytes of the second.
            FileSizeLimit limit(HEADER.size() + first.size() + 30);
            EXPECT_TRUE(write_link_record(log, numbered_record(1)));
            EXPECT_TRUE(send_as_the_loop(log));
            EXPECT_TRUE(write_link_record(log, numbered_record(2))) << "it waits in the batch";
            // The first 30 bytes of the second line fit and the rest does not. The send must fail
            // and cut the file back to where the second line began.
            EXPECT_FALSE(send_as_the_loop(log));
            EXPECT_EQ(log.write_error, log_path().string() + ": " + std::strerror(EFBIG));
        }
        EXPECT_EQ(read_all(log_path()), HEADER + first) << "cut back to its last whole line";
        ASSERT_TRUE(write_link_record(log, numbered_record(3)));
        ASSERT_TRUE(log_make_durable(log));
        EXPECT_EQ(read_all(log_path()), HEADER + first + third);
        EXPECT_TRUE(log.write_error.empty()) << "the log takes lines again";
        EXPECT_EQ(log_links_lost(log), 1u);
    }
}

// Guards against an end that counts only the links of its own save.
TEST_F(LinkLogTest, EveryLinkLostSinceTheOpeningIsCountedForTheEnd) {
    LinkLog log;
    std::string error;
    const std::string path = path_with_slash();
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    // With nothing lost there is nothing to say at the end.
    EXPECT_EQ(log_end_text(log), "");
    {
        // The limit is exactly the size of the header, so not one byte of a line fits. Each send
        // fails by itself, and each must add its own link to the count.
        FileSizeLimit full(HEADER.size());
        // Two links pushed out of the table while the disk is full, sent apart...
        for (unsigned n = 1; n <= 2; ++n) {
            EXPECT_TRUE(write_link_record(log, numbered_record(n)));
            EXPECT_FALSE(log_send_lines(log));
        }
    }
    // ...one when it has room again...
    EXPECT_TRUE(write_link_record(log, numbered_record(3)));
    EXPECT_TRUE(log_send_lines(log));
    EXPECT_TRUE(log.write_error.empty());
    // The send that worked cleared the error text but not the number of links lost before it.
    EXPECT_EQ(log_links_lost(log), 2u);
    {
        // ...and the ten of the table at the end, on a full disk again.
        FileSizeLimit full(HEADER.size() + format_link_record(numbered_record(3)).size());
        // These ten go into the batch without trouble and fail together in the one
        // `log_make_durable` below. They add 10 to the 2 lost earlier, which gives the 12 in the
        // closing text.
        for (unsigned n = 10; n < 20; ++n) EXPECT_TRUE(write_link_record(log, numbered_record(n)));
        EXPECT_FALSE(log_make_durable(log));
    }
    EXPECT_EQ(log_links_lost(log), 12u);
    EXPECT_EQ(log_end_text(log), "talvex: impossibile scrivere il log " + log_path().string() + ": " +
                                     std::strerror(EFBIG) + ": 12 link non salvati\n");
    EXPECT_EQ(read_all(log_path()), HEADER + format_link_record(numbered_record(3)));
}

// Guards against a batch lost whole for a disk that took part of it, and against a count that is off.
TEST_F(LinkLogTest, ABatchTheDiskTakesInPartKeepsItsWholeLinesAndCountsTheRest) {
    const std::string first = format_link_record(numbered_record(1));
    for (const bool buffered : {false, true}) {
        SCOPED_TRACE(buffered ? "buffered" : "sent with the sync or before a command");
        LinkLog log;
        open_fresh(log, buffered);
        // All five lines wait in the batch, so the disk's limit meets them in a single write.
        for (unsigned n = 1; n <= 5; ++n) EXPECT_TRUE(write_link_record(log, numbered_record(n)));
        {
            FileSizeLimit limit(HEADER.size() + first.size() + 20);  // room for one line and part of the next
            EXPECT_FALSE(log_make_durable(log));
        }
        EXPECT_EQ(read_all(log_path()), HEADER + first) << "the whole line stays, none is left half";
        // Five lines were waiting and one reached the file whole. The second, of which 20 bytes
        // fitted, counts as lost together with the three after it: 5 - 1 = 4.
        EXPECT_EQ(log_links_lost(log), 4u);
        EXPECT_NE(log_end_text(log).find(": 4 link non salvati\n"), std::string::npos) << log_end_text(log);
    }
}

// Guards against a flood's lines overrunning the batch or leaving the file out of their order.
TEST_F(LinkLogTest, AFullBatchGoesToTheFileOnItsOwnAndTheLinesKeepTheirOrder) {
    LinkLog log;
    std::string error;
    const std::string path = path_with_slash();
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    std::string lines;
    // At 77 bytes a line this is 77000 bytes, taken to be more than the batch holds. The test does
    // not rely on the exact size of the batch, only on some lines being sent before the loop asks.
    for (unsigned n = 0; n < 1000; ++n) {
        ASSERT_TRUE(write_link_record(log, numbered_record(n)));
        lines += format_link_record(numbered_record(n));
    }
    const std::string before_send = read_all(log_path());
    EXPECT_GT(before_send.size(), HEADER.size()) << "a full batch was sent without waiting for the loop";
    EXPECT_EQ(before_send.back(), '\n');
    // Compares with the start of the expected text, as long as what was found. Together with the
    // check for a final line feed, this shows that the batch went out between two lines, with none
    // missing or out of order.
    EXPECT_EQ(before_send, (HEADER + lines).substr(0, before_send.size())) << "whole lines, in their order";
    ASSERT_TRUE(log_send_lines(log));
    EXPECT_EQ(read_all(log_path()), HEADER + lines);
    EXPECT_EQ(log_links_lost(log), 0u);
}

// What logrotate does to the log between two sends, in each of its styles.
struct Rotation {
    const char* style;
    void (*rotate)(const fs::path& log);
    bool moved;  // the log's name names another file after it
};

const Rotation ROTATIONS[] = {
    {"create: moved, a new empty file made in its place",
     [](const fs::path& log) {
         // A rename does not disturb an open file: the log's handle now leads to "log.pkt.1", and
         // the name leads to the new empty file made on the next line.
         fs::rename(log, log.string() + ".1");
         std::ofstream{log};
     },
     true},
    {"compress: moved (to be compressed later), none in its place",
     [](const fs::path& log) { fs::rename(log, log.string() + ".1"); }, true},
    {"deleted", [](const fs::path& log) { fs::remove(log); }, true},
    {"copytruncate: copied, then emptied in place",
     [](const fs::path& log) {
         // The copy keeps the first line, and the emptied file is still the one the log has open.
         // It has lost its header too, so the next send must write that again.
         fs::copy_file(log, log.string() + ".1");
         fs::resize_file(log, 0);
     },
     false},
};

// Guards against lines going on into a moved or deleted file, and against NULs
// (a write at the old offset) in a file emptied in place.
TEST_F(LinkLogTest, EveryRotationStyleLeavesEachLineInOneFileAfterAHeader) {
    const std::string first = format_link_record(numbered_record(1));
    const std::string second = format_link_record(numbered_record(2));
    const std::string third = format_link_record(numbered_record(3));
    for (const Rotation& rotation : ROTATIONS) {
        SCOPED_TRACE(rotation.style);
        // A copy left by the style before would make `fs::copy_file` fail, as it does not
        // overwrite by default, and after "deleted" it would be taken for a file of this style.
        fs::remove(dir / "log.pkt.1");
        LinkLog log;
        open_fresh(log, false);
        ASSERT_TRUE(write_link_record(log, numbered_record(1)));
        ASSERT_TRUE(log_send_lines(log));
        rotation.rotate(log_path());
        ASSERT_TRUE(write_link_record(log, numbered_record(2)));
        ASSERT_TRUE(log_make_durable(log));
        EXPECT_EQ(log.reopened, rotation.moved);
        // The flag stays set until the caller clears it, which the test does here in the caller's
        // place. If it is set again after the next send, the log was reopened without need.
        log.reopened = false;
        ASSERT_TRUE(write_link_record(log, numbered_record(3)));
        ASSERT_TRUE(log_send_lines(log));
        EXPECT_FALSE(log.reopened) << "told once, not at every send";
        close_log(log);
        // The same result for all four styles: one header, then the two lines written after the
        // rotation.
        EXPECT_EQ(read_all(log_path()), HEADER + second + third);
        // After "deleted" there is no second file, and the first line is gone with the log.
        if (fs::exists(dir / "log.pkt.1")) {
            EXPECT_EQ(read_all(dir / "log.pkt.1"), HEADER + first);
        }
        EXPECT_TRUE(log.write_error.empty()) << log.write_error;
    }
}

// Guards against the lines of a moved log being lost when no new one can be made.
TEST_F(LinkLogTest, ANewLogThatCannotBeMadeIsSaidAndTheLinesStayInTheOldOne) {
    const fs::path folder = dir / "logs";
    fs::create_directory(folder);
    LinkLog log;
    std::string error;
    const std::string path = folder.string() + "/";
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    // The open file moves along with its folder, so the handle still works while a new file under
    // the old name fails with ENOENT.
    fs::rename(folder, dir / "moved");  // the name's folder is gone
    ASSERT_TRUE(write_link_record(log, numbered_record(1)));
    // Succeeds although `write_error` is set: the line did reach the disk, in the moved file. The
    // error tells that the log could not be made again under its name, not that a link was lost.
    ASSERT_TRUE(log_make_durable(log));
    EXPECT_EQ(log.write_error, (folder / "log.pkt").string() + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(log.reopened);
    fs::create_directory(folder);
    ASSERT_TRUE(write_link_record(log, numbered_record(2)));
    ASSERT_TRUE(log_make_durable(log));
    EXPECT_TRUE(log.reopened) << "tried again at the next send";
    EXPECT_TRUE(log.write_error.empty());
    close_log(log);
    EXPECT_EQ(read_all(dir / "moved" / "log.pkt"), HEADER + format_link_record(numbered_record(1)));
    EXPECT_EQ(read_all(folder / "log.pkt"), HEADER + format_link_record(numbered_record(2)));
    EXPECT_EQ(log_links_lost(log), 0u);
}

TEST(LogReopenedText, NamesTheLogAndFitsTheRow) {
    LinkLog log;
    log.name = "/var/lib/talvex/log.pkt";
    EXPECT_EQ(log_reopened_text(log, std::string::npos), "Log riaperto: /var/lib/talvex/log.pkt: spostato o cancellato");
    // This name has 5 + 80 + 8 = 93 characters, more than the 59 of the row by itself. The cut
    // must come out of the name's middle, so that the file's name and the reason after it stay
    // whole.
    log.name = "/srv/" + std::string(80, 'x') + "/log.pkt";
    const std::string text = log_reopened_text(log, 59);
    EXPECT_EQ(text.size(), 59u);
    EXPECT_NE(text.find("/log.pkt: spostato o cancellato"), std::string::npos) << text;
}

// Runs `open_and_write` as a user who is not root, in a child that gives root
// up (to `uid`, `gid`) first; true when it returned true.
bool as_plain_user(uid_t uid, gid_t gid, bool (*open_and_write)(const std::string&), const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        // `setgroups` empties the list of extra groups, through which the child might still reach
        // a file by group. All three steps need root, so the user id is given up last.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        _exit(open_and_write(path) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool open_and_write_one(const std::string& path) {
    LinkLog log;
    std::string error;
    // Each step runs only if the one before succeeded. The line must be on its way to the disk
    // before this returns, because the child then leaves through `_exit`, which flushes nothing.
    return open_log(log, path.c_str(), error) && write_link_record(log, example_record()) && log_make_durable(log);
}

// Guards against a log the service may write but not read being taken for
// none and created again, empty: earlier runs' lines lost.
TEST_F(LinkLogTest, ALogThatMayBeWrittenButNotReadIsAppendedTo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files to other users";
    constexpr uid_t SERVICE = 65534;
    constexpr gid_t SERVICE_GROUP = 65534;
    struct Case {
        const char* title;
        uid_t owner;
        gid_t group;
        fs::perms mode;
    };
    const Case cases[] = {
        {"mode 0200, the service's own", SERVICE, SERVICE_GROUP, fs::perms::owner_write},
        {"mode 0620, another user's, the service's group writes", 0, SERVICE_GROUP,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
    };
    // The service user must be able to enter the folder, which `mkdtemp` opened to its owner
    // alone.
    fs::permissions(dir, fs::perms::all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::ofstream(log_path()) << HEADER << "earlier\n";
        ASSERT_EQ(chown(log_path().c_str(), c.owner, c.group), 0);
        fs::permissions(log_path(), c.mode);
        EXPECT_TRUE(as_plain_user(SERVICE, SERVICE_GROUP, open_and_write_one, path_with_slash()));
        // This read works because the test itself still runs as root, which the file's mode does
        // not stop.
        EXPECT_EQ(read_all(log_path()), HEADER + "earlier\n" + EXAMPLE_LINE);
        fs::remove(log_path());
    }
}

// Guards against a file made empty (by hand, by logrotate) staying without its header.
TEST_F(LinkLogTest, AnEmptyExistingLogGetsTheHeader) {
    // The temporary object creates an empty file and closes it at once, so `open_log` finds a log
    // that exists with nothing in it and must treat it like a new one.
    std::ofstream{log_path()};
    LinkLog log;
    std::string error;
    const std::string path = path_with_slash();
    ASSERT_TRUE(open_log(log, path.c_str(), error)) << error;
    ASSERT_TRUE(write_link_record(log, example_record()));
    close_log(log);
    EXPECT_EQ(read_all(log_path()), HEADER + EXAMPLE_LINE);
}

// No file was ever opened, so the writes are refused, but each one still adds a lost link. The
// closing text can then give the full number even for a run without a log.
TEST(LinkLogClosed, EveryLinkSentToALogThatDidNotOpenIsCounted) {
    LinkLog log;
    for (unsigned n = 0; n < 3; ++n) EXPECT_FALSE(write_link_record(log, numbered_record(n)));
    EXPECT_EQ(log_links_lost(log), 3u);
    EXPECT_NE(log_end_text(log).find(": 3 link non salvati\n"), std::string::npos) << log_end_text(log);
}

TEST(LogStatusText, FitsTheRowKeepingThePathsEndsAndTheWholeReason) {
    const std::string prefix = "Errore di scrittura su ";
    const std::string full = std::strerror(ENOSPC);
    constexpr std::size_t ROW = 59;  // row 25 between the date and the clock
    const std::string LONG_PATH = "/home/operator/radio/archivio/2026/log.pkt";
    struct Case {
        const char* title;
        std::string error;
        std::size_t width;
        std::string text;
    };
    // The prefix takes 23 of the 59 columns, and ": No space left on device" takes 25, which
    // leaves 11 for the name: "srv/log.pkt" just fits, and a longer path becomes ".../log.pkt".
    // With 5 more there are 16, so five characters of the beginning come back. With 11 more there
    // are 22: less the three dots, 19, split into 9 in front and 10 behind.
    const Case cases[] = {
        {"fits as it is", "log.pkt: " + full, ROW, prefix + "log.pkt: " + full},
        {"exactly fills the row", "srv/log.pkt: " + full, ROW, prefix + "srv/log.pkt: " + full},
        {"a long path loses its middle, the file's name stays", LONG_PATH + ": " + full, ROW,
         prefix + ".../log.pkt: " + full},
        {"with more room, some of the beginning", LONG_PATH + ": " + full, ROW + 5,
         prefix + "/home.../log.pkt: " + full},
        {"and half of each end", LONG_PATH + ": " + full, ROW + 11,
         prefix + "/home/ope...26/log.pkt: " + full},
        {"a reason too long for any of the name is cut at the end", "/tmp/log.pkt: " + std::string(40, 'r'),
         ROW, (prefix + "...: " + std::string(40, 'r')).substr(0, ROW)},
        {"an error without a reason is a name", std::string(60, 'n'), 40, prefix + "nnnnnnn...nnnnnnn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string text = log_status_text(prefix, c.error, c.width);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), c.width);
    }
}

}  // namespace
}  // namespace talvex
