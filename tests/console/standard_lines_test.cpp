// The tnc2 and json lines of -n -f, byte for byte, and the json read back.
// Frames go through the real decoder, as the receive loop hands them over.
#include "console/standard_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/frames.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Ax25;
using frames::Bytes;

// Given as the third value of a digipeater's address to mark it as having repeated the frame; an
// address without it is expected with no star and with repeated false.
constexpr std::uint8_t H = frames::REPEATED_BIT | frames::RESERVED_BITS;

// A fixed time one hour east of UTC, so the expected lines can spell out
// 2026-12-20T10:20:05+01:00. The date fields run year, day, month.
Now heard_at() {
    Now now{};
    now.date = {2026, 20, 12};
    now.time = {20, 10, 0, 5};  // 10:20:05
    now.utc_offset_seconds = 3600;
    return now;
}

// The bytes and what was decoded from them travel together, because the StandardFrame made by
// standard() points into both.
struct Made {
    Bytes held;
    DecodedFrame decoded{};
    DecodeResult result;
};

// Not inlined: seeing an empty information field as a constant, GCC 12 warns about copying it.
[[gnu::noinline]] Bytes held_bytes(const Ax25& frame, std::uint8_t command) {
    // KISS framing: the command byte after the first FEND carries the port in its high four bits,
    // so 0xB0 is port 11.
    Bytes held{FEND, command};
    for (std::uint8_t byte : frames::ax25_bytes(frame)) held.push_back(byte);
    held.push_back(FEND);
    return held;
}

// The frame as the loop holds it, decoded (modulo 128 when `pairs` says so).
Made make(const Ax25& frame, std::uint8_t command = 0x00, const Mod128Pairs* pairs = nullptr) {
    // The result given here is overwritten by the next line. Decoding waits until the bytes are in
    // `made`, so it reads the buffer that the caller keeps.
    Made made{held_bytes(frame, command), {}, DecodeResult::decoded};
    made.result = decode_frame(made.held.data(), frames::held_length(made.held), made.decoded, pairs);
    return made;
}

StandardFrame standard(const Made& made, int slot = -1, std::int64_t heard_ms = 0) {
    return {made.held.data(), frames::held_length(made.held), &made.decoded,
            made.result != DecodeResult::unknown_control, slot, heard_ms};
}

// `head` holds the bytes before the text, here the PID. Taking a std::string lets text with zeros
// inside be appended whole.
Bytes with_text(std::vector<std::uint8_t> head, const std::string& text) {
    for (char c : text) head.push_back(static_cast<std::uint8_t>(c));
    return head;
}

const Address APZ010{"APZ010", 0};
const Address N0CALL_9{"N0CALL", 9};

struct Tnc2Case {
    const char* title;
    Ax25 frame;
    std::uint8_t command;
    bool with_port;
    std::string line;
};

// Listed by its title, not its raw bytes.
void PrintTo(const Tnc2Case& c, std::ostream* out) { *out << c.title; }

class Tnc2LineTest : public ::testing::TestWithParam<Tnc2Case> {};

