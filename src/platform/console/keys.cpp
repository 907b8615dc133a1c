// The key queue: a ring of KEY_QUEUE_SIZE codes. An extended key goes in as
// its two codes or not at all, so a reader never sees a scan code without the
// 0 before it.
#include "platform/console/keys.h"

namespace talvex {

namespace {

void append(KeyQueue& queue, std::uint8_t code) {
    queue.codes[(queue.head + queue.count) % KEY_QUEUE_SIZE] = code;
    ++queue.count;
}

}  // namespace

void key_queue_clear(KeyQueue& queue) {
    queue.head = 0;
    queue.count = 0;
}

bool key_queue_empty(const KeyQueue& queue) { return queue.count == 0; }

void key_queue_push(KeyQueue& queue, std::uint8_t code) {
    if (queue.count >= KEY_QUEUE_SIZE) return;
    append(queue, code);
}

void key_queue_push_extended(KeyQueue& queue, std::uint8_t scan_code) {
    if (queue.count > KEY_QUEUE_SIZE - 2) return;
    append(queue, 0);
    append(queue, scan_code);
}

std::uint8_t key_queue_pop(KeyQueue& queue) {
    if (queue.count == 0) return 0;
    const std::uint8_t code = queue.codes[queue.head];
    queue.head = (queue.head + 1) % KEY_QUEUE_SIZE;
    --queue.count;
    return code;
}

}  // namespace talvex
