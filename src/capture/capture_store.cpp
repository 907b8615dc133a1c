// The capture store: one nothrow heap block per captured frame.
#include "capture/capture_store.h"

#include <cstring>
#include <new>

namespace talvex {

CaptureResult capture_step(CaptureStore& store, std::uint8_t& capture_on, const FrameBuffer& frame,
                           std::uint8_t modulus) {
    if (capture_on == 0) return CaptureResult::not_capturing;
    if (store.count >= CAPTURE_SLOTS) {
        capture_off(capture_on);
        return CaptureResult::store_full;
    }
    return capture_frame(store, capture_on, frame, modulus);
}

CaptureResult capture_frame(CaptureStore& store, std::uint8_t& capture_on, const FrameBuffer& frame,
                            std::uint8_t modulus) {
    if (store.count >= CAPTURE_SLOTS) return CaptureResult::store_full;
    // The loop always leaves the closing FEND inside the buffer; a length that
    // does not is no frame of the loop's and is not copied out of bounds.
    if (frame.length < 0 || frame.length >= FRAME_BUFFER_SIZE) return CaptureResult::not_capturing;
    const std::size_t size = static_cast<std::size_t>(frame.length) + 1;
    std::uint8_t* block = new (std::nothrow) std::uint8_t[size];
    if (block == nullptr) {
        capture_off(capture_on);
        return CaptureResult::no_memory;
    }
    std::memcpy(block, frame.data, size);
    CaptureEntry& entry = store.entries[store.count];
    entry.bytes.reset(block);
    entry.length = static_cast<std::uint16_t>(size);
    entry.modulus = modulus == MODULO_128 ? MODULO_128 : MODULO_8;
    ++store.count;
    return CaptureResult::stored;
}

void capture_off(std::uint8_t& capture_on) { capture_on = 0; }

void capture_clear(CaptureStore& store) {
    for (int i = 0; i < store.count; ++i) {
        store.entries[i].bytes.reset();
        store.entries[i].length = 0;
        store.entries[i].modulus = MODULO_8;
    }
    store.count = 0;
}

}  // namespace talvex
