// The one wait of the real host: why it woke, and that it sleeps otherwise.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/host/host.h"

namespace talvex {
namespace {

// Stands in for a line's or a window's descriptor: it is readable while its counter is above zero,
// so a test decides when a source has something to say. It owns the descriptor and closes it at
// scope end.
struct EventFd {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~EventFd() { close(fd); }
    // An eventfd takes exactly eight bytes and adds them to its counter, so two raises with no
    // read between them are seen as one event.
    void raise() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
    }
    // Reading resets the counter to zero. A handler that skipped this would leave the descriptor
    // readable, and the event would look new again. With EFD_NONBLOCK, a read at zero returns at
    // once.
    void lower() const {
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t got = read(fd, &value, sizeof value);
    }
};

// Deadlines given to the host are absolute times, so the tests build them from the host's own
// monotonic clock.
std::int64_t now_ms(const Host& host) { return clock_monotonic_ms(host.clock); }

TEST(HostWait, SaysWhyItWoke) {
    auto host = std::make_unique<Host>();
    const std::int64_t start = now_ms(*host);
    EXPECT_EQ(host_wait(*host, start + 30), WakeReason::deadline);
    EXPECT_GE(now_ms(*host), start + 30) << "slept until the deadline";

    // The line: a source whose events wake the wait as `line`, and only when asked for.
    EventFd line;
    int served = 0;
    const int id = host_add_source(*host, line.fd, [&](KeyQueue&) { ++served; line.lower(); }, nullptr);
    host_set_source_reason(*host, id, WakeReason::line);
    line.raise();
    // With no deadline only an event can end this wait, so a missed one hangs the test instead of
    // passing.
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::line);
    line.raise();
    // The false leaves the line's events out of the reasons to return: the handler still runs,
    // taking served from 1 to 2, but the wait goes on to its 20 ms deadline.
    EXPECT_EQ(host_wait(*host, now_ms(*host) + 20, false), WakeReason::deadline)
        << "a caller that knows frames wait is not woken by the line again";
    EXPECT_EQ(served, 2) << "but the line was read all the same";
    host_remove_source(*host, id);

    key_queue_push(host->keys, 'x');
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::key) << "a queued key returns at once";
    key_queue_clear(host->keys);
}

TEST(HostWait, ARegisteredSourceWakesItAndItsKeysJoinTheQueueUntilItIsRemoved) {
    auto host = std::make_unique<Host>();
    EventFd window;
    int presents = 0;
    // Chooses what the handler does: at first it only drains the descriptor, so the wait reports
    // the source; later it also queues a key, and the key is then the reason reported.
    bool typed = false;
    const int id = host_add_source(
        *host, window.fd,
        [&](KeyQueue& keys) {
            window.lower();
            if (typed) key_queue_push(keys, KEY_ESC);
        },
        [&] { ++presents; });
    window.raise();
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::source);
    EXPECT_GE(presents, 1) << "the source's picture is presented before the wait";
    typed = true;
    window.raise();
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::key);
    EXPECT_EQ(getch(*host), KEY_ESC);

    host_remove_source(*host, id);
    host_remove_source(*host, id + 100);  // unknown: nothing happens
    window.raise();
    EXPECT_EQ(host_wait(*host, now_ms(*host) + 20), WakeReason::deadline) << "a removed source wakes nobody";
    EXPECT_TRUE(host->sources.empty());
}

// A prompt waiting for its key while frames arrive sleeps: every pass of its
// wait presents, so a spinning wait would present thousands of times.
// Guards against a wait that, with a picture up (the map), presents every few
// milliseconds for ever once a present came just before it.
TEST(HostWait, APictureShownJustBeforeTheWaitIsPresentedOnceMoreAndThenItSleeps) {
    auto host = std::make_unique<Host>();
    int presents = 0;
    // With descriptor -1 and no read handler, this source can only be presented; it has no input
    // to wake the wait.
    host_add_source(*host, -1, nullptr, [&] { ++presents; });
    host_present(*host);  // as a flash's step does, just before the loop sleeps
    const std::int64_t start = now_ms(*host);
    EXPECT_EQ(host_wait(*host, start + 200), WakeReason::deadline);
    // A present every 5 ms would count about 40 in these 200 ms, so a limit of 3 tells sleeping
    // from spinning and still leaves room for the direct present and the put-off one.
    EXPECT_LE(presents, 3) << "the put-off present, not one every few ms: " << presents;
}

TEST(HostWait, GetchSleepsThroughLineBytesAndASourceLeftOutWakesNobody) {
    auto host = std::make_unique<Host>();
    EventFd line;
    EventFd window;
    int line_reads = 0;
    // The line's first read finds more bytes come after it; its second, the window's key.
    const int line_id = host_add_source(
        *host, line.fd,
        [&](KeyQueue&) {
            line.lower();
            if (++line_reads == 1) {
                line.raise();
            } else {
                window.raise();
            }
        },
        nullptr);
    host_set_source_reason(*host, line_id, WakeReason::line);
    int presents = 0;
    const int id = host_add_source(
        *host, window.fd,
        [&](KeyQueue& keys) {
            window.lower();
            key_queue_push(keys, 'k');
        },
        [&] { ++presents; });
    line.raise();
    EXPECT_EQ(getch(*host), 'k');
    EXPECT_LE(presents, 3) << "getch woke for the line's bytes";
    EXPECT_EQ(line_reads, 2) << "the line is read while a prompt waits";
    host_remove_source(*host, line_id);

    host_set_source_fd(*host, id, -1);
    window.raise();
    EXPECT_EQ(host_wait(*host, now_ms(*host) + 20), WakeReason::deadline) << "a source left out wakes nobody";
    host_set_source_fd(*host, id, window.fd);
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::key) << "and wakes the wait again once set";
    key_queue_clear(host->keys);
}

TEST(HostWait, ASourcesOwnDeadlineServesItWithoutWakingTheCaller) {
    auto host = std::make_unique<Host>();
    int served = 0;
    const int id = host_add_source(*host, -1, [&](KeyQueue&) { ++served; }, nullptr);
    host_set_source_reason(*host, id, WakeReason::line);
    host_set_source_wait(*host, id, -1, false, now_ms(*host) + 10);
    // Clears its own deadline once served; a deadline left in the past would stay due. It needs
    // the id, which exists only after registration, so it replaces the first handler afterwards.
    const auto served_and_moved_on = [&](KeyQueue&) {
        ++served;
        host_set_source_wait(*host, id, -1, false, -1);
    };
    host->sources[0].read_events = served_and_moved_on;
    EXPECT_EQ(host_wait(*host, now_ms(*host) + 50, false), WakeReason::deadline);
    EXPECT_EQ(served, 1) << "a stalled frame or a retry is served on its own deadline, in any wait";
}

TEST(HostWait, AnEndSignalWakesItAndGetchThrows) {
    auto host = std::make_unique<Host>();
    host_catch_end_signals(*host);
    ASSERT_EQ(host_end_signal(*host), 0);
    // The signal is raised before the wait begins, so the wait has to notice one that has already
    // come, not just one that interrupts its sleep.
    raise(SIGQUIT);
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::end_signal);
    EXPECT_EQ(host_end_signal(*host), SIGQUIT) << "Ctrl-\\ ends in order like Ctrl-C";
    EXPECT_THROW(getch(*host), EndRequested);
    // Signal handling belongs to the whole process, so the defaults are put back for the tests
    // that run after this one.
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(number, SIG_DFL);
}

}  // namespace
}  // namespace talvex
