// A digipeater node the heap cannot give is left out; nothing is written through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "ax25/ax25.h"
#include "support/frames.h"

#if !defined(__SANITIZE_ADDRESS__)
namespace {
int nothrow_news_to_fail = 0;  // the next this-many nothrow allocations fail
int nothrow_news_to_pass = 0;  // ...after this many have passed
}  // namespace

// The sanitizers bring their own allocator; this replacement is for the plain build only.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (nothrow_news_to_pass > 0) {
        --nothrow_news_to_pass;
    } else if (nothrow_news_to_fail > 0) {
        --nothrow_news_to_fail;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}
#endif

namespace talvex {
namespace {

TEST(OutOfMemory, DigipeaterNodeThatCannotBeObtainedIsLeftOutAndTheWalkGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#else
    frames::Ax25 parts;
    parts.via = {{"DIGI1", 1}, {"DIGI2", 2}, {"DIGI3", 3}};
    const frames::Bytes held = frames::held_frame(frames::ax25_bytes(parts));
    DecodedFrame frame{};
    nothrow_news_to_pass = 1;
    nothrow_news_to_fail = 1;
    const DecodeResult result = decode_frame(held.data(), frames::held_length(held), frame);
    nothrow_news_to_fail = 0;
    ASSERT_EQ(result, DecodeResult::decoded);
    ASSERT_NE(frame.digipeaters, nullptr);
    EXPECT_STREQ(frame.digipeaters->callsign.text, "DIGI1 -1 ");
    ASSERT_NE(frame.digipeaters->next, nullptr);
    EXPECT_STREQ(frame.digipeaters->next->callsign.text, "DIGI3 -3 ");
    EXPECT_EQ(frame.digipeaters->next->next, nullptr);
    EXPECT_EQ(frame.kind, 'U');
    EXPECT_EQ(frame.pid, 0xF0);
#endif
}

}  // namespace
}  // namespace talvex
