// The one wait of the real host: why it woke, and that it sleeps otherwise.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/host.h"

namespace talvex {
namespace {

struct EventFd {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~EventFd() { close(fd); }
    void raise() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
    }
    void lower() const {
        std::uint64_t value = 0;
        [[maybe_unused]] ssize_t got = read(fd, &value, sizeof value);
    }
};

std::int64_t now_ms(const Host& host) { return clock_monotonic_ms(host.clock); }

TEST(HostWait, SaysWhyItWoke) {
    auto host = std::make_unique<Host>();
    const std::int64_t start = now_ms(*host);
    EXPECT_EQ(host_wait(*host, start + 30), WakeReason::deadline);
    EXPECT_GE(now_ms(*host), start + 30) << "slept until the deadline";

    wakeup_raise(host->line_ready);
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::line);
    EXPECT_EQ(host_wait(*host, now_ms(*host) + 20, false), WakeReason::deadline)
        << "a caller that knows bytes wait is not woken by them again";
    wakeup_clear(host->line_ready);

    key_queue_push(host->keys, 'x');
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::key) << "a queued key returns at once";
    key_queue_clear(host->keys);
}

TEST(HostWait, ARegisteredSourceWakesItAndItsKeysJoinTheQueueUntilItIsRemoved) {
    auto host = std::make_unique<Host>();
    EventFd window;
    int presents = 0;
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
TEST(HostWait, GetchSleepsThroughLineBytesAndASourceLeftOutWakesNobody) {
    auto host = std::make_unique<Host>();
    EventFd window;
    int presents = 0;
    const int id = host_add_source(
        *host, window.fd,
        [&](KeyQueue& keys) {
            window.lower();
            key_queue_push(keys, 'k');
        },
        [&] { ++presents; });
    wakeup_raise(host->line_ready);
    std::thread typist([&] {
        usleep(100 * 1000);
        window.raise();
    });
    EXPECT_EQ(getch(*host), 'k');
    typist.join();
    EXPECT_LE(presents, 3) << "getch woke for the line's bytes";
    wakeup_clear(host->line_ready);

    host_set_source_fd(*host, id, -1);
    window.raise();
    EXPECT_EQ(host_wait(*host, now_ms(*host) + 20), WakeReason::deadline) << "a source left out wakes nobody";
    host_set_source_fd(*host, id, window.fd);
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::key) << "and wakes the wait again once set";
    key_queue_clear(host->keys);
}

TEST(HostWait, AnEndSignalWakesItAndGetchThrows) {
    auto host = std::make_unique<Host>();
    host_catch_end_signals(*host);
    ASSERT_EQ(host_end_signal(*host), 0);
    raise(SIGQUIT);
    EXPECT_EQ(host_wait(*host, NO_DEADLINE), WakeReason::end_signal);
    EXPECT_EQ(host_end_signal(*host), SIGQUIT) << "Ctrl-\\ ends in order like Ctrl-C";
    EXPECT_THROW(getch(*host), EndRequested);
    for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(number, SIG_DFL);
}

}  // namespace
}  // namespace talvex