TEST_P(Tnc2LineTest, WritesTheMonitorLineOfSoftwareTncs) {
    const Tnc2Case& c = GetParam();
    const Made made = make(c.frame, c.command);
    ASSERT_EQ(made.result, DecodeResult::decoded);
    StandardLines lines;
    standard_line_tnc2(lines, standard(made), heard_at(), c.with_port);
    EXPECT_EQ(lines.text, "2026-12-20T10:20:05+01:00 " + c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tnc2LineTest,
    ::testing::Values(
        Tnc2Case{"ui_through_digipeaters",
                 Ax25{APZ010, N0CALL_9, {{"WIDE1", 1, H}, {"WIDE2", 2}}, 0x03, with_text({0xF0}, "!4237.14N/07120.83W-")},
                 0x00, true, "[0] N0CALL-9>APZ010,WIDE1-1*,WIDE2-2:!4237.14N/07120.83W-"},
        Tnc2Case{"star_on_the_last_repeated",
                 Ax25{APZ010, N0CALL_9, {{"IR0A", 0, H}, {"IR0B", 3, H}, {"WIDE2", 1}}, 0x03, with_text({0xF0}, "x")},
                 0x00, true, "[0] N0CALL-9>APZ010,IR0A,IR0B-3*,WIDE2-1:x"},
        Tnc2Case{"bytes_not_printable_and_a_last_blank",
                 Ax25{APZ010, N0CALL_9, {}, 0x03, with_text({0xF0}, std::string("a\r\nb\x1b[2J\x7f\xc3\xa8\0 z ", 15))},
                 0x00, true, "[0] N0CALL-9>APZ010:a<0x0d><0x0a>b<0x1b>[2J<0x7f><0xc3><0xa8><0x00> z<0x20>"},
        // Guards against "N0 C" with SSID 1 becoming N0C-1, which may be another station.
        Tnc2Case{"blank_inside_a_callsign_stays", Ax25{{"AP", 0}, {"N0 C", 1}, {{"W 1", 0, H}}, 0x03, with_text({0xF0}, "b")},
                 0x00, true, "[0] N0 C-1>AP,W 1*:b"},
        Tnc2Case{"port_of_a_multiport_tnc", Ax25{APZ010, N0CALL_9, {}, 0x03, with_text({0xF0}, "p")}, 0xB0, true,
                 "[11] N0CALL-9>APZ010:p"},
        Tnc2Case{"no_port_when_one_was_chosen", Ax25{APZ010, N0CALL_9, {}, 0x03, with_text({0xF0}, "p")}, 0x30,
                 false, "N0CALL-9>APZ010:p"},
        Tnc2Case{"i_frame_information_after_its_pid",
                 Ax25{{"N1CALL", 5}, {"N0CALL", 0}, {}, frames::i_control(3, 1), with_text({0xF0}, "hello")}, 0x00,
                 true, "[0] N0CALL>N1CALL-5:hello"},
        Tnc2Case{"escaped_pid", Ax25{{"N1CALL", 5}, {"N0CALL", 0}, {}, frames::i_control(0, 0), {0xFF, 0xF0, 'e'}},
                 0x00, true, "[0] N0CALL>N1CALL-5:e"},
        Tnc2Case{"supervisory_frame_has_no_information", Ax25{{"N0CALL", 0}, {"N1CALL", 5}, {}, 0x21, {}}, 0x00, true,
                 "[0] N1CALL-5>N0CALL:"},
        Tnc2Case{"test_frame_information_after_its_control", Ax25{{"N0CALL", 0}, {"N1CALL", 5}, {}, 0xE3, {'t'}},
                 0x00, true, "[0] N1CALL-5>N0CALL:t"}),
    [](const ::testing::TestParamInfo<Tnc2Case>& info) { return std::string(info.param.title); });

TEST(JsonLineTest, WritesEveryFieldOfAUiFrameInItsPlace) {
    const Made made = make(Ax25{APZ010, N0CALL_9, {{"WIDE1", 1, H}, {"WIDE2", 2}}, 0x13, with_text({0xF0}, "!42")});
    ASSERT_EQ(made.result, DecodeResult::decoded);
    StandardLines lines;
    // Heard 123 ms into its second: the time carries them, to be ordered and matched with a pcap's.
    standard_line_json(lines, standard(made, -1, 1'797'000'005'123), heard_at());
    EXPECT_EQ(lines.text,
              "{\"time\":\"2026-12-20T10:20:05.123+01:00\",\"port\":0,\"source\":\"N0CALL-9\",\"destination\":\"APZ010\","
              "\"path\":[{\"call\":\"WIDE1-1\",\"repeated\":true},{\"call\":\"WIDE2-2\",\"repeated\":false}],"
              "\"kind\":\"U\",\"type\":\"UI\",\"ns\":null,\"nr\":null,\"pf\":true,\"cr\":null,\"pid\":240,"
              "\"protocol\":\"AX-25\",\"info\":\"!42\",\"info_hex\":\"213432\",\"slot\":null,\"sequence\":null,"
              "\"acked\":null,\"ack_ms\":null}\n");
}

struct JsonCase {
    const char* title;
    Ax25 frame;
    bool modulo_128;  // the frame's pair opened its connection with SABME
    int slot;
    const char* kind;
    const char* type;
    nlohmann::json ns, nr, pid;
    bool pf;
    const char* protocol;
    nlohmann::json info_hex;  // null for a frame without information
    nlohmann::json cr;        // by the C bits of destination and source
};

constexpr std::uint8_t C = frames::REPEATED_BIT | frames::RESERVED_BITS;  // the C bit sits where H does

// Passes a SABME (0x6F) from N0CALL to N1CALL-5 through the real tracker. The modulo 128 case then
// goes the other way, so the pair must hold in both directions.
Mod128Pairs open_pair() {
    Mod128Pairs pairs{};
    const Made sabme = make(Ax25{{"N1CALL", 5}, {"N0CALL", 0}, {}, 0x6F, {}});
    mod128_follow(pairs, sabme.decoded);
    return pairs;
}

// Each kind of frame, read back with the same library: the numbers it has
// and null for those it has not, the information's bytes exactly.
TEST(JsonLineTest, EachKindOfFrameReadsBackWithItsFields) {
    const Mod128Pairs pairs = open_pair();
    const std::vector<JsonCase> cases = {
        {"i_frame_with_a_link", Ax25{{"N0CALL", 0, C}, {"N1CALL", 5}, {}, 0x3A, {PID_NETROM, 1, 2}}, false, 3, "I", "I",
         5, 1, PID_NETROM, true, "NETROM", "0102", "command"},
        {"i_frame_modulo_128", Ax25{{"N0CALL", 0}, {"N1CALL", 5}, {}, 100 << 1, {(77 << 1) | 1, 0xCC, 0x45}}, true, 0,
         "I", "I", 100, 77, PID_IP, true, "IP", "45", nullptr},
        {"rr_response", Ax25{{"N0CALL", 0}, {"N1CALL", 5, C}, {}, 0x41, {}}, false, 0, "S", "RR", nullptr, 2, nullptr,
         false, "AX-25", nullptr, "response"},
        {"disc", Ax25{{"N0CALL", 0, C}, {"N1CALL", 5, C}, {}, 0x53, {}}, false, -1, "U", "DISC", nullptr, nullptr,
         nullptr, true, "AX-25", nullptr, nullptr},
        {"unknown_control", Ax25{{"N0CALL", 0}, {"N1CALL", 5}, {}, 0xC3, {0xAA}}, false, -1, "U", "??", nullptr,
         nullptr, nullptr, false, "AX-25", "AA", nullptr},
    };
    for (const JsonCase& c : cases) {
        const Made made = make(c.frame, 0x00, c.modulo_128 ? &pairs : nullptr);
        StandardLines lines;
        standard_line_json(lines, standard(made, c.slot), heard_at());
        ASSERT_EQ(lines.text.back(), '\n') << c.title;
        const nlohmann::json read = nlohmann::json::parse(lines.text);
        EXPECT_EQ(read["kind"], c.kind) << c.title;
        EXPECT_EQ(read["type"], c.type) << c.title;
        EXPECT_EQ(read["ns"], c.ns) << c.title;
        EXPECT_EQ(read["nr"], c.nr) << c.title;
        EXPECT_EQ(read["pid"], c.pid) << c.title;
        EXPECT_EQ(read["pf"], c.pf) << c.title;
        EXPECT_EQ(read["protocol"], c.protocol) << c.title;
        EXPECT_EQ(read["info_hex"], c.info_hex) << c.title;
        if (c.info_hex.is_null()) {
            EXPECT_EQ(read["info"], nullptr) << c.title;
        }
        EXPECT_EQ(read["cr"], c.cr) << c.title;
        EXPECT_EQ(read["slot"], c.slot >= 0 ? nlohmann::json(c.slot) : nlohmann::json(nullptr)) << c.title;
        EXPECT_EQ(read["source"], "N1CALL-5") << c.title;
    }
}

// Guards against a radio's bytes reaching a terminal as control codes, and
// against bytes that are no UTF-8 making the library throw: the line is
// printable ASCII, the text reads back with U+FFFD in their place, and the
// hex keeps every byte.
TEST(JsonLineTest, AnyBytesOfTheInformationGiveAPrintableLineThatReadsBack) {
    // DEL too, which the library's writer would let through as it is.
    const std::string text("\x1b]0;x\x07\xc3\xa8\xff\x80\0z\"\\\x7f", 15);
    const Made made = make(Ax25{APZ010, N0CALL_9, {}, 0x03, with_text({0xF0}, text)});
    StandardLines lines;
    standard_line_json(lines, standard(made), heard_at());
    for (std::size_t i = 0; i + 1 < lines.text.size(); ++i)
        EXPECT_TRUE(lines.text[i] >= 0x20 && lines.text[i] <= 0x7E) << "byte " << i << " of " << lines.text;
    const nlohmann::json read = nlohmann::json::parse(lines.text);
    const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
    EXPECT_EQ(read["info"], "\x1b]0;x\x07\xc3\xa8" + replacement + replacement + std::string("\0z\"\\\x7f", 5));
    EXPECT_EQ(read["info_hex"], "1B5D303B7807C3A8FF80007A225C7F");
}

// Guards against ESC and the codes next to it (0x1A to 0x1F) written as they
// are where the library's writer scans sixteen bytes at a time: a text of
// ASCII alone long enough to hold whole blocks of sixteen, wherever it lies.
TEST(JsonLineTest, ControlCodesInAnAsciiTextAreEscapedWhereverTheyLie) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += "\x1a\x1b[2J\x1c\x1d\x1e\x1f";
    const Made made = make(Ax25{APZ010, N0CALL_9, {}, 0x03, with_text({0xF0}, text)});
    StandardLines lines;
    standard_line_json(lines, standard(made), heard_at());
    for (std::size_t i = 0; i + 1 < lines.text.size(); ++i)
        ASSERT_TRUE(lines.text[i] >= 0x20 && lines.text[i] <= 0x7E) << "byte " << i << " of " << lines.text;
    EXPECT_EQ(nlohmann::json::parse(lines.text)["info"], text);
}

