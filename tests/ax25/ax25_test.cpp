// AX.25 decoding: callsign texts, the digipeater chain, control field and PID,
// and damaged frames that must end in a result without reading past the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "support/frames.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Ax25;
using frames::Bytes;

// Both constants index the held form, where data[0] is the opening FEND and data[1] the KISS
// command byte.
constexpr int DESTINATION_INDEX = 2;                   // after FEND and the command byte
// Two addresses of seven bytes give 2 + 14 = 16. A digipeater moves the control byte seven
// further, so tests that set `via` work their index out from ADDRESS_BYTES instead.
constexpr int CONTROL_INDEX = DESTINATION_INDEX + 14;  // with no digipeaters

// Decodes a held frame from a heap copy that ends just before the closing FEND,
// so that under AddressSanitizer any read at data[length] is caught.
DecodeResult decode_held(const Bytes& held, DecodedFrame& frame, const Mod128Pairs* pairs = nullptr) {
    // `held` must not be empty, since end() - 1 has to exist. The length passed on is still taken
    // from the whole `held`, so it equals the size of the copy and its last readable index is
    // length - 1. The copy is gone on return: a field of `frame` that pointed into it would dangle
    // in the checks that follow.
    const Bytes exact(held.begin(), held.end() - 1);
    return decode_frame(exact.data(), frames::held_length(held), frame, pairs);
}

// Walks the chain through borrowed pointers and copies the texts, so the result outlives the
// nodes. A null head gives an empty vector, which is how a frame without digipeaters compares.
std::vector<std::string> chain_texts(const DigiNode* node) {
    std::vector<std::string> texts;
    for (; node != nullptr; node = node->next.get()) texts.emplace_back(node->callsign.text);
    return texts;
}

// A row pairs the seven bytes of an address as sent with the nine characters wanted: six of call,
// blank filled, then three of suffix ("-5 ", "-10", or blanks for SSID 0).
struct CallsignCase {
    const char* title;
    Bytes address;
    const char* expected;
};

// Address characters are sent shifted left by one. In the NUL row 0x9C >> 1 is 'N', 0x00 and 0x01
// both come to 0 and show as '?', and 0x64 gives (0x64 >> 1) & 0x0F = 2, hence "-2 ". In the last
// row 0xFE >> 1 is 0x7F, kept as it is, and 0x60 holds SSID 0 beneath its reserved bits. The
// escape \x7F ends before the N because N is no hex digit.
const CallsignCase CALLSIGN_CASES[] = {
    {"SSID 0 gives three spaces", frames::address_bytes({"N0CALL", 0}, false), "N0CALL   "},
    {"SSID 5", frames::address_bytes({"N0CALL", 5}, false), "N0CALL-5 "},
    {"SSID 9", frames::address_bytes({"N0CALL", 9}, false), "N0CALL-9 "},
    {"SSID 10", frames::address_bytes({"N0CALL", 10}, false), "N0CALL-10"},
    {"SSID 12", frames::address_bytes({"N0CALL", 12}, false), "N0CALL-12"},
    {"SSID 15", frames::address_bytes({"N0CALL", 15}, false), "N0CALL-15"},
    {"four-letter call keeps its fill", frames::address_bytes({"Q1AB", 3}, false), "Q1AB  -3 "},
    {"C/R and reserved bits set", frames::address_bytes({"N0CALL", 5, 0xE0}, false), "N0CALL-5 "},
    {"C/R and reserved bits clear", frames::address_bytes({"N0CALL", 5, 0x00}, false), "N0CALL-5 "},
    {"extension bit", frames::address_bytes({"N0CALL", 5}, true), "N0CALL-5 "},
    {"a character that decodes to NUL keeps the 9 characters",
     {0x9C, 0x00, 0x01, 0x82, 0x98, 0x98, 0x64},
     "N??ALL-2 "},
    {"characters above ASCII letters are kept", {0xFE, 0x9C, 0x40, 0x40, 0x40, 0x40, 0x60}, "\x7FN       "},
};

