// The program's line formatter: a line of text built in memory, piece by
// piece, the way the program's formats ("%03u", "%02u:%02u", "%-22s") would
// build it, without a formatter's cost: every frame heard redraws a link row
// and a packet line, and a busy channel pushes links to the log often. The
// console and the log both build their lines with it. Pieces that do not fit
// are cut.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/host/clock.h"

namespace talvex {

struct TextLine {
    char text[128];
    std::size_t length = 0;
};

inline void text_line_add(TextLine& line, const char* text, std::size_t count) {
    const std::size_t room = sizeof line.text - line.length;
    // The piece fits, as nearly always: a copy of a constant count, which the
    // compiler makes a move or two instead of a call.
    if (count <= room) {
        std::memcpy(line.text + line.length, text, count);
        line.length += count;
        return;
    }
    std::memcpy(line.text + line.length, text, room);
    line.length += room;
}

inline void text_line_add(TextLine& line, const char* text) { text_line_add(line, text, std::strlen(text)); }

inline void text_line_add_blanks(TextLine& line, std::size_t count) {
    const std::size_t room = sizeof line.text - line.length;
    const std::size_t n = count < room ? count : room;
    std::memset(line.text + line.length, ' ', n);
    line.length += n;
}

// n with at least `digits` digits, leading zeros: "%03u" for 3, "%u" for 1.
inline void text_line_add_number(TextLine& line, unsigned n, int digits) {
    char reversed[12];
    char* first = reversed + sizeof reversed;
    do {
        *--first = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (reversed + sizeof reversed - first < digits && first > reversed) *--first = '0';
    text_line_add(line, first, static_cast<std::size_t>(reversed + sizeof reversed - first));
}

// "%02u:%02u" of the hour and the minute.
inline void text_line_add_hour_minute(TextLine& line, const TimeStamp& time) {
    text_line_add_number(line, time.hour, 2);
    text_line_add(line, ":", 1);
    text_line_add_number(line, time.minute, 2);
}

// ISO 8601 to the second, "%04u-%02u-%02uT%02u:%02u:%02u", of a date and time of day.
inline void text_line_add_iso_date_time(TextLine& line, const Now& now) {
    text_line_add_number(line, now.date.year, 4);
    text_line_add(line, "-", 1);
    text_line_add_number(line, now.date.month, 2);
    text_line_add(line, "-", 1);
    text_line_add_number(line, now.date.day, 2);
    text_line_add(line, "T", 1);
    text_line_add_hour_minute(line, now.time);
    text_line_add(line, ":", 1);
    text_line_add_number(line, now.time.second, 2);
}

}  // namespace talvex
