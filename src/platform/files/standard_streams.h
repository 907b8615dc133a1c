// The three standard descriptors as the program finds them at its start. One
// that a caller closed (`talvex -n ... >&-`) would be taken by the first file
// the program opens, and what is meant for it would go there: standard
// output closed is said before anything is opened.
#pragma once

namespace talvex {

// Is standard output (descriptor 1) closed? Any other state, a file, a pipe or
// the terminal, even one that refuses writes, is open.
bool standard_output_closed();

}  // namespace talvex