TEST(Callsign, TextIsSixCharactersAndTheSsidSuffix) {
    for (const CallsignCase& c : CALLSIGN_CASES) {
        Callsign callsign;
        // The fill covers the terminator's place too, so a character or a NUL that make_callsign
        // left unwritten shows up as an 'x' or an overlong text.
        std::memset(callsign.text, 'x', sizeof callsign.text);
        make_callsign(c.address.data(), callsign);
        EXPECT_STREQ(callsign.text, c.expected) << c.title;
    }
}

// Flag bits are set in the destination and in DIGI1, so the test also shows that they leak neither
// into the texts nor into the walk to the control byte.
TEST(AddressField, TwoDigipeatersGiveAChainInWireOrder) {
    Ax25 ax25;
    ax25.destination = {"APRS", 0, frames::CR_BIT | frames::RESERVED_BITS};
    ax25.source = {"N0CALL", 7};
    ax25.via = {{"DIGI1", 1, frames::REPEATED_BIT | frames::RESERVED_BITS}, {"WIDE2", 2}};
    DecodedFrame frame{};
    ASSERT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(ax25)), frame), DecodeResult::decoded);
    EXPECT_STREQ(frame.destination.text, "APRS     ");
    EXPECT_STREQ(frame.source.text, "N0CALL-7 ");
    // The has-been-repeated bit of DIGI1 does not show in its text.
    EXPECT_EQ(chain_texts(frame.digipeaters.get()), (std::vector<std::string>{"DIGI1 -1 ", "WIDE2 -2 "}));
    // The test sets neither control nor rest: the UI control byte and the PID 0xF0 are the
    // defaults of the Ax25 helper, which other tests here lean on as well.
    EXPECT_EQ(frame.kind, 'U');
    EXPECT_EQ(frame.pid, 0xF0);
    // Four addresses take 28 bytes, so the control byte is at 2 + 28 = 30 and the PID at 31.
    EXPECT_EQ(frame.position, DESTINATION_INDEX + 4 * ADDRESS_BYTES + 1);  // the PID after the control byte
}

// Runs the two address steps by themselves, so `position` is seen before the control field moves
// it on. The expected indexes are 16, 30 and 2 + 102 * 7 = 716; 100 digipeaters is far beyond the
// eight AX.25 2.0 allows, and the walk must still take them all.
TEST(AddressField, WalkLeavesPositionOnTheControlByte) {
    for (int count : {0, 2, 100}) {
        Ax25 ax25;
        // i % 16 keeps the SSID within its four bits, 0 to 15.
        for (int i = 0; i < count; ++i) ax25.via.push_back({"DIGI", i % 16});
        const Bytes held = frames::held_frame(frames::ax25_bytes(ax25));
        DecodedFrame frame{};
        ASSERT_TRUE(decode_addresses(held.data(), frames::held_length(held), frame));
        // The walk is handed no index of its own, so the order matters: it goes on from what
        // decode_addresses left in the record. With no digipeaters it still has to succeed, with
        // an empty chain.
        ASSERT_TRUE(walk_digipeaters(held.data(), frames::held_length(held), frame));
        EXPECT_EQ(frame.position, DESTINATION_INDEX + (2 + count) * ADDRESS_BYTES) << count << " digipeaters";
        EXPECT_EQ(chain_texts(frame.digipeaters.get()).size(), static_cast<std::size_t>(count));
    }
}

