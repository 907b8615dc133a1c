// The key queue: 8-bit codes as the DOS console gave them.
//
// A plain key is its character code; an extended key is two codes, 0 and then
// its scan code. The terminal feeds the queue, and so does a graphics window
// while one is up; the program reads it with kbhit/getch (platform/host.h).
#pragma once

#include <cstdint>

namespace talvex {

constexpr int KEY_QUEUE_SIZE = 64;

// DOS scan codes of the extended keys the program knows.
enum ScanCode : std::uint8_t {
    SCAN_F1 = 0x3B,
    SCAN_F2 = 0x3C,
    SCAN_F3 = 0x3D,
    SCAN_F4 = 0x3E,
    SCAN_F5 = 0x3F,
    SCAN_F6 = 0x40,
    SCAN_F7 = 0x41,
    SCAN_F8 = 0x42,
    SCAN_F9 = 0x43,
    SCAN_F10 = 0x44,
    SCAN_HOME = 0x47,
    SCAN_UP = 0x48,
    SCAN_PGUP = 0x49,
    SCAN_LEFT = 0x4B,
    SCAN_RIGHT = 0x4D,
    SCAN_END = 0x4F,
    SCAN_DOWN = 0x50,
    SCAN_PGDN = 0x51,
    SCAN_INS = 0x52,
    SCAN_DEL = 0x53,
};

constexpr std::uint8_t KEY_ESC = 27;

struct KeyQueue {
    std::uint8_t codes[KEY_QUEUE_SIZE];
    int head;   // next code to read
    int count;  // codes waiting
};

void key_queue_clear(KeyQueue& queue);
bool key_queue_empty(const KeyQueue& queue);
// Adds a plain key; a full queue drops it (a key typed faster than the program reads).
void key_queue_push(KeyQueue& queue, std::uint8_t code);
// Adds 0 and the scan code together, or nothing when both do not fit.
void key_queue_push_extended(KeyQueue& queue, std::uint8_t scan_code);
// Takes the oldest code; 0 when the queue is empty.
std::uint8_t key_queue_pop(KeyQueue& queue);

}  // namespace talvex
