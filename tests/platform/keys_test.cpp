// The key queue hands keys out in order, an extended key as 0 and its scan
// code, and drops what does not fit without ever splitting a pair.
#include "platform/console/keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvex {
namespace {

std::vector<int> drain(KeyQueue& queue) {
    std::vector<int> codes;
    while (!key_queue_empty(queue)) codes.push_back(key_queue_pop(queue));
    return codes;
}

TEST(KeyQueueTest, ExtendedKeysComeOutAsZeroThenTheScanCode) {
    KeyQueue queue;
    key_queue_clear(queue);
    key_queue_push(queue, 'a');
    key_queue_push_extended(queue, SCAN_F5);
    key_queue_push(queue, KEY_ESC);
    EXPECT_EQ(drain(queue), (std::vector<int>{'a', 0, SCAN_F5, KEY_ESC}));
    EXPECT_EQ(key_queue_pop(queue), 0);
}

TEST(KeyQueueTest, FullQueueDropsKeysAndNeverSplitsAPair) {
    KeyQueue queue;
    key_queue_clear(queue);
    // Start part way round the ring so the codes wrap.
    for (int i = 0; i < 10; ++i) key_queue_push(queue, 'x');
    for (int i = 0; i < 10; ++i) key_queue_pop(queue);
    std::vector<int> expected;
    for (int i = 0; i < KEY_QUEUE_SIZE - 1; ++i) {
        key_queue_push(queue, static_cast<std::uint8_t>('0' + i % 10));
        expected.push_back('0' + i % 10);
    }
    key_queue_push_extended(queue, SCAN_UP);  // one place left: the pair is dropped whole
    key_queue_push(queue, 'y');               // the last place
    key_queue_push(queue, 'z');               // dropped
    expected.push_back('y');
    EXPECT_EQ(drain(queue), expected);
    key_queue_push_extended(queue, SCAN_DOWN);
    EXPECT_EQ(drain(queue), (std::vector<int>{0, SCAN_DOWN}));
}

}  // namespace
}  // namespace talvex