// The receive loop decodes every frame into the one DecodedFrame: a chain
// longer, shorter, absent or broken off shows this frame's digipeaters alone,
// whatever the frames before it carried and left spare.
TEST(AddressField, OneDecodedFrameForFrameAfterFrameShowsEachFramesOwnChain) {
    // The lengths run 3, 0, 2, 4, 1, so the chain is emptied, refilled, grown past its earlier
    // longest and shrunk again.
    const std::vector<std::vector<std::string>> chains = {
        {"DIGI1", "DIGI2", "DIGI3"}, {}, {"WIDE1", "WIDE2"}, {"R1", "R2", "R3", "R4"}, {"LAST"}};
    // Declared outside the loop on purpose: a fresh record for each frame would hide nodes left
    // over from the one before.
    DecodedFrame frame{};
    for (const std::vector<std::string>& chain : chains) {
        Ax25 ax25;
        std::vector<std::string> expected;
        for (const std::string& call : chain) {
            ax25.via.push_back({call, 1});
            // Pads the call to six characters and adds the suffix of SSID 1: "R1" becomes "R1
            // -1 ".
            expected.push_back((call + "      ").substr(0, 6) + "-1 ");
        }
        ASSERT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(ax25)), frame), DecodeResult::decoded);
        EXPECT_EQ(chain_texts(frame.digipeaters.get()), expected) << chain.size() << " digipeaters";
    }
    // A frame whose address field never ends: no chain at all, then the next one whole.
    Ax25 cut;
    cut.via = {{"DIGI1", 1}, {"DIGI2", 2}};
    Bytes held = frames::held_frame(frames::ax25_bytes(cut));
    // Keeps 2 + 21 = 23 bytes: FEND, command, destination, source and DIGI1. The extension bit
    // that ends the field was in DIGI2, now cut off, so the decoder runs out of bytes still
    // looking for it.
    held.resize(DESTINATION_INDEX + 3 * ADDRESS_BYTES);
    held.push_back(0xC0);  // the closing FEND
    EXPECT_EQ(decode_held(held, frame), DecodeResult::no_final_address);
    EXPECT_EQ(frame.digipeaters, nullptr);
    ASSERT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(cut)), frame), DecodeResult::decoded);
    EXPECT_EQ(chain_texts(frame.digipeaters.get()), (std::vector<std::string>{"DIGI1 -1 ", "DIGI2 -2 "}));
}

// It has to lie outside the real values: 0 would not do, as N(S), N(R) and the poll/final field
// can all be 0.
constexpr int ANY = -1;  // a field the kind does not set

// The type text and each field a row of a control table names (not ANY) come out as named.
template <typename Case>
void expect_named_fields(const Case& c, const DecodedFrame& frame) {
    // A null text means the row makes no claim, not that the field must be null.
    if (c.type_text != nullptr) {
        EXPECT_STREQ(frame.type_text, c.type_text);
    }
    const auto expect_named = [](int wanted, int got, const char* field) {
        if (wanted != ANY) {
            EXPECT_EQ(got, wanted) << field;
        }
    };
    expect_named(c.poll_final, frame.poll_final, "poll_final");
    expect_named(c.ns, frame.ns, "ns");
    expect_named(c.nr, frame.nr, "nr");
    expect_named(c.pid, frame.pid, "pid");
    // Rows give the position relative to the control byte, so 1 becomes index 17. ANY is tested
    // before the sum, or -1 would turn into 15 and be compared as a real index. This holds for
    // frames without digipeaters.
    expect_named(c.position == ANY ? ANY : CONTROL_INDEX + c.position, frame.position, "position");
}

struct ControlCase {
    const char* title;
    std::uint8_t control;
    Bytes rest;  // bytes after the control byte
    DecodeResult result;
    char kind;
    const char* type_text;  // nullptr: not set for the kind
    // The bit as it stands in the control byte, 0x10 or 0x00, not 1 or 0.
    int poll_final;
    int ns;
    int nr;
    int pid;
    int position;  // relative to the control byte
};

