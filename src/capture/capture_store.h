// The capture store: heap copies of the frames the receive loop collected
// while capture was on, in order of arrival, for the analysis viewer.
//
// Data model: a fixed table of CAPTURE_SLOTS entries and the number in use.
// Entry n (n < count) owns one heap block holding the frame buffer from its
// opening FEND through its closing FEND, after unescaping: FEND, the KISS
// command byte, the AX.25 frame, FEND, so `length` is the buffer's length + 1.
// A frame is copied as it was collected, so an entry may hold a frame the
// decoders drop. Each entry also keeps the modulus the receive loop read the
// frame with (an I or S frame of a pair whose SABME was heard is numbered
// modulo 128, nothing in its bytes says so, and the pair may have ended by the
// time the frame is viewed). The table takes no heap; each copy is one block of
// exactly its frame's size. Capture switches itself off when the table is full
// or the heap has no block; the copies already stored stay as they are. What
// the menu shows of the switch is wired by the receive loop.
#pragma once

#include <cstdint>
#include <memory>

#include "ax25/ax25.h"
#include "serial/frame_buffer.h"

namespace talvex {

constexpr int CAPTURE_SLOTS = 250;

struct CaptureEntry {
    std::unique_ptr<std::uint8_t[]> bytes;  // the copy; the store owns it
    std::uint16_t length = 0;               // bytes in the copy, both FENDs included
    std::uint8_t modulus = MODULO_8;        // MODULO_8, or MODULO_128 as the decoder read the frame
};

struct CaptureStore {
    CaptureEntry entries[CAPTURE_SLOTS];
    std::uint16_t count = 0;  // entries 0..count-1 hold copies
};

// What the capture step did with one collected frame.
enum class CaptureResult {
    not_capturing,  // capture is off: nothing happened
    stored,         // copied into entry count-1
    store_full,     // the table was full: not stored, capture switched off
    no_memory,      // the heap had no block: not stored, capture switched off
};

// The capture step of the receive loop for the collected, unescaped frame and
// the modulus it was decoded with (DecodedFrame::modulus; a frame that did not
// decode so far is MODULO_8): capture_frame while there is room, capture_off
// when the table is full.
CaptureResult capture_step(CaptureStore& store, std::uint8_t& capture_on, const FrameBuffer& frame,
                           std::uint8_t modulus = MODULO_8);
// Copies the frame (length + 1 bytes from its opening FEND) into the next
// entry with its modulus (any value but MODULO_128 is kept as MODULO_8). A
// frame whose length lies outside the buffer, or a full table, is not stored;
// a heap that has no block switches capture off.
CaptureResult capture_frame(CaptureStore& store, std::uint8_t& capture_on, const FrameBuffer& frame,
                            std::uint8_t modulus = MODULO_8);
// Switches capture off.
void capture_off(std::uint8_t& capture_on);
// Releases every copy and empties the table; capture_on is not changed.
void capture_clear(CaptureStore& store);

}  // namespace talvex
