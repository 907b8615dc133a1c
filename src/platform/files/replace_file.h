// A small file replaced whole: the new text is written to a file of its own
// in the same folder, then renamed over the old one, so a reader (a
// collector scraping it at any moment) sees the old text or the new, never
// a part of either.
#pragma once

#include <string>

namespace talvex {

// Replaces the file `path` with `text`, readable by every user (a collector
// runs as another). False, with "<path>: <reason>" in `error`, when the folder
// cannot be written or the write fails; the old file is then left as it was
// and no temporary file stays behind.
bool file_replace(const std::string& path, const std::string& text, std::string& error);
// The same, and durable: the new text is on the disk before it takes the
// old one's name, and the name is on the disk when this returns, so a power
// cut leaves the old file or the new one whole.
bool file_replace_durable(const std::string& path, const std::string& text, std::string& error);

}  // namespace talvex