const ControlCase CONTROL_CASES[] = {
    {"I N(S) 2 N(R) 1", 0x24, {0xF0}, DecodeResult::decoded, 'I', nullptr, ANY, 2, 1, 0xF0, 1},
    {"I N(S) 7 N(R) 7", 0xFE, {0xCF}, DecodeResult::decoded, 'I', nullptr, ANY, 7, 7, 0xCF, 1},
    {"I PID escape FF CC", 0x34, {0xFF, 0xCC}, DecodeResult::decoded, 'I', nullptr, ANY, 2, 1, 0xCC, 2},
    {"UI", 0x03, {0xF0, 0x41}, DecodeResult::decoded, 'U', "  UI", 0x00, ANY, ANY, 0xF0, 1},
    {"UI with P/F reads its PID", 0x13, {0xCC}, DecodeResult::decoded, 'U', "  UI", 0x10, ANY, ANY, 0xCC, 1},
    {"SABM P has no PID", 0x3F, {}, DecodeResult::decoded, 'U', "SABM", 0x10, ANY, ANY, ANY, 1},
    {"SABME", 0x6F, {}, DecodeResult::decoded, 'U', "SABME", 0x00, ANY, ANY, ANY, 1},
    {"SABME P", 0x7F, {}, DecodeResult::decoded, 'U', "SABME", 0x10, ANY, ANY, ANY, 1},
    {"XID has no PID", 0xAF, {}, DecodeResult::decoded, 'U', " XID", 0x00, ANY, ANY, ANY, 1},
    {"TEST has no PID", 0xE3, {}, DecodeResult::decoded, 'U', "TEST", 0x00, ANY, ANY, ANY, 1},
    {"DISC P", 0x53, {}, DecodeResult::decoded, 'U', "DISC", 0x10, ANY, ANY, ANY, 1},
    {"UA F", 0x73, {}, DecodeResult::decoded, 'U', "  UA", 0x10, ANY, ANY, ANY, 1},
    {"DM", 0x0F, {}, DecodeResult::decoded, 'U', "  DM", 0x00, ANY, ANY, ANY, 1},
    {"FRMR", 0x87, {0x00, 0x00, 0x00}, DecodeResult::decoded, 'U', "FRMR", 0x00, ANY, ANY, ANY, 1},
    {"RR N(R) 0", 0x01, {}, DecodeResult::decoded, 'S', "  RR", 0x00, ANY, 0, ANY, 0},
    {"RR P/F", 0x11, {}, DecodeResult::decoded, 'S', "  RR", 0x10, ANY, 0, ANY, 0},
    {"RNR N(R) 3", 0x65, {}, DecodeResult::decoded, 'S', " RNR", 0x00, ANY, 3, ANY, 0},
    {"REJ N(R) 5", 0xA9, {}, DecodeResult::decoded, 'S', " REJ", 0x00, ANY, 5, ANY, 0},
    {"SREJ", 0x0D, {}, DecodeResult::decoded, 'S', "SREJ", 0x00, ANY, 0, ANY, 0},
    {"undefined U 0x27", 0x27, {0xF0}, DecodeResult::unknown_control, 'U', nullptr, ANY, ANY, ANY, ANY, ANY},
    {"undefined U 0xC3", 0xC3, {0xF0}, DecodeResult::unknown_control, 'U', nullptr, ANY, ANY, ANY, ANY, ANY},
};

TEST(ControlField, ClassifiesEveryKnownControlValue) {
    for (const ControlCase& c : CONTROL_CASES) {
        Ax25 ax25;
        ax25.control = c.control;
        ax25.rest = c.rest;
        DecodedFrame frame{};
        SCOPED_TRACE(c.title);
        ASSERT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(ax25)), frame), c.result);
        EXPECT_EQ(frame.kind, c.kind);
        expect_named_fields(c, frame);
    }
}

// Decodes the default pair's frame with `control` and `rest` after the pair's
// SABME was followed (or not), as the receive loop does.
struct Mod128Case {
    const char* title;
    bool opened;  // a SABME of the pair came first
    std::uint8_t control;
    Bytes rest;   // bytes after the first control byte
    DecodeResult result;
    char kind;
    const char* type_text;
    int poll_final;
    int ns;
    int nr;
    int pid;
    int position;  // relative to the first control byte
};

