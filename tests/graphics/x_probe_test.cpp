// The display's answer to the X setup request, from a server of the test's
// own over TCP: taken, refused with its reason, closed at once, never
// answered (within the time given), nothing listening; and the user's cookie
// sent with the request.
#include "platform/graphics/x_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace talvex {
namespace {

// What the server does once it has read the client's request. success_with_cookie is conditional:
// it accepts only if the expected cookie was in the request and otherwise refuses like failed, so
// the client's verdict shows whether the cookie was sent.
enum class Reply { success_with_cookie, failed, close_at_once, silent };

// A listener on 127.0.0.1 at 6000 + number, for one client.
struct FakeServer {
    int fd = -1;
    int number = 0;
    std::thread thread;

    explicit FakeServer(Reply reply, const std::string& cookie = "") {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The first port that binds wins, from 6300 to 6499, so servers alive at the same time get
        // different numbers.
        for (number = 300; number < 500; ++number) {
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        }
        // Listening starts before the constructor returns, so a probe can connect at once and wait
        // in the queue even if the thread has not reached accept yet.
        listen(fd, 1);
        // Started last, since serve uses fd. The cookie is captured by value because the caller's
        // string may be a temporary. The captured this is why copying is deleted.
        thread = std::thread([this, reply, cookie] { serve(reply, cookie); });
    }
    ~FakeServer() {
        // Wakes a thread still blocked in accept when no client came, so that join can return. The
        // descriptor is closed only after the join, while nothing can still be using it.
        shutdown(fd, SHUT_RDWR);
        thread.join();
        close(fd);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::string display() const { return "127.0.0.1:" + std::to_string(number); }

    void serve(Reply reply, const std::string& cookie) {
        const int client = accept(fd, nullptr, nullptr);
        if (client < 0) return;
        char request[256] = {};
        const ssize_t got = read(client, request, sizeof request);
        // Built with an explicit length because the binary request contains zero bytes; a failed
        // or empty read gives an empty string.
        const std::string sent(request, got > 0 ? static_cast<std::size_t>(got) : 0);
        // The empty check matters: find("") succeeds at position 0 and would count as a cookie
        // sent.
        const bool cookie_sent = !cookie.empty() && sent.find(cookie) != std::string::npos;
        const std::string reason = "No protocol specified";
        switch (reply) {
            case Reply::success_with_cookie: {
                // Byte 0 is the status, 0 for failed and 1 for success. For a failure byte 1 is
                // the length of the reason, here 21, and 11 is the protocol's major version.
                const char failed_head[8] = {0, static_cast<char>(reason.size()), 11, 0, 0, 0, 0, 0};
                const char success_head[8] = {1, 0, 11, 0, 0, 0, 0, 0};
                write(client, cookie_sent ? success_head : failed_head, 8);
                if (!cookie_sent) write(client, reason.data(), reason.size());
                break;
            }
            case Reply::failed: {
                const char head[8] = {0, static_cast<char>(reason.size()), 11, 0, 0, 0, 0, 0};
                write(client, head, 8);
                write(client, reason.data(), reason.size());
                break;
            }
            case Reply::close_at_once: break;
            // Keeps the connection open without writing; returning here at once would look like
            // close_at_once to the probe.
            case Reply::silent: {
                char rest[16];
                while (read(client, rest, sizeof rest) > 0) {
                }  // until the probe gives up and closes
                break;
            }
        }
        close(client);
    }
};

// An Xauthority file with one wildcard record for display `number`.
std::string authority_file(int number, const std::string& cookie) {
    const std::string path = ::testing::TempDir() + "/xauthority-" + std::to_string(getpid());
    std::ofstream out(path, std::ios::binary);
    // Writes a two-byte length, high byte first, then the text: the 18 characters of the protocol
    // name are preceded by 0x00 0x12.
    auto counted = [&out](const std::string& text) {
        out.put(static_cast<char>(text.size() >> 8)).put(static_cast<char>(text.size() & 0xFF)) << text;
    };
    out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFF));  // FamilyWild
    counted("");
    counted(std::to_string(number));
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
    return path;
}

TEST(XProbe, TellsTakenRefusedAndSilentDisplaysApartWithinItsTime) {
    struct Case {
        const char* name;
        Reply reply;
        XProbeResult result;
        const char* reason;
    };
    const Case cases[] = {
        {"refused with a reason", Reply::failed, XProbeResult::refused, "No protocol specified"},
        {"closed at once", Reply::close_at_once, XProbeResult::refused, ""},
        {"never answers", Reply::silent, XProbeResult::no_answer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.reply);
        const auto before = std::chrono::steady_clock::now();
        const XProbe probe = x_probe(server.display().c_str(), nullptr, 300);
        EXPECT_EQ(probe.result, c.result);
        EXPECT_EQ(probe.reason, c.reason);
        // The bound is far above the 300 ms given to the probe, leaving room for a slow machine
        // while still catching a probe that hangs on the silent server.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
    }
}

TEST(XProbe, SendsTheUsersCookieForThatDisplay) {
    const std::string cookie = "0123456789abcdef";
    FakeServer with_cookie(Reply::success_with_cookie, cookie);
    const std::string right = authority_file(with_cookie.number, cookie);
    EXPECT_EQ(x_probe(with_cookie.display().c_str(), right.c_str(), 2000).result, XProbeResult::answered);

    FakeServer other_number(Reply::success_with_cookie, cookie);
    // The record names the next display, say 302 for a server at 301, so it must not match and the
    // server must see no cookie.
    const std::string wrong = authority_file(other_number.number + 1, cookie);
    EXPECT_EQ(x_probe(other_number.display().c_str(), wrong.c_str(), 2000).result, XProbeResult::refused)
        << "a cookie of another display was sent";
    unlink(right.c_str());
}

// 9371 means port 15371, outside the range the fake servers use. The remaining names hold no
// display number to connect to.
TEST(XProbe, NothingListeningOrNoDisplayNameIsUnreachable) {
    for (const char* display : {":9371", "127.0.0.1:9371", "nonsense", "", ":", "host:x"})
        EXPECT_EQ(x_probe(display, nullptr, 500).result, XProbeResult::unreachable) << display;
    EXPECT_EQ(x_probe(nullptr, nullptr, 500).result, XProbeResult::unreachable);
}

}  // namespace
}  // namespace talvex
