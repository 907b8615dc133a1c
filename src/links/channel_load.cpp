#include "links/channel_load.h"

#include <array>
#include <bit>
#include <cstring>

namespace talvex {
namespace {

constexpr int STUFF_AFTER_ONES = 5;  // HDLC: a zero goes after five ones in a row
constexpr int FCS_SLICES = 8;        // bytes the FCS takes at a time

// What one byte does to the stuffing, sent least significant bit first, for
// each run of ones (0 to 4) it follows: the zeros stuffed into it (high
// nibble) and the run it leaves (low nibble).
constexpr std::array<std::array<std::uint8_t, 256>, STUFF_AFTER_ONES> make_stuffing_table() {
    std::array<std::array<std::uint8_t, 256>, STUFF_AFTER_ONES> table{};
    for (int run_in = 0; run_in < STUFF_AFTER_ONES; ++run_in) {
        for (int byte = 0; byte < 256; ++byte) {
            int run = run_in;
            int stuffed = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (((byte >> bit) & 1) == 0) {
                    run = 0;
                    continue;
                }
                if (++run == STUFF_AFTER_ONES) {
                    ++stuffed;
                    run = 0;
                }
            }
            table[run_in][byte] = static_cast<std::uint8_t>(stuffed << 4 | run);
        }
    }
    return table;
}

constexpr auto STUFFING = make_stuffing_table();

// The FCS of AX.25 (HDLC's CRC-16, reflected polynomial 0x8408, from 0xFFFF),
// eight bytes at a time: slice k is what a byte does to the CRC followed by k
// more bytes (slice 0 a byte alone).
constexpr std::array<std::array<std::uint16_t, 256>, FCS_SLICES> make_fcs_slices() {
    std::array<std::array<std::uint16_t, 256>, FCS_SLICES> slices{};
    for (int byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
        slices[0][byte] = crc;
    }
    for (int k = 1; k < FCS_SLICES; ++k)
        for (int byte = 0; byte < 256; ++byte) {
            const std::uint16_t before = slices[k - 1][byte];
            slices[k][byte] = static_cast<std::uint16_t>((before >> 8) ^ slices[0][before & 0xFF]);
        }
    return slices;
}

constexpr auto FCS_SLICE = make_fcs_slices();

// Eight bytes as sent: the first byte in the low bits, so bit i of the word
// is the i-th bit on the radio. A little-endian machine loads them so as
// they lie; another puts them in that order one by one.
inline std::uint64_t load_sent_order(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    for (int i = FCS_SLICES - 1; i >= 0; --i) word = word << 8 | bytes[i];
    return word;
}

inline void stuff_byte(std::uint8_t byte, std::uint8_t& run, std::uint32_t& stuffed) {
    const std::uint8_t entry = STUFFING[run][byte];
    stuffed += entry >> 4;
    run = entry & 0x0F;
}

inline std::uint16_t fcs_step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ FCS_SLICE[0][(crc ^ byte) & 0xFF]);
}

inline std::uint16_t fcs_word(std::uint16_t crc, std::uint64_t word) {
    const std::uint64_t x = word ^ crc;
    std::uint16_t next = 0;
    for (int k = 0; k < FCS_SLICES; ++k) next ^= FCS_SLICE[FCS_SLICES - 1 - k][(x >> (8 * k)) & 0xFF];
    return next;
}

// Eight bytes of stuffing at once: most words of a frame (text, callsigns
// shifted left) hold no five ones in a row, and then nothing is stuffed and
// the run they leave is their top ones. A word that stuffs goes byte by byte.
inline void stuff_word(std::uint64_t word, const std::uint8_t* bytes, std::uint8_t& run, std::uint32_t& stuffed) {
    const std::uint64_t five = word & (word >> 1) & (word >> 2) & (word >> 3) & (word >> 4);
    // No five ones inside (so not all ones), and none with the run before: the run after is the top ones.
    if (five == 0 && run + __builtin_ctzll(~word) < STUFF_AFTER_ONES) {
        run = static_cast<std::uint8_t>(__builtin_clzll(~word));
        return;
    }
    for (int i = 0; i < FCS_SLICES; ++i) stuff_byte(bytes[i], run, stuffed);
}

