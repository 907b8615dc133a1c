// Fuzz target: arbitrary bytes as a gzip-compressed recording given to -d
// (an old capture kept compressed: x.pcap.gz, members joined by cat).
// Seeds: gzip
//
// The input is the compressed file; one that does not begin as gzip does is
// left to the capture target. The target inflates it itself, as gzip reads
// it (member after member, each byte after a member the start of another),
// up to its end or the first damage, and reads the bytes it got as a plain
// recording. What must hold, whatever the bytes:
// - the compressed file gives the same frames, times and ports as those
//   bytes, and passes over the same frames;
// - it ends as they do when it is whole; when it is damaged or cut short it
//   never ends as if it were whole;
// - every frame is one whole KISS frame, in the bytes the reader holds.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pcap/recording.h"
#include "recording_reading.h"

namespace {

using namespace talvex_fuzz;

constexpr std::uint8_t GZIP_MAGIC[] = {0x1F, 0x8B};
// A gzip header only (15-bit window, +16).
constexpr int GZIP_WINDOW_BITS = 15 + 16;
// Inflated bytes beyond this are not compared (a small input can inflate to
// megabytes of records, and the reading stops at MOST_FRAMES anyway).
constexpr std::size_t MOST_INFLATED_BYTES = 8u << 20;

struct Inflated {
    std::vector<std::uint8_t> bytes;
    bool whole = false;  // every member complete, nothing after the last
    bool too_long = false;
};

// One member from `at`, its bytes after `out`'s; false at damage or a cut.
bool inflate_member(z_stream& zlib, const std::uint8_t* data, std::size_t size, std::size_t& at, Inflated& out) {
    inflateReset(&zlib);
    zlib.next_in = const_cast<std::uint8_t*>(data + at);
    zlib.avail_in = static_cast<uInt>(size - at);
    std::uint8_t chunk[16384];
    for (;;) {
        zlib.next_out = chunk;
        zlib.avail_out = sizeof chunk;
        const int status = inflate(&zlib, Z_NO_FLUSH);
        out.bytes.insert(out.bytes.end(), chunk, chunk + (sizeof chunk - zlib.avail_out));
        if (out.bytes.size() > MOST_INFLATED_BYTES) {
            out.too_long = true;
            return false;
        }
        if (status == Z_STREAM_END) {
            at = size - zlib.avail_in;
            return true;
        }
        if (status != Z_OK) return false;  // damage, or the input ended inside the member
    }
}

Inflated inflate_as_gzip_does(const std::uint8_t* data, std::size_t size) {
    Inflated out;
    z_stream zlib{};
    if (inflateInit2(&zlib, GZIP_WINDOW_BITS) != Z_OK) std::abort();
    std::size_t at = 0;
    while (inflate_member(zlib, data, size, at, out)) {
        if (at == size) {
            out.whole = true;
            break;
        }
    }
    inflateEnd(&zlib);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof GZIP_MAGIC || data[0] != GZIP_MAGIC[0] || data[1] != GZIP_MAGIC[1]) return 0;
    const Inflated inflated = inflate_as_gzip_does(data, size);
    if (inflated.too_long) return 0;
    const Reading compressed = read_bytes(data, size);
    Reading expected = read_bytes(inflated.bytes.data(), inflated.bytes.size());
    if (compressed.frames.size() >= MOST_FRAMES || expected.frames.size() >= MOST_FRAMES) {
        if (compressed.frames != expected.frames) __builtin_trap();
        return 0;
    }
    if (!inflated.whole) expected.clean_end = false;  // the damage must be said
    if (!agree(compressed, expected)) __builtin_trap();
    return 0;
}
