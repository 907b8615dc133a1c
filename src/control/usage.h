// What `talvex --help` and `talvex --version` print: the usage (options, keys,
// files), in Italian like the program's other texts, and the version.
#pragma once

namespace talvex {

// The usage text, every option, key and file, ending with a line end.
const char* usage_text();
// "talvex <version>" and a line end.
const char* version_text();

}  // namespace talvex
