// The program's end, DOS `exit`: thrown from wherever the program decides to
// end, caught once at the top, where the one orderly way out runs (terminal
// restored, line closed, log flushed and closed).
#pragma once

#include <string>

namespace talvex {

struct ProgramEnd {
    int status = 0;
    std::string message;       // printed after the terminal is restored; empty for none
    bool keep_screen = false;  // leave the last screen on the terminal (decoding error)
    int kept_rows = 0;         // with keep_screen: rows 1..kept_rows; 0 for those above the cursor
};

}  // namespace talvex