constexpr std::uint32_t FRAME_MASK = LOAD_FRAME_SLOTS - 1;
constexpr std::uint32_t INDEX_MASK = LOAD_STATION_INDEX - 1;
static_assert((LOAD_FRAME_SLOTS & FRAME_MASK) == 0, "the ring's size is a power of two");
static_assert((LOAD_STATION_INDEX & INDEX_MASK) == 0, "the index size is a power of two");
static_assert(LOAD_STATION_SLOTS < LOAD_NO_STATION, "a record number fits its field");
constexpr int CALLSIGN_CHARS = 9;

std::size_t bucket_of(std::int64_t second) {
    return static_cast<std::size_t>(((second % LOAD_WINDOW_SECONDS) + LOAD_WINDOW_SECONDS) % LOAD_WINDOW_SECONDS);
}

std::int64_t second_of(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// Was a bucket of `counted` second within the window that ends at `now_ms`?
bool second_in_window(std::int64_t counted, std::int64_t now_ms) {
    const std::int64_t now = second_of(now_ms);
    return counted >= 0 && counted <= now && now - counted < LOAD_WINDOW_SECONDS;
}

// The index entry a callsign starts its search at: its nine characters mixed.
std::uint32_t home_of(const char* callsign) {
    std::uint64_t word = 0;
    std::memcpy(&word, callsign, 8);
    word ^= static_cast<std::uint64_t>(static_cast<unsigned char>(callsign[8])) << 56;
    word *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(word >> 40) & INDEX_MASK;
}

// The index entry that holds `callsign`, or the empty entry where it would go.
std::uint32_t index_entry(const ChannelLoad& load, const char* callsign) {
    std::uint32_t at = home_of(callsign);
    while (load.index[at] != 0 && std::memcmp(load.stations[load.index[at] - 1].callsign, callsign, CALLSIGN_CHARS) != 0)
        at = (at + 1) & INDEX_MASK;
    return at;
}

// Every record no frame of the window names leaves the index and is free
// again: done when no record is left, so a sender heard again soon after
// its minute finds its record still there, at no cost.
void sweep_idle(ChannelLoad& load) {
    std::memset(load.index, 0, sizeof load.index);
    load.first_free = LOAD_NO_STATION;
    for (std::uint16_t n = 0; n < load.never_used; ++n) {
        LoadStation& station = load.stations[n];
        if (station.frames == 0) {
            station.next_free = load.first_free;
            load.first_free = n;
            continue;
        }
        load.index[index_entry(load, station.callsign)] = static_cast<std::uint16_t>(n + 1);
    }
}

// A record for a new sender; `swept` says whether the index was made anew for it.
std::uint16_t free_record(ChannelLoad& load, bool& swept) {
    swept = load.first_free == LOAD_NO_STATION && load.never_used == LOAD_STATION_SLOTS;
    if (swept) sweep_idle(load);
    // There is always one now: a record is in use only while one of the ring's frames names it.
    std::uint16_t number = load.first_free;
    if (number != LOAD_NO_STATION) load.first_free = load.stations[number].next_free;
    else number = load.never_used++;
    return number;
}

// The record of a sender, found (perhaps idle since its minute) or taken anew; counts its frame.
std::uint16_t note_sender(ChannelLoad& load, const char* callsign) {
    std::uint32_t at = index_entry(load, callsign);
    if (load.index[at] != 0) {
        const std::uint16_t number = static_cast<std::uint16_t>(load.index[at] - 1);
        if (load.stations[number].frames++ == 0) ++load.station_count;
        return number;
    }
    bool swept = false;
    const std::uint16_t number = free_record(load, swept);
    if (swept) at = index_entry(load, callsign);  // the entries have moved
    LoadStation& station = load.stations[number];
    std::memcpy(station.callsign, callsign, CALLSIGN_CHARS);
    station.frames = 1;
    load.index[at] = static_cast<std::uint16_t>(number + 1);
    ++load.station_count;
    return number;
}

// A record whose last frame left the window stays in the index, idle, until a sweep.
void release_sender(ChannelLoad& load, std::uint16_t number) {
    if (number != LOAD_NO_STATION && --load.stations[number].frames == 0) --load.station_count;
}

// The oldest frame out of the ring: its sums and its senders with it.
LoadFrame take_oldest(ChannelLoad& load) {
    const LoadFrame frame = load.frames[load.oldest];
    load.oldest = (load.oldest + 1) & FRAME_MASK;
    --load.count;
    load.air_bits -= frame.air_bits;
    load.collisions -= frame.collisions;
    release_sender(load, frame.senders[0]);
    release_sender(load, frame.senders[1]);
    return frame;
}

// A full ring's oldest frame, kept on in the bucket of its second.
void spill_oldest(ChannelLoad& load) {
    const LoadFrame frame = take_oldest(load);
    const std::int64_t second = second_of(frame.heard_ms);
    LoadSecond& bucket = load.spilled[bucket_of(second)];
    if (bucket.second != second) {
        if (bucket.second < 0 || bucket.frames + bucket.collisions + bucket.air_bits == 0) ++load.spilled_count;
        bucket = LoadSecond{second, 0, 0, 0};
    }
    bucket.frames += 1;
    bucket.collisions += frame.collisions;
    bucket.air_bits += frame.air_bits;
}

// The frames whose minute is over at `now_ms` leave the window.
void expire(ChannelLoad& load, std::int64_t now_ms) {
    while (load.count != 0 && now_ms - load.frames[load.oldest].heard_ms >= LOAD_WINDOW_MS) take_oldest(load);
    if (load.spilled_count == 0) return;
    load.spilled_count = 0;
    for (LoadSecond& bucket : load.spilled) {
        if (bucket.second >= 0 && !second_in_window(bucket.second, now_ms) && bucket.second <= second_of(now_ms))
            bucket = LoadSecond{};
        if (bucket.second >= 0) ++load.spilled_count;
    }
}

}  // namespace