const Mod128Case MOD128_CASES[] = {
    // The same bytes read modulo 8 when no SABME was heard: N(S) 8 shows as 0, the second byte as the PID.
    {"I, no SABME: modulo 8", false, 0x10, {0x18, 0xF0}, DecodeResult::decoded, 'I', nullptr, ANY, 0, 0, 0x18, 1},
    {"I N(S) 8 N(R) 12", true, 0x10, {0x18, 0xF0}, DecodeResult::decoded, 'I', nullptr, ANY, 8, 12, 0xF0, 2},
    {"I N(S) 127 N(R) 127 P", true, 0xFE, {0xFF, 0xCC}, DecodeResult::decoded, 'I', nullptr, ANY, 127, 127, 0xCC, 2},
    {"I PID escape after both bytes", true, 0x16, {0x08, 0xFF, 0xCF}, DecodeResult::decoded, 'I', nullptr, ANY,
     11, 4, 0xCF, 3},
    {"RR, no SABME: modulo 8", false, 0x01, {0x18}, DecodeResult::decoded, 'S', "  RR", 0x00, ANY, 0, ANY, 0},
    {"RR N(R) 12", true, 0x01, {0x18}, DecodeResult::decoded, 'S', "  RR", 0x00, ANY, 12, ANY, 0},
    {"RR F N(R) 0", true, 0x01, {0x01}, DecodeResult::decoded, 'S', "  RR", 0x10, ANY, 0, ANY, 0},
    {"RNR N(R) 100", true, 0x05, {0xC8}, DecodeResult::decoded, 'S', " RNR", 0x00, ANY, 100, ANY, 0},
    {"REJ P N(R) 127", true, 0x09, {0xFF}, DecodeResult::decoded, 'S', " REJ", 0x10, ANY, 127, ANY, 0},
    {"SREJ N(R) 5", true, 0x0D, {0x0A}, DecodeResult::decoded, 'S', "SREJ", 0x00, ANY, 5, ANY, 0},
    {"UI keeps its one byte", true, 0x03, {0xF0, 0x41}, DecodeResult::decoded, 'U', "  UI", 0x00, ANY, ANY, 0xF0,
     1},
    {"UA keeps its one byte", true, 0x73, {}, DecodeResult::decoded, 'U', "  UA", 0x10, ANY, ANY, ANY, 1},
    {"I without its second byte", true, 0x10, {}, DecodeResult::too_short, 'I', nullptr, ANY, ANY, ANY, ANY, ANY},
    {"RR without its second byte", true, 0x01, {}, DecodeResult::too_short, 'S', nullptr, ANY, ANY, ANY, ANY, ANY},
    {"I with both bytes and no PID", true, 0x10, {0x18}, DecodeResult::no_pid, 'I', nullptr, ANY, ANY, ANY, ANY,
     ANY},
};

// Decodes first and follows after, so a frame is read by the state the earlier frames left and
// changes the table only for those after it. EXPECT is used because gtest's ASSERT macros return
// without a value and do not compile in a function that returns one.
DecodedFrame follow_frame(Mod128Pairs& pairs, const Ax25& ax25) {
    DecodedFrame frame{};
    EXPECT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(ax25)), frame, &pairs), DecodeResult::decoded);
    mod128_follow(pairs, frame);
    return frame;
}

Ax25 u_frame(const Address& from, const Address& to, std::uint8_t control) {
    Ax25 ax25;
    ax25.source = from;
    ax25.destination = to;
    ax25.control = control;
    // Clears the helper's default PID, which most U frames lack. Callers add what their frame
    // needs: a PID for UI, the second control byte for an RR modulo 128.
    ax25.rest = {};
    return ax25;
}

TEST(ControlField, FramesOfASabmeConnectionAreReadModulo128) {
    for (const Mod128Case& c : MOD128_CASES) {
        SCOPED_TRACE(c.title);
        // A new table for each row, or a pair opened by one row would still be open in a later row
        // that expects modulo 8.
        Mod128Pairs pairs;
        mod128_init(pairs);
        // The SABME comes from the other end: the pair is the same in either order.
        if (c.opened) follow_frame(pairs, u_frame({"N1CALL"}, {"N0CALL"}, 0x7F));
        // The default frame runs from N0CALL to N1CALL, the reverse of the SABME above.
        Ax25 ax25;
        ax25.control = c.control;
        ax25.rest = c.rest;
        DecodedFrame frame{};
        ASSERT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(ax25)), frame, &pairs), c.result);
        EXPECT_EQ(frame.kind, c.kind);
        // A frame that failed to decode is checked for its result and kind alone.
        if (c.result != DecodeResult::decoded) continue;
        // U frames have one control byte in either modulus, so no modulus is asked of them.
        if (c.kind != 'U') {
            EXPECT_EQ(frame.modulus, c.opened ? MODULO_128 : MODULO_8);
        }
        expect_named_fields(c, frame);
    }
}

