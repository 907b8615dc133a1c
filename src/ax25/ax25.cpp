// AX.25 decoding of the frame in hand into the one DecodedFrame.
//
// A frame comes straight from the radio and is not trusted: before a byte is
// read its index is checked against `length` (the closing FEND), and a frame
// that does not hold what the next step needs ends in a DecodeResult instead.
// Nothing here allocates except the digipeater nodes, and nothing formats: the
// texts are built from small tables, byte by byte, because every frame heard
// on the channel passes through here.
#include "ax25/ax25.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "serial/kiss.h"

namespace talvex {

namespace {

constexpr int COMMAND_INDEX = 1;     // the KISS command byte, after the opening FEND
constexpr int FIRST_AX25_INDEX = 2;  // the first byte after the command byte
constexpr int CALLSIGN_CHARACTERS = 6;
constexpr std::uint8_t EXTENSION_BIT = 0x01;  // set in the last address of the field
constexpr std::uint8_t SSID_BITS = 0x1E;
constexpr std::uint8_t POLL_FINAL_BIT = 0x10;
constexpr std::uint8_t UI_CONTROL = 0x03;  // after the poll/final bit is masked off
constexpr std::uint8_t REPEATED_BIT = 0x80;  // has-been-repeated, in a digipeater's SSID byte
constexpr int FINGERPRINT_DIGIPEATERS = 32;  // digipeaters whose H bit the fingerprint sets aside
constexpr std::uint64_t HASH_START = 0xCBF29CE484222325ull;
constexpr std::uint64_t HASH_FACTOR = 0x9E3779B97F4A7C15ull;

// The U frames that start or end a connection, as far as its modulus goes.
constexpr char SABME_TEXT[] = "SABME";
constexpr const char* CONNECTION_ENDS[] = {"DISC", "  DM", "SABM"};

// Characters 6 to 8 of a Callsign and its NUL, by SSID.
constexpr char SSID_SUFFIXES[16][4] = {
    "   ", "-1 ", "-2 ", "-3 ", "-4 ", "-5 ", "-6 ", "-7 ",
    "-8 ", "-9 ", "-10", "-11", "-12", "-13", "-14", "-15",
};

// Supervisory type texts, by (control AND 0x0C) shifted right by 2.
constexpr char SUPERVISORY_TEXTS[4][6] = {"  RR", " RNR", " REJ", "SREJ"};

struct UnnumberedType {
    std::uint8_t value;  // control AND 0xEF
    char text[6];
};

// Every unnumbered type that some AX.25 version defines (v2.2 added SABME,
// XID and TEST); any other value means the bytes are not what they seem.
constexpr UnnumberedType UNNUMBERED_TYPES[] = {
    {0x03, "  UI"}, {0x0F, "  DM"},  {0x2F, "SABM"}, {0x43, "DISC"}, {0x63, "  UA"},
    {0x87, "FRMR"}, {0x6F, "SABME"}, {0xAF, " XID"}, {0xE3, "TEST"},
};
constexpr int UNNUMBERED_COUNT = sizeof UNNUMBERED_TYPES / sizeof UNNUMBERED_TYPES[0];

// Index into UNNUMBERED_TYPES for every value of control AND 0xEF, -1 for none,
// so that classifying a U frame is one lookup.
constexpr std::array<std::int8_t, 256> make_unnumbered_index() {
    std::array<std::int8_t, 256> index{};
    index.fill(-1);
    for (int i = 0; i < UNNUMBERED_COUNT; ++i) index[UNNUMBERED_TYPES[i].value] = static_cast<std::int8_t>(i);
    return index;
}
constexpr std::array<std::int8_t, 256> UNNUMBERED_INDEX = make_unnumbered_index();

enum class ControlKind { information, supervisory, unnumbered };

ControlKind control_kind(std::uint8_t control) {
    if ((control & 0x01) == 0) return ControlKind::information;
    return (control & 0x03) == 0x01 ? ControlKind::supervisory : ControlKind::unnumbered;
}

char kind_letter(ControlKind kind) {
    switch (kind) {
        case ControlKind::information: return 'I';
        case ControlKind::supervisory: return 'S';
        case ControlKind::unnumbered: return 'U';
    }
    return 'I';
}

// Reads the PID at `position`, or the byte after it when it is the escape.
DecodeResult read_pid(const std::uint8_t* data, int length, DecodedFrame& frame) {
    int position = frame.position;
    if (position < length && data[position] == PID_ESCAPE) ++position;
    frame.position = static_cast<std::uint16_t>(position);
    if (position >= length) return DecodeResult::no_pid;
    frame.pid = data[position];
    return DecodeResult::decoded;
}

// Both halves of the 128-bit product: one multiplication mixes 16 bytes.
std::uint64_t hash_mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t load_8(const std::uint8_t* in) {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
}

std::uint64_t load_4(const std::uint8_t* in) {
    std::uint32_t word;
    std::memcpy(&word, in, sizeof word);
    return word;
}

// The chunk of `count` bytes (1 to 16) at `in` as two words (byte k of the
// chunk is byte k % 8 of word k / 8), padded with zeros. A short chunk is read
// with loads of a fixed size that overlap, none past its last byte, and
// shifted into place: every decoded frame has one, and bytes copied into a
// buffer to be read back as words would wait for their small stores.
void load_chunk(const std::uint8_t* in, int count, std::uint64_t (&words)[2]) {
    static_assert(std::endian::native == std::endian::little, "byte k of a word is the k-th in memory");
    if (count >= 8) {
        words[0] = load_8(in);
        words[1] = count == 8 ? 0 : load_8(in + count - 8) >> (8 * (16 - count));  // all of it at 16
        return;
    }
    words[1] = 0;
    if (count >= 4) {
        words[0] = load_4(in) | (load_4(in + count - 4) >> (8 * (8 - count))) << 32;
        return;
    }
    words[0] = std::uint64_t{in[0]} | std::uint64_t{in[count / 2]} << (8 * (count / 2)) |
               std::uint64_t{in[count - 1]} << (8 * (count - 1));
}

// The fingerprint of the frame whose destination starts at `first` and whose
// control field starts at `control`: its bytes sixteen at a time, with the H
// bit of each digipeater's SSID byte (the first FINGERPRINT_DIGIPEATERS)
// taken out into `repeated`; the last chunk padded with zeros.
void fingerprint_frame(const std::uint8_t* data, int length, int first, int control,
                       FrameFingerprint& fingerprint) {
    std::uint64_t hash = HASH_START;
    std::uint32_t repeated = 0;
    int digipeater = 0;
    int next_ssid = first + 3 * ADDRESS_BYTES - 1;  // the first digipeater's SSID byte
    for (int from = first; from < length; from += 16) {
        const int count = std::min(16, length - from);
        std::uint64_t words[2];
        load_chunk(data + from, count, words);
        for (; next_ssid < from + count && next_ssid < control && digipeater < FINGERPRINT_DIGIPEATERS;
             next_ssid += ADDRESS_BYTES, ++digipeater) {
            const int at = next_ssid - from;
            const std::uint64_t bit = std::uint64_t{REPEATED_BIT} << (8 * (at % 8));
            if (words[at / 8] & bit) repeated |= 1u << digipeater;
            words[at / 8] &= ~bit;
        }
        hash = hash_mix(words[0] ^ hash ^ HASH_FACTOR, words[1] ^ HASH_START);
    }
    fingerprint.hash = hash_mix(hash ^ static_cast<std::uint64_t>(length - first), HASH_FACTOR);
    fingerprint.repeated = repeated;
    fingerprint.length = static_cast<std::uint16_t>(length - first);
}

// Whether the frame's I or S control field is read modulo 128.
std::uint8_t frame_modulus(const DecodedFrame& frame, const Mod128Pairs* pairs) {
    if (frame.kind == 'U' || pairs == nullptr) return MODULO_8;
    return mod128_is_open(*pairs, frame.source, frame.destination) ? MODULO_128 : MODULO_8;
}

// Does the frame get its fingerprint? Hashing its bytes is a good part of
// decoding it; a link counts only I and S frames and UI frames carrying IP.
bool fingerprinted(const DecodedFrame& frame, Fingerprints which) {
    switch (which) {
        case Fingerprints::every_frame: return true;
        case Fingerprints::link_traffic:
            return frame.kind != 'U' || (std::memcmp(frame.type_text, "  UI", 5) == 0 && frame.pid == PID_IP);
    }
    return true;
}

// decode_frame without the clean-up of the chain on failure.
DecodeResult decode_steps(const std::uint8_t* data, int length, DecodedFrame& frame, const Mod128Pairs* pairs,
                          Fingerprints which) {
    if (length <= COMMAND_INDEX) return DecodeResult::too_short;
    if (!kiss_is_data_command(data[COMMAND_INDEX])) return DecodeResult::not_data;
    if (!decode_addresses(data, length, frame)) return DecodeResult::too_short;
    const int first_address = frame.position - ADDRESS_BYTES;
    if (!walk_digipeaters(data, length, frame)) return DecodeResult::no_final_address;
    const int control = frame.position;
    decode_frame_kind(data, frame);
    frame.modulus = frame_modulus(frame, pairs);
    const DecodeResult result = decode_control(data, length, frame);
    if (result != DecodeResult::decoded) return result;
    if (fingerprinted(frame, which)) fingerprint_frame(data, length, first_address, control, frame.fingerprint);
    else frame.fingerprint = FrameFingerprint{};
    return result;
}

bool same_callsign(const Callsign& a, const Callsign& b) { return std::memcmp(a.text, b.text, 9) == 0; }

bool is_pair(const Mod128Pair& pair, const Callsign& a, const Callsign& b) {
    if (pair.heard == 0) return false;
    return (same_callsign(pair.first, a) && same_callsign(pair.second, b)) ||
           (same_callsign(pair.first, b) && same_callsign(pair.second, a));
}

int find_pair(const Mod128Pairs& pairs, const Callsign& a, const Callsign& b) {
    for (int i = 0; i < MOD128_PAIRS; ++i)
        if (is_pair(pairs.pairs[i], a, b)) return i;
    return -1;
}

// A free entry, else the one heard from least recently.
int entry_for_new_pair(const Mod128Pairs& pairs) {
    int choice = 0;
    for (int i = 0; i < MOD128_PAIRS; ++i) {
        if (pairs.pairs[i].heard == 0) return i;
        if (pairs.pairs[i].heard < pairs.pairs[choice].heard) choice = i;
    }
    return choice;
}

void open_pair(Mod128Pairs& pairs, const Callsign& a, const Callsign& b) {
    int entry = find_pair(pairs, a, b);
    if (entry < 0) {
        entry = entry_for_new_pair(pairs);
        if (pairs.pairs[entry].heard == 0) ++pairs.open;
        pairs.pairs[entry].first = a;
        pairs.pairs[entry].second = b;
    }
    pairs.pairs[entry].heard = ++pairs.clock;
}

// Type texts are 4 or 5 characters and a NUL: five bytes tell any two apart.
bool type_is(const DecodedFrame& frame, const char* text) { return std::memcmp(frame.type_text, text, 5) == 0; }

bool ends_connection(const DecodedFrame& frame) {
    for (const char* text : CONNECTION_ENDS)
        if (type_is(frame, text)) return true;
    return false;
}

DecodeResult decode_supervisory(const std::uint8_t* data, int length, DecodedFrame& frame) {
    const std::uint8_t control = data[frame.position];
    if (frame.modulus == MODULO_128) {
        // N(R) and the P/F bit stand in the second control byte.
        if (frame.position + 1 >= length) return DecodeResult::too_short;
        const std::uint8_t second = data[frame.position + 1];
        frame.nr = second >> 1;
        frame.poll_final = (second & 0x01) ? POLL_FINAL_BIT : 0;
    } else {
        frame.nr = control >> 5;
    }
    std::memcpy(frame.type_text, SUPERVISORY_TEXTS[(control & 0x0C) >> 2], sizeof frame.type_text);
    return DecodeResult::decoded;
}

DecodeResult decode_unnumbered(const std::uint8_t* data, int length, DecodedFrame& frame) {
    const std::uint8_t type = data[frame.position] & static_cast<std::uint8_t>(~POLL_FINAL_BIT);
    const int index = UNNUMBERED_INDEX[type];
    if (index < 0) return DecodeResult::unknown_control;
    std::memcpy(frame.type_text, UNNUMBERED_TYPES[index].text, sizeof frame.type_text);
    ++frame.position;
    if (type != UI_CONTROL) return DecodeResult::decoded;
    return read_pid(data, length, frame);
}

DecodeResult decode_information(const std::uint8_t* data, int length, DecodedFrame& frame) {
    const std::uint8_t control = data[frame.position];
    if (frame.modulus == MODULO_128) {
        // N(S) in the first byte, N(R) in the second; the PID follows both.
        if (frame.position + 1 >= length) return DecodeResult::too_short;
        frame.ns = control >> 1;
        frame.nr = data[frame.position + 1] >> 1;
        frame.position = static_cast<std::uint16_t>(frame.position + 2);
    } else {
        frame.ns = (control & 0x0E) >> 1;
        frame.nr = control >> 5;
        ++frame.position;
    }
    return read_pid(data, length, frame);
}

}  // namespace

void make_callsign(const std::uint8_t* address, Callsign& callsign) {
    // The six characters as one word, every byte shifted right by one (the bit
    // that came down from the byte above masked off). A NUL would cut the text
    // short of its fixed 9 characters: each zero byte, found exactly (every
    // byte is below 0x80, so adding 0x7F carries into no other), becomes '?'.
    static_assert(std::endian::native == std::endian::little, "the word's bytes are the characters in order");
    constexpr std::uint64_t LOW_SEVEN = 0x00007F7F7F7F7F7Full, HIGH = 0x0000808080808080ull;
    // Loaded as four bytes and two: six bytes copied into a word on the stack
    // and read back whole would wait for the two small stores to drain.
    std::uint32_t first_four = 0;
    std::uint16_t last_two = 0;
    std::memcpy(&first_four, address, 4);
    std::memcpy(&last_two, address + 4, 2);
    std::uint64_t word = first_four | static_cast<std::uint64_t>(last_two) << 32;
    word = (word >> 1) & LOW_SEVEN;
    const std::uint64_t zero_bytes = ~((word + LOW_SEVEN) | LOW_SEVEN) & HIGH;
    word |= (zero_bytes >> 7) * static_cast<std::uint64_t>('?');
    // The text stored as a word of its first eight characters and the two
    // bytes after them, the way it is read next (compared, looked at, copied
    // as words): a word read across two stores of other sizes waits for them.
    const int ssid = (address[CALLSIGN_CHARACTERS] & SSID_BITS) >> 1;
    std::uint32_t suffix = 0;
    std::memcpy(&suffix, SSID_SUFFIXES[ssid], sizeof suffix);
    const std::uint64_t first_eight = word | static_cast<std::uint64_t>(suffix & 0xFFFFu) << 48;
    const std::uint16_t ninth_and_nul = static_cast<std::uint16_t>(suffix >> 16);
    static_assert(sizeof callsign.text == 10 && sizeof SSID_SUFFIXES[0] == 4);
    std::memcpy(callsign.text, &first_eight, sizeof first_eight);
    std::memcpy(callsign.text + sizeof first_eight, &ninth_and_nul, sizeof ninth_and_nul);
}

bool decode_addresses(const std::uint8_t* data, int length, DecodedFrame& frame) {
    // The command byte is passed over whatever its port; zero bytes after it
    // are passed over too (no callsign character is ever 0), up to the frame's end.
    int position = FIRST_AX25_INDEX;
    while (position < length && data[position] == 0) ++position;
    if (position + 2 * ADDRESS_BYTES >= length) return false;
    make_callsign(data + position, frame.destination);
    position += ADDRESS_BYTES;
    make_callsign(data + position, frame.source);
    frame.position = static_cast<std::uint16_t>(position);
    return true;
}

void append_digipeater(std::unique_ptr<DigiNode>& head, const std::uint8_t* data, int position) {
    std::unique_ptr<DigiNode>* place = &head;
    while (*place) place = &(*place)->next;
    DigiNode* node = new (std::nothrow) DigiNode;
    if (node == nullptr) return;
    place->reset(node);
    make_callsign(data + position, node->callsign);
}

namespace {

// The chain from `place` on joins the frame's spare nodes.
void spare_chain(DecodedFrame& frame, std::unique_ptr<DigiNode>& place) {
    if (!place) return;
    std::unique_ptr<DigiNode>* end = &place->next;
    while (*end) end = &(*end)->next;
    *end = std::move(frame.spare_digipeaters);
    frame.spare_digipeaters = std::move(place);
}

// The next node of the chain at `place`, a spare one when there is one, filled
// from the address at `position`; none appended when none can be obtained.
void add_digipeater(DecodedFrame& frame, std::unique_ptr<DigiNode>& place, const std::uint8_t* data,
                    int position) {
    if (!frame.spare_digipeaters) return append_digipeater(place, data, position);
    place = std::move(frame.spare_digipeaters);
    frame.spare_digipeaters = std::move(place->next);
    make_callsign(data + position, place->callsign);
}

}  // namespace

bool walk_digipeaters(const std::uint8_t* data, int length, DecodedFrame& frame) {
    int position = frame.position;
    if (position + ADDRESS_BYTES > length) {
        spare_chain(frame, frame.digipeaters);
        return false;
    }
    bool last = (data[position + ADDRESS_BYTES - 1] & EXTENSION_BIT) != 0;
    position += ADDRESS_BYTES;
    // The nodes of the previous frame's chain, when no link took it over, are
    // filled again instead of being given back and taken anew: most frames of a
    // channel carry the same number of digipeaters as the one before.
    std::unique_ptr<DigiNode>* place = &frame.digipeaters;
    while (!last) {
        if (position + ADDRESS_BYTES > length) {
            spare_chain(frame, frame.digipeaters);
            return false;
        }
        if (*place)
            make_callsign(data + position, (*place)->callsign);
        else
            add_digipeater(frame, *place, data, position);
        if (*place) place = &(*place)->next;
        last = (data[position + ADDRESS_BYTES - 1] & EXTENSION_BIT) != 0;
        position += ADDRESS_BYTES;
    }
    spare_chain(frame, *place);  // what the previous chain had beyond this frame's digipeaters
    frame.position = static_cast<std::uint16_t>(position);
    if (position < length) return true;
    spare_chain(frame, frame.digipeaters);
    return false;
}

void decode_frame_kind(const std::uint8_t* data, DecodedFrame& frame) {
    const std::uint8_t control = data[frame.position];
    const ControlKind kind = control_kind(control);
    frame.kind = kind_letter(kind);
    if (kind != ControlKind::information) frame.poll_final = control & POLL_FINAL_BIT;
}

DecodeResult decode_control(const std::uint8_t* data, int length, DecodedFrame& frame) {
    if (frame.position >= length) return DecodeResult::too_short;
    switch (control_kind(data[frame.position])) {
        case ControlKind::supervisory: return decode_supervisory(data, length, frame);
        case ControlKind::unnumbered: return decode_unnumbered(data, length, frame);
        case ControlKind::information: return decode_information(data, length, frame);
    }
    return DecodeResult::unknown_control;
}

DecodeResult decode_frame(const std::uint8_t* data, int length, DecodedFrame& frame, const Mod128Pairs* pairs,
                          Fingerprints which) {
    const DecodeResult result = decode_steps(data, length, frame, pairs, which);
    if (result != DecodeResult::decoded) spare_chain(frame, frame.digipeaters);
    return result;
}

void mod128_init(Mod128Pairs& pairs) { pairs = Mod128Pairs{}; }

bool mod128_is_open(const Mod128Pairs& pairs, const Callsign& a, const Callsign& b) {
    return pairs.open != 0 && find_pair(pairs, a, b) >= 0;
}

void mod128_follow(Mod128Pairs& pairs, const DecodedFrame& frame) {
    if (frame.kind == 'U') {
        if (type_is(frame, SABME_TEXT)) {
            open_pair(pairs, frame.source, frame.destination);
        } else if (pairs.open != 0 && ends_connection(frame)) {
            const int entry = find_pair(pairs, frame.source, frame.destination);
            if (entry >= 0) {
                pairs.pairs[entry].heard = 0;
                --pairs.open;
            }
        }
        return;
    }
    if (frame.modulus != MODULO_128) return;
    const int entry = find_pair(pairs, frame.source, frame.destination);
    if (entry >= 0) pairs.pairs[entry].heard = ++pairs.clock;
}

}  // namespace talvex
