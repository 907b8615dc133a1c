/*
 * Drives capture_step with hand-built frames and checks which bytes the store keeps, how its count
 * moves and when the capture switch is turned off. Each test gets a fresh store, frame buffer and
 * switch; step() loads the bytes into the buffer and hands all three to capture_step, which takes
 * the frame from the buffer and may change the switch. The replaced operator new[] lets one test
 * make the allocation of a copy fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "support/frames.h"
#include "capture/capture_store.h"

#if !defined(__SANITIZE_ADDRESS__)
namespace {
int array_news_to_fail = 0;  // the next this-many nothrow array allocations fail
}  // namespace

// The sanitizers bring their own allocator; this replacement is for the plain build only.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (array_news_to_fail > 0) {
        --array_news_to_fail;
        return nullptr;
    }
    // malloc(0) may return null, which a caller would take for a failed allocation, so a size of 0
    // asks for 1 byte.
    return std::malloc(size == 0 ? 1 : size);
}
#endif

namespace talvex {
namespace {

using frames::Bytes;

// `rest` replaces the builder's default PID, so held(0x21) ends right after its control byte: 2
// bytes in front, 14 of addresses, 1 control and the closing FEND make 18.
Bytes held(std::uint8_t control, Bytes rest = {}, std::vector<frames::Address> via = {}) {
    frames::Ax25 parts;
    parts.control = control;
    parts.rest = std::move(rest);
    parts.via = std::move(via);
    Bytes bytes = frames::ax25_bytes(parts);
    bytes.insert(bytes.begin(), {FEND, 0x00});
    bytes.push_back(FEND);
    return bytes;
}

// The held frame into the buffer, as the loop leaves it after unescaping.
void load(FrameBuffer& buffer, const Bytes& held) {
    // The copy has no bound of its own: `held` must not be empty and must fit in buffer.data.
    std::copy(held.begin(), held.end(), buffer.data);
    // The length is the index of the closing FEND, not a byte count: 17 for an 18-byte frame.
    buffer.length = static_cast<std::int16_t>(held.size() - 1);
}

// Call it only for a filled entry, since it reads `length` bytes through the entry's pointer.
Bytes entry_bytes(const CaptureEntry& entry) { return Bytes(entry.bytes.get(), entry.bytes.get() + entry.length); }

struct StoreTest : ::testing::Test {
    std::unique_ptr<CaptureStore> store = std::make_unique<CaptureStore>();
    std::unique_ptr<FrameBuffer> frame = std::make_unique<FrameBuffer>();
    // Passed to capture_step as a variable, so the tests can see it switched off.
    std::uint8_t capture_on = 1;

    CaptureResult step(const Bytes& bytes) {
        load(*frame, bytes);
        return capture_step(*store, capture_on, *frame);
    }
};

TEST_F(StoreTest, EveryKindOfFrameIsCopiedWholeFromFendToFendInOrderOfArrival) {
    const std::vector<Bytes> heard = {
        held(0x00, {0xF0, 'h', 'i'}),                  // I
        held(0x21),                                     // RR
        held(0x3F),                                     // SABM
        held(0x03, {0xF0}, {{"DIGI1", 1}, {"DIGI2"}}),  // UI through two digipeaters
        {FEND, FEND},                                   // two FENDs in a row: nothing between them
    };
    for (const Bytes& bytes : heard) EXPECT_EQ(step(bytes), CaptureResult::stored);
    ASSERT_EQ(store->count, heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const CaptureEntry& entry = store->entries[i];
        // An entry's length counts both FENDs, one more than the buffer's length: {FEND, FEND} has
        // length 1 in the buffer and 2 in its entry.
        EXPECT_EQ(entry.length, frames::held_length(heard[i]) + 1);
        EXPECT_EQ(entry_bytes(entry), heard[i]) << "entry " << i;
        EXPECT_EQ(entry.bytes[0], FEND);
        EXPECT_EQ(entry.bytes[entry.length - 1], FEND);
    }
    EXPECT_EQ(capture_on, 1);
}

TEST_F(StoreTest, WithCaptureOffNothingIsStored) {
    capture_on = 0;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(held(0x03, {0xF0})), CaptureResult::not_capturing);
    EXPECT_EQ(store->count, 0);
    EXPECT_EQ(capture_on, 0);
}

TEST_F(StoreTest, The250thFrameIsStoredAndThe251stSwitchesCaptureOffEveryTime) {
    // The loop index is each frame's last information byte, which identifies the frame in its slot
    // later on.
    for (int i = 0; i < CAPTURE_SLOTS; ++i) ASSERT_EQ(step(held(0x03, {0xF0, std::uint8_t(i)})), CaptureResult::stored);
    EXPECT_EQ(store->count, CAPTURE_SLOTS);
    EXPECT_EQ(capture_on, 1) << "the 250th frame leaves capture on";
    EXPECT_EQ(step(held(0x03, {0xF0})), CaptureResult::store_full);
    EXPECT_EQ(capture_on, 0);
    capture_on = 1;  // switched on again while full
    EXPECT_EQ(step(held(0x03, {0xF0})), CaptureResult::store_full);
    EXPECT_EQ(capture_on, 0);
    EXPECT_EQ(store->count, CAPTURE_SLOTS);
    // The byte before the closing FEND is still 249, the index of the last frame stored, so
    // neither refused frame overwrote the last slot.
    EXPECT_EQ(store->entries[CAPTURE_SLOTS - 1].bytes[store->entries[CAPTURE_SLOTS - 1].length - 2], 249);
}

TEST_F(StoreTest, ClearReleasesEveryCopyKeepsTheSwitchAndTheNextFrameGoesIntoEntryZero) {
    for (int i = 0; i < 3; ++i) step(held(0x03, {0xF0}));
    capture_clear(*store);
    EXPECT_EQ(store->count, 0);
    // Entry 2 was the last one filled; its null pointer shows that clearing frees the copies as
    // well as resetting the count.
    EXPECT_EQ(store->entries[2].bytes, nullptr);
    EXPECT_EQ(capture_on, 1);
    const Bytes next = held(0x21);
    EXPECT_EQ(step(next), CaptureResult::stored);
    EXPECT_EQ(store->count, 1);
    EXPECT_EQ(entry_bytes(store->entries[0]), next);
}

TEST_F(StoreTest, AFrameTheHeapHasNoRoomForIsNotStoredAndSwitchesCaptureOff) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#else
    const Bytes first = held(0x00, {0xF0, 'o', 'n', 'e'});
    const Bytes second = held(0x21);
    step(first);
    step(second);
    // Only nothrow array allocations use up this failure. The vectors that build the next frame
    // allocate through plain operator new, so the failure is left for the store's copy.
    array_news_to_fail = 1;
    EXPECT_EQ(step(held(0x03, {0xF0, 'x'})), CaptureResult::no_memory);
    array_news_to_fail = 0;
    EXPECT_EQ(capture_on, 0);
    ASSERT_EQ(store->count, 2);
    EXPECT_EQ(entry_bytes(store->entries[0]), first) << "the copies already stored stay whole";
    EXPECT_EQ(entry_bytes(store->entries[1]), second);
    // The slot the failed frame would have taken stays empty, and the count does not move past it.
    EXPECT_EQ(store->entries[2].bytes, nullptr);
#endif
}

// The bytes alone do not tell the modulus. Under modulo 128, 0xC8 0x9B is a two-byte control field
// with N(S) 100 and N(R) 77; under modulo 8, 0xC8 is the whole field, with N(S) 4 and N(R) 6, and
// 0x9B is the PID.
TEST_F(StoreTest, EachEntryKeepsTheModulusItsFrameWasReadWith) {
    struct Case {
        std::uint8_t control;
        Bytes rest;
        std::uint8_t passed;
        std::uint8_t kept;
    };
    const Case cases[] = {
        {0x6F, {}, MODULO_8, MODULO_8},                   // SABME
        {0xC8, {0x9B, 0xF0, 'x'}, MODULO_128, MODULO_128},  // its pair's I frame
        {0x01, {0xFE}, MODULO_128, MODULO_128},           // its pair's RR
        {0x43, {}, MODULO_8, MODULO_8},                   // DISC
        {0xC8, {0x9B, 0xF0, 'x'}, MODULO_8, MODULO_8},    // the same bytes once the pair has ended
        {0x21, {}, 0, MODULO_8},                          // no modulus the decoder gives
        {0x21, {}, 255, MODULO_8},
    };
    for (const Case& c : cases) {
        load(*frame, held(c.control, c.rest));
        EXPECT_EQ(capture_step(*store, capture_on, *frame, c.passed), CaptureResult::stored);
    }
    step(held(0x21));  // a frame whose modulus is not given
    ASSERT_EQ(store->count, std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(store->entries[i].modulus, cases[i].kept) << "entry " << i;
        EXPECT_EQ(entry_bytes(store->entries[i]), held(cases[i].control, cases[i].rest)) << "entry " << i;
    }
    EXPECT_EQ(store->entries[std::size(cases)].modulus, MODULO_8);
}

TEST_F(StoreTest, ALengthOutsideTheBufferIsNeverCopied) {
    frame->length = -1;
    EXPECT_EQ(capture_step(*store, capture_on, *frame), CaptureResult::not_capturing);
    // As length + 1 bytes are copied, the largest valid length is FRAME_BUFFER_SIZE - 1; this one
    // would read a byte past the buffer.
    frame->length = FRAME_BUFFER_SIZE;
    EXPECT_EQ(capture_step(*store, capture_on, *frame), CaptureResult::not_capturing);
    EXPECT_EQ(store->count, 0);
}

}  // namespace
}  // namespace talvex