// Bytes that are no UTF-8 read back as the serializer of other JSON tools
// reads them: one U+FFFD for each most of a sequence that could have
// started well, else for each byte; a well-formed sequence as it is.
TEST(JsonLineTest, IllFormedUtf8BecomesOneReplacementForEachBrokenSequence) {
    const std::string R = "\xef\xbf\xbd";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xe0\x41", R + "A"},                     // a lead whose second byte is out of range
        {"\xf0\x90\x80\x41", R + "A"},             // three of four bytes, then ASCII
        {"\xc0\xaf", R + R},                       // an overlong lead, and a lone continuation
        {"\xed\xa0\x80", R + R + R},              // a surrogate: its second byte is out of range
        {"\xf4\x90\x80\x80", R + R + R + R},     // past U+10FFFF
        {"a\xe2\x82", "a" + R},                    // cut short at the end
        {"\xf0\x9f\x98\x80\xe2\x82\xac", "\xf0\x9f\x98\x80\xe2\x82\xac"},  // whole ones stay
    };
    for (const auto& [bytes, text] : cases) {
        const Made made = make(Ax25{APZ010, N0CALL_9, {}, 0x03, with_text({0xF0}, bytes)});
        StandardLines lines;
        standard_line_json(lines, standard(made), heard_at());
        EXPECT_EQ(nlohmann::json::parse(lines.text)["info"], text) << lines.text;
    }
}

