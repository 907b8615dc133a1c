// AX.25 decoding of the frame in hand into the one DecodedFrame.
//
// A frame comes straight from the radio and is not trusted: before a byte is
// read its index is checked against `length` (the closing FEND), and a frame
// that does not hold what the next step needs ends in a DecodeResult instead.
// Nothing here allocates except the digipeater nodes, and nothing formats: the
// texts are built from small tables, byte by byte, because every frame heard
// on the channel passes through here.
#include "ax25/ax25.h"

#include <array>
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

// decode_frame without the clean-up of the chain on failure.
DecodeResult decode_steps(const std::uint8_t* data, int length, DecodedFrame& frame) {
    if (length <= COMMAND_INDEX) return DecodeResult::too_short;
    if (!kiss_is_data_command(data[COMMAND_INDEX])) return DecodeResult::not_data;
    if (!decode_addresses(data, length, frame)) return DecodeResult::too_short;
    if (!walk_digipeaters(data, length, frame)) return DecodeResult::no_final_address;
    decode_frame_kind(data, frame);
    return decode_control(data, length, frame);
}

}  // namespace

void make_callsign(const std::uint8_t* address, Callsign& callsign) {
    for (int i = 0; i < CALLSIGN_CHARACTERS; ++i) {
        // A NUL would cut the text short of its fixed 9 characters.
        const char character = static_cast<char>(address[i] >> 1);
        callsign.text[i] = character == 0 ? '?' : character;
    }
    const int ssid = (address[CALLSIGN_CHARACTERS] & SSID_BITS) >> 1;
    std::memcpy(callsign.text + CALLSIGN_CHARACTERS, SSID_SUFFIXES[ssid], sizeof SSID_SUFFIXES[ssid]);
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

bool walk_digipeaters(const std::uint8_t* data, int length, DecodedFrame& frame) {
    int position = frame.position;
    if (position + ADDRESS_BYTES > length) {
        frame.digipeaters.reset();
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
            frame.digipeaters.reset();
            return false;
        }
        if (*place)
            make_callsign(data + position, (*place)->callsign);
        else
            append_digipeater(*place, data, position);
        if (*place) place = &(*place)->next;
        last = (data[position + ADDRESS_BYTES - 1] & EXTENSION_BIT) != 0;
        position += ADDRESS_BYTES;
    }
    place->reset();  // what the previous chain had beyond this frame's digipeaters
    frame.position = static_cast<std::uint16_t>(position);
    if (position < length) return true;
    frame.digipeaters.reset();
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
    const std::uint8_t control = data[frame.position];
    switch (control_kind(control)) {
        case ControlKind::supervisory:
            frame.nr = control >> 5;
            std::memcpy(frame.type_text, SUPERVISORY_TEXTS[(control & 0x0C) >> 2], sizeof frame.type_text);
            return DecodeResult::decoded;
        case ControlKind::unnumbered: {
            const std::uint8_t type = control & static_cast<std::uint8_t>(~POLL_FINAL_BIT);
            const int index = UNNUMBERED_INDEX[type];
            if (index < 0) return DecodeResult::unknown_control;
            std::memcpy(frame.type_text, UNNUMBERED_TYPES[index].text, sizeof frame.type_text);
            ++frame.position;
            if (type != UI_CONTROL) return DecodeResult::decoded;
            return read_pid(data, length, frame);
        }
        case ControlKind::information:
            frame.ns = (control & 0x0E) >> 1;
            frame.nr = control >> 5;
            ++frame.position;
            return read_pid(data, length, frame);
    }
    return DecodeResult::unknown_control;
}

DecodeResult decode_frame(const std::uint8_t* data, int length, DecodedFrame& frame) {
    const DecodeResult result = decode_steps(data, length, frame);
    if (result != DecodeResult::decoded) frame.digipeaters.reset();
    return result;
}

}  // namespace talvex