void channel_load_init(ChannelLoad& load) {
    load.oldest = load.count = 0;
    load.air_bits = load.collisions = 0;
    for (LoadSecond& bucket : load.spilled) bucket = LoadSecond{};
    load.spilled_count = 0;
    std::memset(load.index, 0, sizeof load.index);
    load.first_free = LOAD_NO_STATION;
    load.never_used = 0;
    load.station_count = 0;
    load.newest_ms = -1;
}

std::uint16_t channel_load_fcs(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    std::size_t i = 0;
    for (; i + FCS_SLICES <= length; i += FCS_SLICES) crc = fcs_word(crc, load_sent_order(bytes + i));
    for (; i < length; ++i) crc = fcs_step(crc, bytes[i]);
    return static_cast<std::uint16_t>(~crc);
}

std::uint32_t channel_load_stuffed_zeros(const std::uint8_t* bytes, std::size_t length) {
    std::uint8_t run = 0;
    std::uint32_t stuffed = 0;
    std::size_t i = 0;
    for (; i + FCS_SLICES <= length; i += FCS_SLICES) stuff_word(load_sent_order(bytes + i), bytes + i, run, stuffed);
    for (; i < length; ++i) stuff_byte(bytes[i], run, stuffed);
    return stuffed;
}

// One pass over the bytes for both the FCS and the stuffing, eight at a time:
// every frame heard goes through here.
std::uint32_t channel_load_air_bits(const std::uint8_t* frame, std::size_t length) {
    if (length == 0) return 0;
    std::uint16_t crc = 0xFFFF;
    std::uint8_t run = 0;
    std::uint32_t stuffed = 0;
    std::size_t i = 0;
    for (; i + FCS_SLICES <= length; i += FCS_SLICES) {
        const std::uint64_t word = load_sent_order(frame + i);
        crc = fcs_word(crc, word);
        stuff_word(word, frame + i, run, stuffed);
    }
    for (; i < length; ++i) {
        crc = fcs_step(crc, frame[i]);
        stuff_byte(frame[i], run, stuffed);
    }
    crc = static_cast<std::uint16_t>(~crc);
    // The FCS goes out low byte first, stuffed like the rest.
    stuff_byte(static_cast<std::uint8_t>(crc & 0xFF), run, stuffed);
    stuff_byte(static_cast<std::uint8_t>(crc >> 8), run, stuffed);
    return static_cast<std::uint32_t>((length + AX25_FCS_BYTES) * 8) + 2 * HDLC_FLAG_BITS + stuffed;
}