// Follows one connection from SABME to its end. The closing frame comes from the station that did
// not send the SABME, so ending a pair must not depend on direction either.
TEST(Mod128Pairs, ASabmeOpensThePairUntilDiscDmOrSabm) {
    const Address a{"N0CALL"}, b{"N1CALL", 5}, c{"N2CALL"};
    for (std::uint8_t end : {std::uint8_t{0x53}, std::uint8_t{0x0F}, std::uint8_t{0x3F}}) {  // DISC, DM, SABM
        SCOPED_TRACE(static_cast<int>(end));
        Mod128Pairs pairs;
        mod128_init(pairs);
        follow_frame(pairs, u_frame(a, b, 0x7F));
        follow_frame(pairs, u_frame(b, a, 0x73));  // UA: no change
        // UI frames of the pair tell whether it is open; their own control byte is one byte always.
        Ax25 ui = u_frame(a, b, 0x03);
        ui.rest = {0xF0};
        // Besides leaving the pair as it is, the UI frame supplies the decoded callsigns that
        // mod128_is_open is asked with.
        DecodedFrame frame = follow_frame(pairs, ui);
        EXPECT_TRUE(mod128_is_open(pairs, frame.source, frame.destination));
        EXPECT_TRUE(mod128_is_open(pairs, frame.destination, frame.source));
        // The source stays the same and only the peer changes, so a table keyed by one station
        // would fail here.
        ui.destination = c;
        frame = follow_frame(pairs, ui);
        EXPECT_FALSE(mod128_is_open(pairs, frame.source, frame.destination)) << "another pair";
        frame = follow_frame(pairs, u_frame(b, a, end));
        EXPECT_FALSE(mod128_is_open(pairs, frame.source, frame.destination));
    }
}

TEST(Mod128Pairs, AFullTableForgetsThePairHeardFromLeastRecently) {
    Mod128Pairs pairs;
    mod128_init(pairs);
    std::vector<Address> stations;
    // The bound is inclusive: it makes one station more than the table has places, and the last is
    // kept back to overflow it.
    for (int n = 0; n <= MOD128_PAIRS; ++n) stations.push_back({"ST" + std::to_string(n)});
    const Address hub{"HUB"};
    // The decoded records are kept because their callsigns are needed later to ask about each
    // pair.
    std::vector<DecodedFrame> sabmes;
    for (int n = 0; n < MOD128_PAIRS; ++n) sabmes.push_back(follow_frame(pairs, u_frame(stations[n], hub, 0x6F)));
    // The first pair is heard again (an RR modulo 128), so the second is now the one quiet the longest.
    Ax25 rr = u_frame(hub, stations[0], 0x01);
    // The second control byte: 0x02 >> 1 gives N(R) 1 with P/F clear.
    rr.rest = {0x02};
    // The modulus shows that the pair was still open when the RR was read; following the RR is
    // what makes the pair recent again.
    EXPECT_EQ(follow_frame(pairs, rr).modulus, MODULO_128);
    const DecodedFrame newest = follow_frame(pairs, u_frame(stations[MOD128_PAIRS], hub, 0x6F));
    EXPECT_TRUE(mod128_is_open(pairs, newest.source, newest.destination));
    EXPECT_TRUE(mod128_is_open(pairs, sabmes[0].source, sabmes[0].destination));
    // ST1 alone may be missing. With ST0 kept above and ST2 onwards checked below, a table that
    // dropped the oldest opened pair, or more than one, would fail.
    EXPECT_FALSE(mod128_is_open(pairs, sabmes[1].source, sabmes[1].destination));
    for (int n = 2; n < MOD128_PAIRS; ++n)
        EXPECT_TRUE(mod128_is_open(pairs, sabmes[n].source, sabmes[n].destination)) << n;
}

