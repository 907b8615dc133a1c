// What the fuzz targets of the recording reader share: one reading of a
// recording taken whole, frame by frame, with the checks every frame meets,
// and the comparison of two readings of the same recording.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pcap/recording.h"

namespace talvex_fuzz {

using namespace talvex;

constexpr std::uint8_t FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD;
// Enough for any input the short and long runs give; a reading stops there.
constexpr std::size_t MOST_FRAMES = 100000;

struct Frame {
    std::vector<std::uint8_t> bytes;
    std::uint8_t command;
    std::int64_t wall_ms;
    bool operator==(const Frame&) const = default;
};

// What a reading gave.
struct Reading {
    bool refused = false;  // at the opening
    std::vector<Frame> frames;
    bool clean_end = false;
    std::uint64_t skipped_frames = 0, cut_frames = 0;
};

// Do two readings of the same bytes agree? A refusal at the opening agrees
// with a reading that ends at damage with no frame: a file is refused at once
// when it holds no AX.25 interface, a stream finds it out at its end.
inline bool agree(const Reading& a, const Reading& b) {
    if (a.refused || b.refused) return a.frames.empty() && b.frames.empty() && !a.clean_end && !b.clean_end;
    return a.frames == b.frames && a.clean_end == b.clean_end && a.skipped_frames == b.skipped_frames &&
           a.cut_frames == b.cut_frames;
}

// Traps unless `kiss` is one whole, properly escaped KISS frame.
inline void check_kiss(const std::vector<std::uint8_t>& kiss) {
    if (kiss.size() < 3 || kiss.front() != FEND || kiss.back() != FEND) __builtin_trap();
    for (std::size_t i = 1; i + 1 < kiss.size(); ++i) {
        if (kiss[i] == FEND) __builtin_trap();
        if (kiss[i] == FESC && (i + 2 >= kiss.size() || (kiss[i + 1] != TFEND && kiss[i + 1] != TFESC)))
            __builtin_trap();
        if (kiss[i] == FESC) ++i;
    }
}

inline bool holds(const std::uint8_t* data, std::size_t size, const std::uint8_t* piece, std::size_t length) {
    return length == 0 || std::search(data, data + size, piece, piece + length) != data + size;
}

// The frame lies in the reader's bytes, and (a plain file) in the input: the
// frame alone, and a command byte other than 0 (only type 202 has one) just
// before it, and a command byte said to stand before it does.
inline void check_frame(const RecordingReader& reader, const RecordingFrame& frame, const std::uint8_t* data,
                 std::size_t size) {
    const std::uint8_t* held = reader.plain.get();
    if (frame.length != 0 && (frame.data < held || frame.data + frame.length > held + reader.end)) __builtin_trap();
    // The receiver takes such a frame in place, its command byte read from just before it.
    if (frame.command_before && (frame.data <= held || frame.data[-1] != frame.command)) __builtin_trap();
    std::vector<std::uint8_t> kiss;
    recording_kiss_of(frame, kiss);
    check_kiss(kiss);
    if (reader.inflater) return;  // a compressed file's bytes are not its frames'
    if (!holds(data, size, frame.data, frame.length)) __builtin_trap();
    if (frame.command == 0 || frame.length == 0) return;
    if (frame.data == held || !holds(data, size, frame.data - 1, frame.length + 1)) __builtin_trap();
}

// Takes one frame into `reading`; false at the end, or while a stream has nothing whole.
inline bool take_one(RecordingReader& reader, Reading& reading, const std::uint8_t* data, std::size_t size) {
    if (reading.frames.size() >= MOST_FRAMES) return false;
    RecordingFrame frame;
    if (recording_take(reader, frame) != RecordingTake::frame) return false;
    check_frame(reader, frame, data, size);
    reading.frames.push_back({std::vector<std::uint8_t>(frame.data, frame.data + frame.length), frame.command,
                              frame.wall_ms});
    return true;
}

inline void finish(RecordingReader& reader, Reading& reading) {
    RecordingFrame frame;
    if (reading.frames.size() < MOST_FRAMES && recording_take(reader, frame) != RecordingTake::ended)
        __builtin_trap();  // an ended reading stays ended
    reading.clean_end = recording_read_error(reader).empty();
    reading.skipped_frames = reader.skipped_frames;
    reading.cut_frames = reader.cut_frames;
}

inline Reading read_whole(RecordingReader& reader, bool opened, const std::string& error, const std::uint8_t* data,
                   std::size_t size) {
    Reading reading;
    if (!opened) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        reading.refused = true;
        return reading;
    }
    while (take_one(reader, reading, data, size)) {
    }
    finish(reader, reading);
    return reading;
}

inline Reading read_bytes(const std::uint8_t* data, std::size_t size) {
    RecordingReader reader;
    std::string error;
    const bool opened = recording_open_bytes(reader, data, size, "bytes", error);
    return read_whole(reader, opened, error, data, size);
}

}  // namespace talvex_fuzz
