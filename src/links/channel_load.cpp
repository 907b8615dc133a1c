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

std::size_t bucket_of(std::int64_t second) {
    return static_cast<std::size_t>(((second % LOAD_WINDOW_SECONDS) + LOAD_WINDOW_SECONDS) % LOAD_WINDOW_SECONDS);
}

// Was something counted in `counted` within the window that ends with `second`?
bool in_window(std::int64_t counted, std::int64_t second) {
    return counted >= 0 && counted <= second && second - counted < LOAD_WINDOW_SECONDS;
}

// The bucket of `second`, taken anew when it held an older second.
LoadSecond& bucket_for(ChannelLoad& load, std::int64_t second) {
    LoadSecond& bucket = load.seconds[bucket_of(second)];
    if (bucket.second != second) bucket = LoadSecond{second, 0, 0, 0};
    return bucket;
}

// The window as of `second`: started again when the clock went back past it,
// moved on when `second` is the newest.
void follow_second(ChannelLoad& load, std::int64_t second) {
    if (load.newest_second >= 0 && load.newest_second - second >= LOAD_WINDOW_SECONDS) channel_load_init(load);
    if (second > load.newest_second) load.newest_second = second;
}

// Notes the station in its slot, or in the first slot of its probes that is
// free or holds a station gone from the window; none left, it is not counted.
void note_station(ChannelLoad& load, std::uint64_t hash, std::int64_t second) {
    constexpr std::size_t MASK = LOAD_STATION_SLOTS - 1;
    LoadStation* free_slot = nullptr;
    for (int probe = 0; probe < LOAD_STATION_PROBES; ++probe) {
        LoadStation& slot = load.stations[(static_cast<std::size_t>(hash) + static_cast<std::size_t>(probe)) & MASK];
        if (slot.hash == hash) {
            if (second > slot.second) slot.second = second;
            return;
        }
        const bool usable = slot.hash == 0 || !(in_window(slot.second, second) || slot.second > second);
        if (usable && free_slot == nullptr) free_slot = &slot;
    }
    if (free_slot != nullptr) *free_slot = LoadStation{hash, second};
}

}  // namespace

void channel_load_init(ChannelLoad& load) {
    for (LoadSecond& bucket : load.seconds) bucket = LoadSecond{};
    for (LoadStation& station : load.stations) station = LoadStation{};
    load.newest_second = -1;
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

std::uint64_t channel_load_station_hash(const char* callsign, std::size_t length) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;  // FNV-1a
    for (std::size_t i = 0; i < length && callsign[i] != '\0'; ++i) {
        hash ^= static_cast<std::uint8_t>(callsign[i]);
        hash *= 0x100000001B3ULL;
    }
    return hash != 0 ? hash : 1;
}

void channel_load_add_frame(ChannelLoad& load, std::int64_t second, std::uint32_t air_bits, std::uint64_t source_hash) {
    follow_second(load, second);
    LoadSecond& bucket = bucket_for(load, second);
    bucket.frames += 1;
    bucket.air_bits += air_bits;
    if (source_hash != 0) note_station(load, source_hash, second);
}

void channel_load_add_collisions(ChannelLoad& load, std::int64_t second, std::uint32_t collisions) {
    if (collisions == 0) return;
    follow_second(load, second);
    bucket_for(load, second).collisions += collisions;
}

LoadFigures channel_load_figures(const ChannelLoad& load, std::int64_t second, long radio_speed) {
    LoadFigures figures;
    for (const LoadSecond& bucket : load.seconds) {
        if (!in_window(bucket.second, second)) continue;
        figures.frames += bucket.frames;
        figures.collisions += bucket.collisions;
        figures.air_bits += bucket.air_bits;
    }
    for (const LoadStation& station : load.stations)
        if (station.hash != 0 && in_window(station.second, second)) ++figures.stations;
    figures.window_bits = static_cast<std::uint64_t>(radio_speed > 0 ? radio_speed : 1) * LOAD_WINDOW_SECONDS;
    const std::uint64_t percent = figures.air_bits * 100 / figures.window_bits;
    figures.busy_percent = static_cast<std::uint32_t>(percent < 100 ? percent : 100);
    return figures;
}

std::int64_t channel_load_next_change(const ChannelLoad& load, std::int64_t second) {
    std::int64_t next = -1;
    for (const LoadSecond& bucket : load.seconds) {
        if (bucket.second < 0 || (bucket.frames == 0 && bucket.collisions == 0)) continue;
        // A second ahead of `second` (the clock went back a little) comes into the window then.
        const std::int64_t change = bucket.second > second ? bucket.second : bucket.second + LOAD_WINDOW_SECONDS;
        if (change <= second) continue;
        if (next < 0 || change < next) next = change;
    }
    return next;
}

}  // namespace talvex