// Compares one frame as sent with the same frame after one and after two digipeaters repeated it,
// then with two frames that differ in a single place and must not match.
TEST(Fingerprint, SetsTheDigipeatersHBitsAsideAndNothingElse) {
    Ax25 direct;
    direct.control = 0x24;
    direct.via = {{"DIGI1", 1}, {"DIGI2", 2}};
    direct.rest = {0xF0, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    Ax25 first_repeat = direct;
    first_repeat.via[0].high |= frames::REPEATED_BIT;
    Ax25 both_repeated = first_repeat;
    both_repeated.via[1].high |= frames::REPEATED_BIT;
    Ax25 other_text = direct;
    other_text.rest.back() = 'D';
    // In AX.25 the C bit of an address and the H bit of a digipeater are both the top bit of the
    // SSID byte. Masking that bit in the source as well would make this frame equal to the base.
    Ax25 other_command_bit = direct;
    other_command_bit.source.high |= frames::CR_BIT;

    const auto fingerprint = [](const Ax25& ax25) {
        DecodedFrame frame{};
        EXPECT_EQ(decode_held(frames::held_frame(frames::ax25_bytes(ax25)), frame), DecodeResult::decoded);
        return frame.fingerprint;
    };
    const FrameFingerprint base = fingerprint(direct);
    // The length counts the AX.25 bytes without FENDs and command byte: 28 of addresses, 1 of
    // control, 12 of PID and text, 41 in all.
    EXPECT_EQ(base.length, frames::ax25_bytes(direct).size());
    EXPECT_EQ(base.repeated, 0u);
    for (const Ax25* copy : {&first_repeat, &both_repeated}) {
        const FrameFingerprint got = fingerprint(*copy);
        EXPECT_EQ(got.hash, base.hash);
        EXPECT_EQ(got.length, base.length);
    }
    // One bit per digipeater in wire order, the first in the lowest: 0x1 for DIGI1, 0x3 for both.
    EXPECT_EQ(fingerprint(first_repeat).repeated, 0x1u);
    EXPECT_EQ(fingerprint(both_repeated).repeated, 0x3u);
    EXPECT_NE(fingerprint(other_text).hash, base.hash);
    EXPECT_NE(fingerprint(other_command_bit).hash, base.hash);
}

struct DamagedCase {
    const char* title;
    Bytes held;  // FEND ... FEND; length is the index of the last byte
    DecodeResult result;
};

// The low nibble of the command must be 0 for a data frame; the high nibble is the port.
Bytes held_ax25(const Ax25& ax25, std::uint8_t command = 0x00) {
    return frames::held_frame(frames::ax25_bytes(ax25), command);
}

// The AX.25 bytes of a default frame with control `control`, cut to `keep` bytes.
Bytes held_cut(std::uint8_t control, std::size_t keep, std::vector<Address> via = {}) {
    Ax25 ax25;
    ax25.control = control;
    ax25.via = std::move(via);
    Bytes bytes = frames::ax25_bytes(ax25);
    // `keep` counts from the destination, without FEND and command: 14 is two addresses, 15 adds
    // the control byte, 21 is three addresses. It must not exceed the frame's length, as resize
    // would then add zeros instead of cutting.
    bytes.resize(keep);
    return frames::held_frame(bytes);
}

// Destination and a source without the extension bit, then `extra` bytes.
Bytes held_open_address_field(std::size_t extra) {
    Bytes bytes = frames::address_bytes({"N1CALL"}, false);
    const Bytes source = frames::address_bytes({"N0CALL"}, false);
    bytes.insert(bytes.end(), source.begin(), source.end());
    // 0x88 has its low bit clear, so no filler byte can end the address field. Six bytes stop one
    // short of an address, and 70 make ten whole addresses of which none is final.
    bytes.insert(bytes.end(), extra, 0x88);
    return frames::held_frame(bytes);
}

// What is missing decides the result: a frame that stops after the source is too_short, but one
// that stops after its final digipeater is no_final_address. The two port rows do decode; they fit
// the table because the default frame has no digipeaters.
const DamagedCase DAMAGED_CASES[] = {
    {"C0 C0 C0: no command byte", {0xC0, 0xC0}, DecodeResult::too_short},
    {"C0 00 C0: command byte only", {0xC0, 0x00, 0xC0}, DecodeResult::too_short},
    {"zero bytes up to the end", {0xC0, 0x00, 0x00, 0x00, 0x00, 0xC0}, DecodeResult::too_short},
    {"two addresses and no control byte", held_cut(0x03, 14), DecodeResult::too_short},
    {"source without extension bit ends the frame", held_open_address_field(1),
     DecodeResult::no_final_address},
    {"digipeater cut short", held_open_address_field(6), DecodeResult::no_final_address},
    {"no address ever ends", held_open_address_field(70), DecodeResult::no_final_address},
    {"final digipeater and no control byte", held_cut(0x03, 21, {{"DIGI1", 1}}),
     DecodeResult::no_final_address},
    {"I frame cut after the control byte", held_cut(0x24, 15), DecodeResult::no_pid},
    {"UI frame cut after the control byte", held_cut(0x13, 22, {{"DIGI1", 1}}), DecodeResult::no_pid},
    {"I frame cut after the PID escape", frames::held_frame([] {
         Ax25 ax25;
         ax25.control = 0x24;
         // The escape promises another PID byte, but the frame ends here.
         ax25.rest = {0xFF};
         return frames::ax25_bytes(ax25);
     }()),
     DecodeResult::no_pid},
    {"command 0x01 is not data", held_ax25(Ax25{}, 0x01), DecodeResult::not_data},
    {"command 0x0F is not data", held_ax25(Ax25{}, 0x0F), DecodeResult::not_data},
    {"command 0xFF is not data", held_ax25(Ax25{}, 0xFF), DecodeResult::not_data},
    {"port nibble 0x10 is a data frame", held_ax25(Ax25{}, 0x10), DecodeResult::decoded},
    {"port nibble 0xF0 is a data frame", held_ax25(Ax25{}, 0xF0), DecodeResult::decoded},
};

// Each damaged frame follows a good one with digipeaters in the same record, so
// a stale chain or a leaked one (under LeakSanitizer) shows here too.
TEST(DamagedFrame, EndsInItsResultAndLeavesNoChain) {
    Ax25 good;
    good.via = {{"DIGI1", 1}, {"DIGI2", 2}, {"DIGI3", 3}};
    for (const DamagedCase& c : DAMAGED_CASES) {
        DecodedFrame frame{};
        ASSERT_EQ(decode_held(held_ax25(good), frame), DecodeResult::decoded);
        // Makes sure there was a chain to clear; otherwise the null check below would prove
        // nothing.
        ASSERT_NE(frame.digipeaters, nullptr);
        EXPECT_EQ(decode_held(c.held, frame), c.result) << c.title;
        EXPECT_EQ(frame.digipeaters, nullptr) << c.title;
    }
}

TEST(DamagedFrame, ZeroBytesAfterTheCommandArePassedOver) {
    const Bytes ax25 = frames::ax25_bytes(Ax25{});
    Bytes padded{0x00, 0x00};
    padded.insert(padded.end(), ax25.begin(), ax25.end());
    DecodedFrame frame{};
    ASSERT_EQ(decode_held(frames::held_frame(padded, 0x20), frame), DecodeResult::decoded);
    EXPECT_STREQ(frame.destination.text, "N1CALL   ");
    EXPECT_STREQ(frame.source.text, "N0CALL   ");
    // The zeros are stepped over, not removed, so indexes still count from the start of the held
    // bytes: control at 16 + 2 = 18, PID at 19.
    EXPECT_EQ(frame.position, CONTROL_INDEX + 2 + 1);
}

}  // namespace
}  // namespace talvex