void channel_load_add_frame(ChannelLoad& load, std::int64_t heard_ms, std::uint32_t air_bits, const char* sender,
                            const char* repeater) {
    if (load.newest_ms >= 0 && load.newest_ms - heard_ms >= LOAD_WINDOW_MS) channel_load_init(load);
    if (heard_ms > load.newest_ms) load.newest_ms = heard_ms;
    expire(load, load.newest_ms);
    if (load.count == LOAD_FRAME_SLOTS) spill_oldest(load);
    LoadFrame& frame = load.frames[(load.oldest + load.count) & FRAME_MASK];
    ++load.count;
    frame.heard_ms = heard_ms;
    frame.air_bits = air_bits;
    frame.collisions = 0;
    frame.senders[0] = sender != nullptr ? note_sender(load, sender) : LOAD_NO_STATION;
    const bool other = repeater != nullptr && (sender == nullptr || std::memcmp(sender, repeater, CALLSIGN_CHARS) != 0);
    frame.senders[1] = other ? note_sender(load, repeater) : LOAD_NO_STATION;
    load.air_bits += air_bits;
}

void channel_load_add_collisions(ChannelLoad& load, std::uint32_t collisions) {
    if (collisions == 0 || load.count == 0) return;
    load.frames[(load.oldest + load.count - 1) & FRAME_MASK].collisions += collisions;
    load.collisions += collisions;
}

LoadFigures channel_load_figures(ChannelLoad& load, std::int64_t now_ms, long radio_speed) {
    expire(load, now_ms);
    LoadFigures figures;
    figures.frames = load.count;
    figures.air_bits = load.air_bits;
    figures.collisions = static_cast<std::uint32_t>(load.collisions);
    figures.stations = load.station_count;
    if (load.spilled_count != 0)
        for (const LoadSecond& bucket : load.spilled) {
            if (!second_in_window(bucket.second, now_ms)) continue;
            figures.frames += bucket.frames;
            figures.collisions += bucket.collisions;
            figures.air_bits += bucket.air_bits;
        }
    figures.window_bits = static_cast<std::uint64_t>(radio_speed > 0 ? radio_speed : 1) * LOAD_WINDOW_SECONDS;
    const std::uint64_t percent = figures.air_bits * 100 / figures.window_bits;
    figures.busy_percent = static_cast<std::uint32_t>(percent < 0xFFFFFFFFull ? percent : 0xFFFFFFFFull);
    return figures;
}

std::int64_t channel_load_next_change(const ChannelLoad& load, std::int64_t now_ms) {
    std::int64_t next = -1;
    const auto earlier = [&next, now_ms](std::int64_t at) {
        if (at > now_ms && (next < 0 || at < next)) next = at;
    };
    // A frame ahead of `now_ms` (the clock went back a little) is in the window already.
    if (load.count != 0) earlier(load.frames[load.oldest].heard_ms + LOAD_WINDOW_MS);
    if (load.spilled_count != 0)
        for (const LoadSecond& bucket : load.spilled)
            if (bucket.second >= 0) earlier((bucket.second + LOAD_WINDOW_SECONDS) * 1000);
    return next;
}

}  // namespace talvex