// The line's object is kept from frame to frame: a frame after a longer one
// carries nothing of it (a shorter path, no slot, no N(S)).
TEST(JsonLineTest, AFrameAfterALongerOneKeepsNothingOfIt) {
    StandardLines lines;
    const Made long_one = make(Ax25{{"N1CALL", 5}, {"N0CALL", 0}, {{"D1", 0, H}, {"D2", 0}, {"D3", 0}},
                                    frames::i_control(2, 0), with_text({0xF0}, "a long information field")});
    standard_line_json(lines, standard(long_one, 4), heard_at());
    const Made short_one = make(Ax25{APZ010, N0CALL_9, {{"WIDE1", 1}}, 0x03, with_text({0xF0}, "s")});
    // Same StandardLines as above: the text must be replaced, not added to, or parsing would meet
    // two objects and throw.
    standard_line_json(lines, standard(short_one), heard_at());
    const nlohmann::json read = nlohmann::json::parse(lines.text);
    EXPECT_EQ(read["path"], nlohmann::json::parse(R"([{"call":"WIDE1-1","repeated":false}])"));
    EXPECT_EQ(read["ns"], nullptr);
    EXPECT_EQ(read["slot"], nullptr);
    EXPECT_EQ(read["info"], "s");
    EXPECT_EQ(read["source"], "N0CALL-9");
}

}  // namespace
}  // namespace talvex
