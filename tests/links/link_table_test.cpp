// Link table behaviour: which frames open, count on and close links, the
// collision count, eviction of the oldest link and the expiry of quiet ones.
// Frames are built as decoded records directly; the AX.25 decoder has its own tests.
#include "links/link_table.h"

#include <gtest/gtest.h>

#include "support/frames.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace talvex {
namespace {

// Station names are held as exactly nine characters, padded with spaces, and the expected pair
// strings below depend on that: nine characters, "<==>", nine characters, so 22 in all.
constexpr char A[] = "N0CALL   ";
constexpr char B[] = "N1CALL-5 ";

// Copies nine bytes without looking for a terminator, so the text passed must be at least that
// long. A longer one is cut: station(10) gives ten characters and loses its last space. The zeroed
// struct supplies the terminator that the string comparisons need.
Callsign callsign(const char* text) {
    Callsign c{};
    std::memcpy(c.text, text, 9);
    return c;
}

// The fields are filled by position, so their order matters to the helpers and case tables below.
// The ones after type_text have defaults, which lets a case name only what it tests. The two names
// and type_text are borrowed pointers: their strings must outlive the call to make_frame.
struct FrameFields {
    const char* source;
    const char* destination;
    char kind;
    const char* type_text;  // S and U frames
    std::uint8_t ns = 0;
    std::uint16_t pid = 0xF0;
    std::uint8_t poll_final = 0;
    std::uint8_t modulus = MODULO_8;
    std::uint64_t hash = 0;  // the fingerprint: 0 for none, else its bytes' hash
    std::uint32_t repeated = 0;
};

// Turns the short description into a record as the decoder would leave it. The frame starts
// zeroed, so whatever a case does not set is zero or null, including the digipeater chain, which
// tests that need one attach afterwards.
DecodedFrame make_frame(const FrameFields& fields) {
    DecodedFrame frame{};
    frame.source = callsign(fields.source);
    frame.destination = callsign(fields.destination);
    frame.kind = fields.kind;
    std::strncpy(frame.type_text, fields.type_text ? fields.type_text : "", sizeof frame.type_text - 1);
    frame.ns = fields.ns;
    frame.pid = fields.pid;
    frame.poll_final = fields.poll_final;
    frame.modulus = fields.modulus;
    // Without a hash the fingerprint stays zero, and such a frame is not taken for a digipeater's
    // copy. That is why the sequence tests can send the same frame twice and see both counted.
    if (fields.hash != 0) frame.fingerprint = {fields.hash, fields.repeated, 60};
    return frame;
}

// The null type text and the zero poll_final are set here so that a case gives only the direction,
// the N(S) and, where the protocol matters, the pid.
FrameFields i_frame(const char* from, const char* to, std::uint8_t ns, std::uint16_t pid = 0xF0) {
    return {from, to, 'I', nullptr, ns, pid, 0};
}
// The type must be written as the decoder pads it, right-aligned to four characters ("  RR", "
// REJ"). The 0 before the pid is N(S), which has no meaning in these frames.
FrameFields s_frame(const char* from, const char* to, const char* type, std::uint8_t pf = 0) {
    return {from, to, 'S', type, 0, 0xF0, pf};
}
// Only the UI type depends on the pid in these tests: 0xCC makes it countable as IP traffic, while
// the default 0xF0 makes it a beacon that opens no link.
FrameFields u_frame(const char* from, const char* to, const char* type, std::uint16_t pid = 0xF0) {
    return {from, to, 'U', type, 0, pid, 0};
}

// Each test time falls on the same date, so results depend on the time of day alone unless a test
// changes a record's date itself.
Now at(int hour, int minute, int second = 0, int hundredths = 0) {
    Now now{};
    now.date = {1990, 3, 11};  // 3 November 1990 (year, day, month)
    now.time.hour = static_cast<std::uint8_t>(hour);
    now.time.minute = static_cast<std::uint8_t>(minute);
    now.time.second = static_cast<std::uint8_t>(second);
    now.time.hundredths = static_cast<std::uint8_t>(hundredths);
    return now;
}

// The ten distinct stations used to fill the table.
std::string station(int n) { return "ST" + std::to_string(n) + "   " + "   "; }

// Holds one table and the slot variable that apply_frame_to_links updates, both of which carry
// over from frame to frame within a test. Tests that loop over cases call init_link_table again
// for each one, so that record(0) is the link that case opened.
class LinkTableTest : public ::testing::Test {
protected:
    // Each TEST_F gets a new fixture object, so this covers the first use of the table; the loops
    // over cases repeat the call themselves.
    void SetUp() override { init_link_table(table); }

    // The decoded frame lives only for this call. What must outlast it, such as an evicted record
    // with its via chain, comes back in the returned changes. Tests that look at the frame
    // afterwards build it themselves instead of going through here.
    LinkChanges apply(const FrameFields& fields, const Now& when) {
        DecodedFrame frame = make_frame(fields);
        LinkChanges changes;
        apply_frame_to_links(table, frame, slot, when, changes);
        return changes;
    }
    LinkChanges apply(const FrameFields& fields) { return apply(fields, now); }

    // Ten links, ST0 <==> N1CALL-5 to ST9 <==> N1CALL-5, in slots 0..9.
    void fill_table() {
        // All ten frames carry the same time, so the links differ only in the order they were
        // heard, which here equals slot order. The names are appended, so a caller that fills the
        // table more than once must clear the list first.
        for (int n = 0; n < LINK_SLOTS; ++n) {
            names.push_back(station(n));
            apply(i_frame(names.back().c_str(), B, 0));
        }
        // A failed ASSERT leaves only this helper, not the test that called it; the test would
        // then go on with a partly filled table.
        ASSERT_EQ(table.link_count, LINK_SLOTS);
    }

    // Takes a slot number without a range check: 0 to LINK_SLOTS - 1. The reference stays bound to
    // the slot, so after an eviction it shows the new link, not the old one.
    LinkRecord& record(int n) { return table.slots[n]; }

    LinkTable table{};
    // LINK_SLOTS is one past the last valid index and stands for "no link". Starting there means
    // that a test expecting slot 0 sees it set by the frame, not left over.
    std::uint8_t slot = LINK_SLOTS;
    Now now = at(10, 0);
    // Keeps the generated names alive for as long as the test runs, since FrameFields holds bare
    // pointers to them.
    std::vector<std::string> names;
};

TEST_F(LinkTableTest, CreationFillsTheRecordByKind) {
    struct Case {
        const char* title;
        FrameFields frame;
        const char* protocol;
        std::uint16_t i_frames;
        std::uint8_t last_ns_a;
        std::uint16_t sent_a;
    };
    // The REJ case has pid 0xCC and an N(S) of 2 left in its fields. Neither may reach the record:
    // the protocol must still be " AX-25" and last_ns_a NS_NONE, because supervisory frames carry
    // no such fields.
    const Case cases[] = {
        {"I frame, plain AX.25", i_frame(A, B, 3), " AX-25", 1, 3, 1},
        {"I frame, NET/ROM", i_frame(A, B, 5, 0xCF), "NETROM", 1, 5, 1},
        {"I frame, IP", i_frame(A, B, 0, 0xCC), "    IP", 1, 0, 1},
        {"RR", s_frame(A, B, "  RR"), " AX-25", 0, NS_NONE, 0},
        {"RNR", s_frame(A, B, " RNR"), " AX-25", 0, NS_NONE, 0},
        {"REJ carrying a stale IP pid", {A, B, 'S', " REJ", 2, 0xCC, 0}, " AX-25", 0, NS_NONE, 0},
        {"UI with IP", u_frame(A, B, "  UI", 0xCC), "    IP", 1, NS_NONE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        // Built here and not through apply, since the test must look at the frame after the call
        // to see that its digipeater chain has been moved out.
        DecodedFrame frame = make_frame(c.frame);
        frame.digipeaters = std::make_unique<DigiNode>();
        frame.digipeaters->callsign = callsign("RELAY-1  ");
        LinkChanges changes;
        apply_frame_to_links(table, frame, slot, at(14, 5, 30), changes);

        ASSERT_EQ(slot, 0);
        const LinkRecord& r = record(0);
        EXPECT_STREQ(r.pair, "N0CALL   <==>N1CALL-5 ");
        EXPECT_STREQ(r.protocol, c.protocol);
        EXPECT_EQ(r.i_frames, c.i_frames);
        EXPECT_EQ(r.last_ns_a, c.last_ns_a);
        EXPECT_EQ(r.last_ns_b, NS_NONE);
        EXPECT_EQ(r.sent_a, c.sent_a);
        EXPECT_EQ(r.sent_b, 0);
        EXPECT_EQ(r.collisions, 0);
        EXPECT_EQ(r.active, 1);
        // Start and end are both the time of the opening frame, 14:05:30; the checks are spread
        // over the two so that each is seen to be filled.
        EXPECT_EQ(r.start_time.hour, 14);
        EXPECT_EQ(r.start_time.minute, 5);
        EXPECT_EQ(r.end_time.second, 30);
        EXPECT_EQ(r.end_date.year, 1990);
        EXPECT_EQ(table.link_count, 1);
        EXPECT_EQ(changes.created_slot, 0);
        EXPECT_FALSE(changes.evicted);
        // The record holds the creating frame's via chain; the frame no longer does.
        ASSERT_NE(r.digipeaters, nullptr);
        EXPECT_STREQ(r.digipeaters->callsign.text, "RELAY-1  ");
        EXPECT_EQ(frame.digipeaters, nullptr);
    }
}

// The expected N(S) is the side's last one plus one, modulo the frame's modulus. Anything else
// adds one collision, whatever the size of the gap, and the received N(S) becomes the new last
// one. For example 2 then 4: 3 was expected, so one collision, and 5 is expected next.
TEST_F(LinkTableTest, SequenceCheckCountsRepeatsAndGaps) {
    struct Step {
        bool from_a;
        std::uint8_t ns;
        std::uint8_t modulus = MODULO_8;
    };
    // Shortens the table below. The cases at 7 then 8 and 127 then 0 tell the two moduli apart:
    // modulo 8 would expect 0 after 7, and would count the 8 as a gap.
    constexpr std::uint8_t M128 = MODULO_128;
    struct Case {
        const char* title;
        std::vector<Step> steps;
        std::uint16_t collisions;
        std::uint8_t last_ns_a;
        std::uint8_t last_ns_b;
        std::uint16_t i_frames;
        std::uint16_t sent_b;
    };
    const Case cases[] = {
        {"3 then 4 is in order", {{true, 3}, {true, 4}}, 0, 4, NS_NONE, 2, 0},
        {"4 repeated", {{true, 3}, {true, 4}, {true, 4}}, 1, 4, NS_NONE, 3, 0},
        {"7 then 0 wraps", {{true, 7}, {true, 0}}, 0, 0, NS_NONE, 2, 0},
        {"2 then 4 is a gap", {{true, 2}, {true, 4}}, 1, 4, NS_NONE, 2, 0},
        {"side B's first frame sets its own N(S)", {{true, 3}, {false, 6}}, 0, 3, 6, 2, 1},
        {"the sides share the collision count",
         {{true, 1}, {false, 1}, {true, 1}, {false, 1}},
         2,
         1,
         1,
         4,
         2},
        {"modulo 128: 7 then 8 is in order", {{true, 7, M128}, {true, 8, M128}}, 0, 8, NS_NONE, 2, 0},
        {"modulo 128: 127 then 0 wraps", {{true, 126, M128}, {true, 127, M128}, {true, 0, M128}}, 0, 0, NS_NONE,
         3, 0},
        {"modulo 128: 8 repeated", {{true, 8, M128}, {true, 8, M128}}, 1, 8, NS_NONE, 2, 0},
        {"modulo 128: 10 then 12 is a gap", {{true, 10, M128}, {false, 100, M128}, {true, 12, M128}}, 1, 12, 100, 3,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        for (const Step& s : c.steps) {
            // Swapping the addresses sends the frame from side B. The link was opened by A in each
            // case, so the record's sides stay as they were.
            FrameFields frame = s.from_a ? i_frame(A, B, s.ns) : i_frame(B, A, s.ns);
            frame.modulus = s.modulus;
            apply(frame);
        }
        const LinkRecord& r = record(0);
        EXPECT_EQ(table.link_count, 1);
        EXPECT_EQ(r.collisions, c.collisions);
        EXPECT_EQ(r.last_ns_a, c.last_ns_a);
        EXPECT_EQ(r.last_ns_b, c.last_ns_b);
        EXPECT_EQ(r.i_frames, c.i_frames);
        EXPECT_EQ(r.sent_b, c.sent_b);
        // Each counted frame is credited to exactly one side, so the two sent counters must add up
        // to the total.
        EXPECT_EQ(r.sent_a + r.sent_b, r.i_frames);
    }
}

// A frame of a link as heard direct (repeated 0) or through digipeaters (H bits).
FrameFields heard(FrameFields fields, std::uint64_t hash, std::uint32_t repeated) {
    // The fields are a copy, so the caller's frame can be used again with other H bits, as the
    // burst cases do with the RR. The mask has one bit per digipeater: 1 is the first, 2 the
    // second, 3 both.
    fields.hash = hash;
    fields.repeated = repeated;
    return fields;
}

// A frame is a copy when its hash is known and its H bits include all those last seen for that
// hash plus at least one more. Masks 0, 1, 3 are therefore one frame on its way through two
// digipeaters, while 1 then 1, 1 then 0, and 1 then 2 are each a new transmission.
TEST_F(LinkTableTest, DigipeatedCopiesAreNotCountedRetransmissionsAre) {
    struct Step {
        FrameFields frame;
        std::uint16_t i_frames;  // after the step
        std::uint16_t collisions;
    };
    struct Case {
        const char* title;
        std::vector<Step> steps;
    };
    // Traced for the direct retransmission: mask 0 counts one, mask 1 is its copy, mask 0 again is
    // no copy and repeats N(S) 0 where 1 was expected, so two frames and one collision; the last
    // mask 1 is then the copy of that second sending. The repeated UI counts again but adds no
    // collision, since it has no N(S).
    const Case cases[] = {
        {"four frames, each heard direct and from the digipeater",
         {{heard(i_frame(A, B, 0), 10, 0), 1, 0}, {heard(i_frame(A, B, 0), 10, 1), 1, 0},
          {heard(i_frame(A, B, 1), 11, 0), 2, 0}, {heard(i_frame(A, B, 1), 11, 1), 2, 0},
          {heard(i_frame(A, B, 2), 12, 0), 3, 0}, {heard(i_frame(A, B, 2), 12, 1), 3, 0},
          {heard(i_frame(A, B, 3), 13, 0), 4, 0}, {heard(i_frame(A, B, 3), 13, 1), 4, 0}}},
        {"a retransmission heard direct is a collision, its copy is not counted",
         {{heard(i_frame(A, B, 0), 10, 0), 1, 0}, {heard(i_frame(A, B, 0), 10, 1), 1, 0},
          {heard(i_frame(A, B, 0), 10, 0), 2, 1}, {heard(i_frame(A, B, 0), 10, 1), 2, 1}}},
        {"a retransmission heard through the same digipeater again",
         {{heard(i_frame(A, B, 0), 10, 1), 1, 0}, {heard(i_frame(A, B, 0), 10, 1), 2, 1}}},
        {"two digipeaters: both copies are the first one's",
         {{heard(i_frame(A, B, 5), 10, 0), 1, 0}, {heard(i_frame(A, B, 5), 10, 1), 1, 0},
          {heard(i_frame(A, B, 5), 10, 3), 1, 0}, {heard(i_frame(A, B, 6), 11, 0), 2, 0}}},
        {"fewer H bits than the frame counted is no copy",
         {{heard(i_frame(A, B, 0), 10, 1), 1, 0}, {heard(i_frame(A, B, 0), 10, 0), 2, 1}}},
        {"other H bits, not more, is no copy",
         {{heard(i_frame(A, B, 0), 10, 1), 1, 0}, {heard(i_frame(A, B, 0), 10, 2), 2, 1}}},
        {"each direction keeps its own last frame",
         {{heard(i_frame(A, B, 0), 10, 0), 1, 0}, {heard(i_frame(B, A, 0), 20, 0), 2, 0},
          {heard(i_frame(A, B, 0), 10, 1), 2, 0}, {heard(i_frame(B, A, 0), 20, 1), 2, 0}}},
        {"a copy of an earlier frame than the last counted is still a copy",
         {{heard(i_frame(A, B, 0), 10, 0), 1, 0}, {heard(i_frame(A, B, 1), 11, 0), 2, 0},
          {heard(i_frame(A, B, 0), 10, 1), 2, 0}}},
        {"the same frame again through the digipeater after its copy is a retransmission",
         {{heard(i_frame(A, B, 0), 10, 0), 1, 0}, {heard(i_frame(A, B, 0), 10, 1), 1, 0},
          {heard(i_frame(A, B, 0), 10, 1), 2, 1}}},
        {"UI frames with IP", {{heard(u_frame(A, B, "  UI", 0xCC), 30, 0), 1, 0},
                               {heard(u_frame(A, B, "  UI", 0xCC), 30, 1), 1, 0},
                               {heard(u_frame(A, B, "  UI", 0xCC), 30, 0), 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        int step = 0;
        for (const Step& s : c.steps) {
            // The counts are checked after each frame, not only at the end, so that a copy counted
            // by mistake cannot be hidden by a later frame that was missed.
            apply(s.frame);
            EXPECT_EQ(record(0).i_frames, s.i_frames) << "step " << step;
            EXPECT_EQ(record(0).collisions, s.collisions) << "step " << step;
            ++step;
        }
        EXPECT_EQ(table.link_count, 1);
        // A copy is recognised within its link, so it still reports the link's slot even though it
        // changes no count.
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(record(0).sent_a + record(0).sent_b, record(0).i_frames);
    }
}

// One transmission of `count` frames from A, numbered from `first` on, as heard
// after `repeated` digipeaters. The number tells their bytes apart (it is
// their hash, past 1000); their N(S) is the number modulo `modulus`.
std::vector<FrameFields> burst(int first, int count, std::uint32_t repeated,
                               std::uint8_t modulus = MODULO_8) {
    std::vector<FrameFields> frames;
    // The hash follows the running number, not N(S), so frames eight apart stay distinct. burst(7,
    // 7, 0) has N(S) 7, 0, 1 to 5 and hashes 1007 to 1013: its N(S) 0 is not confused with frame
    // 0, whose hash is 1000.
    for (int number = first; number < first + count; ++number) {
        FrameFields frame = heard(i_frame(A, B, static_cast<std::uint8_t>(number % modulus)),
                                  static_cast<std::uint64_t>(1000 + number), repeated);
        frame.modulus = modulus;
        frames.push_back(frame);
    }
    return frames;
}

// Flattens the bursts in the order given, which is the order in which they are heard.
std::vector<FrameFields> joined(std::initializer_list<std::vector<FrameFields>> parts) {
    std::vector<FrameFields> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A station sending several frames per transmission is repeated by its
// digipeater as a burst, after the whole transmission: every copy must find
// its frame among the frames counted before it, not only the last one.
TEST_F(LinkTableTest, DigipeatedBurstsCountEachFrameOnce) {
    constexpr std::uint8_t M128 = MODULO_128;
    struct Case {
        const char* title;
        std::vector<FrameFields> frames;
        std::uint16_t i_frames;
        std::uint16_t collisions;
    };
    FrameFields rr_from_a = heard(s_frame(A, B, "  RR"), 40, 0);
    // In the last case frames 0 to 128 are heard direct, then frame 0 through the digipeater. It
    // lies 128 frames back, beyond the window of 127, so it is counted as the 130th frame; its
    // N(S) 0 equals that of frame 128 where 1 was expected, hence the one collision. The case
    // before it asks for frames 73 to 199, which are all still within reach.
    const Case cases[] = {
        {"3 frames direct, then their 3 copies", joined({burst(0, 3, 0), burst(0, 3, 1)}), 3, 0},
        {"two hops: 2 frames direct, through digipeater 1, through digipeater 2",
         joined({burst(0, 2, 0), burst(0, 2, 1), burst(0, 2, 3)}), 2, 0},
        {"an I frame, the same station's RR, the copy of the I frame",
         {heard(i_frame(A, B, 0), 10, 0), rr_from_a, heard(i_frame(A, B, 0), 10, 1)}, 1, 0},
        {"the largest modulo-8 window, 7 frames, with an RR, then the copies",
         joined({burst(0, 7, 0), {rr_from_a}, burst(0, 7, 1), {heard(rr_from_a, 40, 1)}}), 7, 0},
        {"a burst heard only through the digipeaters, then its copies from the second",
         joined({burst(5, 4, 1), burst(5, 4, 3)}), 4, 0},
        {"a retransmission after the copies is a collision, its copy is not counted",
         joined({burst(0, 3, 0), burst(0, 3, 1), burst(0, 1, 0), burst(0, 1, 1)}), 4, 1},
        {"the next transmission's frames, with N(S) going round, count again",
         joined({burst(0, 7, 0), burst(0, 7, 1), burst(7, 7, 0), burst(7, 7, 1)}), 14, 0},
        {"modulo 128: the largest window, 127 frames, then the copies",
         joined({burst(0, 127, 0, M128), burst(0, 127, 1, M128)}), 127, 0},
        {"modulo 128: after more frames than the window holds, a burst's copies",
         joined({burst(0, 200, 0, M128), burst(200 - 127, 127, 1, M128)}), 200, 0},
        {"modulo 128: a copy from further back than the window is counted",
         joined({burst(0, 129, 0, M128), burst(0, 1, 1, M128)}), 130, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        for (const FrameFields& frame : c.frames) apply(frame);
        EXPECT_EQ(record(0).i_frames, c.i_frames);
        EXPECT_EQ(record(0).collisions, c.collisions);
        EXPECT_EQ(table.link_count, 1);
    }
}

// The same bursts as the channel carries them, through the decoder: the H
// bits it sets aside are what tells a digipeater's copy from a frame sent again.
struct HeardFrame {
    int ns;    // -1: an RR
    int hops;  // digipeaters that have repeated it so far
};

// FEND, data command, the frame, FEND, as the receive loop holds a frame;
// made in place, since frames::held_frame's inserts, inlined here, draw a
// false -Wstringop-overread from GCC 12.
frames::Bytes held(const frames::Bytes& ax25) {
    frames::Bytes bytes(ax25.size() + 3, FEND);
    bytes[1] = 0x00;
    std::copy(ax25.begin(), ax25.end(), bytes.begin() + 2);
    return bytes;
}

// Builds real AX.25 bytes for one heard frame. With two digipeaters and one hop, DIGI-1 carries
// the repeated bit and DIGI-2 does not, just as the first relay sends it on. The poll/final bit
// stays clear, because an RR with it set would be ignored by the table.
frames::Bytes channel_frame(const HeardFrame& heard, int digipeaters, bool modulo_128) {
    frames::Ax25 frame{{"IR0BBS", 0}, {"IW0ABC", 0}, {}, 0, {}};
    for (int d = 0; d < digipeaters; ++d)
        frame.via.push_back({"DIGI", d + 1, d < heard.hops ? frames::REPEATED_BIT : std::uint8_t{0}});
    const int shift = modulo_128 ? 1 : 5;  // N(R) in the second control byte, or the first's top bits
    // N(R) is 2 throughout: 0x40 in the single control byte of modulo 8, 0x04 in the second byte
    // of modulo 128. It is the same in a frame and its copy, so it does not tell them apart.
    const auto nr = static_cast<std::uint8_t>(2 << shift);
    if (heard.ns < 0) {
        frame.control = modulo_128 ? 0x01 : static_cast<std::uint8_t>(0x01 | nr);
        if (modulo_128) frame.rest = {nr};
    } else {
        frame.control = static_cast<std::uint8_t>(heard.ns << 1 | (modulo_128 ? 0 : nr));
        frame.rest = modulo_128 ? frames::Bytes{nr, 0xF0} : frames::Bytes{0xF0};
        // The text gives each numbered frame its own contents, while a frame and its copy differ
        // only in the repeated bits of the path.
        for (char c : "frame " + std::to_string(heard.ns)) frame.rest.push_back(static_cast<std::uint8_t>(c));
    }
    return held(frames::ax25_bytes(frame));
}

// The expected counts match those of the hand-built bursts, but here the hash and the H bits come
// out of decode_frame. It would fail if the decoder let the repeated bits into the hash, since a
// copy would then look like a new frame.
TEST_F(LinkTableTest, DecodedDigipeatedBurstsCountEachFrameOnce) {
    struct Case {
        const char* title;
        int digipeaters;
        bool modulo_128;
        std::vector<HeardFrame> heard;
        std::uint16_t i_frames;
        std::uint16_t collisions;
    };
    const Case cases[] = {
        {"3 I frames direct, then their 3 copies", 1, false,
         {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, 3, 0},
        {"two hops, 2 frames: direct, through digipeater 1, through digipeater 2", 2, false,
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}, 2, 0},
        {"an I frame, the same station's RR, then the copy of the I frame", 1, false,
         {{0, 0}, {-1, 0}, {0, 1}}, 1, 0},
        {"sent again after a timeout: a collision, and its copy is not counted", 1, false,
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 0}, {1, 1}}, 3, 1},
        {"modulo 128: 10 I frames direct, then their copies", 1, true,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0},
          {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        // New for each case, so that a pair put into modulo 128 by one case is not still decoded
        // that way in the next.
        Mod128Pairs pairs;
        mod128_init(pairs);
        if (c.modulo_128) {
            const frames::Ax25 opens{{"IR0BBS", 0}, {"IW0ABC", 0}, {}, 0x6F, {}};  // SABME
            const frames::Bytes sabme = held(frames::ax25_bytes(opens));
            DecodedFrame opening{};
            ASSERT_EQ(decode_frame(sabme.data(), frames::held_length(sabme), opening, &pairs),
                      DecodeResult::decoded);
            mod128_follow(pairs, opening);
        }
        // Decoding and applying alternate frame by frame, as on a live channel, and the slot is
        // carried along from one frame to the next.
        for (const HeardFrame& h : c.heard) {
            const frames::Bytes held = channel_frame(h, c.digipeaters, c.modulo_128);
            DecodedFrame frame{};
            ASSERT_EQ(decode_frame(held.data(), frames::held_length(held), frame, &pairs),
                      DecodeResult::decoded);
            LinkChanges changes;
            apply_frame_to_links(table, frame, slot, now, changes);
        }
        EXPECT_EQ(record(0).i_frames, c.i_frames);
        EXPECT_EQ(record(0).collisions, c.collisions);
        EXPECT_EQ(table.link_count, 1);
    }
}

// The last frame is a copy at 10:06, and the end must stay at 10:05, when the original was heard.
// If copies moved the end time, a link would seem active for longer the more digipeaters repeat
// it.
TEST_F(LinkTableTest, DigipeatedCopyLeavesTheEndTimeAlone) {
    apply(heard(i_frame(A, B, 0), 10, 0), at(10, 0));
    apply(heard(s_frame(B, A, "  RR"), 40, 0), at(10, 3));
    apply(heard(s_frame(B, A, "  RR"), 40, 1), at(10, 4));
    apply(heard(i_frame(A, B, 1), 11, 0), at(10, 5));
    apply(heard(i_frame(A, B, 1), 11, 1), at(10, 6));
    EXPECT_EQ(record(0).end_time.minute, 5);
    EXPECT_EQ(record(0).i_frames, 2);
}

// Here the source matches both sides of the record. Side A has to be taken and the search for B
// skipped, or each frame would be credited twice, or the second check would see the N(S) just
// stored and report a repeat. The UI frame raises the count to four and leaves last_ns_a at 2.
TEST_F(LinkTableTest, StationSendingToItselfCountsEachFrameOnceOnSideA) {
    apply(i_frame(A, A, 0));
    apply(i_frame(A, A, 1));
    apply(i_frame(A, A, 2));
    apply(u_frame(A, A, "  UI", 0xCC));
    const LinkRecord& r = record(0);
    EXPECT_STREQ(r.pair, "N0CALL   <==>N0CALL   ");
    EXPECT_EQ(r.i_frames, 4);
    EXPECT_EQ(r.sent_a, 4);
    EXPECT_EQ(r.sent_b, 0);
    EXPECT_EQ(r.collisions, 0);
    EXPECT_EQ(r.last_ns_a, 2);
    EXPECT_EQ(r.last_ns_b, NS_NONE);
}

// A link is found by its two stations in either order. The reply must not turn the pair round or
// create a second record: only sent_b and the end time move, and the start stays at 10:00.
TEST_F(LinkTableTest, FrameFromSideBFindsTheLinkAndCountsForB) {
    apply(i_frame(A, B, 0), at(10, 0));
    LinkChanges changes = apply(i_frame(B, A, 0), at(10, 7));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(changes.created_slot, -1);
    EXPECT_EQ(table.link_count, 1);
    EXPECT_STREQ(record(0).pair, "N0CALL   <==>N1CALL-5 ");
    EXPECT_EQ(record(0).sent_a, 1);
    EXPECT_EQ(record(0).sent_b, 1);
    EXPECT_EQ(record(0).end_time.minute, 7);
    EXPECT_EQ(record(0).start_time.minute, 0);
}

// Plain 0xF0 frames leave a higher protocol standing, since NET/ROM and IP links may carry such
// frames too. Between NETROM and IP the latest one heard wins, in both directions.
TEST_F(LinkTableTest, ProtocolRisesAndNeverFallsBackToAx25) {
    struct Step {
        std::uint16_t pid;
        const char* protocol;
    };
    const Step steps[] = {
        {0xF0, " AX-25"}, {0xCF, "NETROM"}, {0xF0, "NETROM"}, {0xCC, "    IP"},
        {0xF0, "    IP"}, {0xCF, "NETROM"}, {0xCC, "    IP"},
    };
    std::uint8_t ns = 0;
    for (const Step& s : steps) {
        // Counting N(S) up keeps the frames in order, so that only the pid changes from step to
        // step.
        apply(i_frame(A, B, ns++, s.pid));
        EXPECT_STREQ(record(0).protocol, s.protocol) << "after pid " << s.pid;
    }
    EXPECT_EQ(table.link_count, 1);
}

// Poll/final frames are ignored both for opening and for refreshing. With the link opened at
// 10:01, the RNR moves the end to 10:04, the RR with P/F at 10:09 does not, and the REJ moves it
// to 10:12, all without touching the frame counts or the start.
TEST_F(LinkTableTest, SupervisoryFramesOpenOrRefreshOnlyWithoutPollFinal) {
    apply(s_frame(A, B, "  RR", 0x10));
    EXPECT_EQ(table.link_count, 0) << "RR with P/F opens nothing";

    apply(s_frame(A, B, "  RR"), at(10, 1));
    ASSERT_EQ(table.link_count, 1);
    EXPECT_EQ(record(0).i_frames, 0);

    apply(s_frame(B, A, " RNR"), at(10, 4));
    EXPECT_EQ(record(0).end_time.minute, 4);
    apply(s_frame(A, B, "  RR", 0x10), at(10, 9));
    EXPECT_EQ(record(0).end_time.minute, 4) << "RR with P/F refreshes nothing";
    apply(s_frame(A, B, " REJ"), at(10, 12));
    EXPECT_EQ(record(0).end_time.minute, 12);

    const LinkRecord& r = record(0);
    EXPECT_EQ(r.i_frames, 0);
    EXPECT_EQ(r.sent_a, 0);
    EXPECT_EQ(r.sent_b, 0);
    EXPECT_EQ(r.start_time.minute, 1);
}

// A beacon has no partner station that answers, so it would fill the table with links that do not
// exist. UI with IP counts for whichever side sent it and skips the sequence check, hence no
// collisions.
TEST_F(LinkTableTest, UiFramesCountOnlyWhenCarryingIp) {
    apply(u_frame(A, B, "  UI", 0xF0));
    EXPECT_EQ(table.link_count, 0) << "a UI beacon is not a link";

    apply(u_frame(A, B, "  UI", 0xCC), at(10, 1));
    ASSERT_EQ(table.link_count, 1);
    EXPECT_STREQ(record(0).protocol, "    IP");
    EXPECT_EQ(record(0).i_frames, 1);
    EXPECT_EQ(record(0).sent_a, 1);

    apply(u_frame(B, A, "  UI", 0xCC), at(10, 3));
    EXPECT_EQ(record(0).i_frames, 2);
    EXPECT_EQ(record(0).sent_b, 1);
    EXPECT_EQ(record(0).end_time.minute, 3);
    EXPECT_EQ(record(0).collisions, 0);
}

TEST_F(LinkTableTest, UiIpOnAnAx25LinkLeavesItsProtocol) {
    apply(i_frame(A, B, 0));
    apply(u_frame(A, B, "  UI", 0xCC));
    EXPECT_STREQ(record(0).protocol, " AX-25");
    EXPECT_EQ(record(0).i_frames, 2);
}

// Closing clears the active flag and reports the slot, but keeps the record and its counts in
// place for display. Only active links are matched, so later frames of the same pair cannot reopen
// it.
TEST_F(LinkTableTest, DiscOrDmFromEitherSideClosesTheLink) {
    struct Case {
        const char* title;
        FrameFields end;
    };
    const Case cases[] = {
        {"DISC from A", u_frame(A, B, "DISC")},
        {"DISC from B", u_frame(B, A, "DISC")},
        {"DM from B", u_frame(B, A, "  DM")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        apply(i_frame(A, B, 0), at(10, 2));
        LinkChanges closed = apply(c.end, at(10, 9));
        EXPECT_EQ(closed.closed_slot, 0);
        EXPECT_EQ(record(0).active, 0);
        EXPECT_EQ(record(0).end_time.minute, 2) << "the end stays at the last counted frame";
        EXPECT_EQ(record(0).i_frames, 1);

        // Set to a valid slot first, so that the check below proves the failed search reset it to
        // LINK_SLOTS.
        slot = 0;
        LinkChanges again = apply(c.end, at(10, 10));
        EXPECT_EQ(again.closed_slot, -1);
        EXPECT_EQ(slot, LINK_SLOTS) << "a second end finds nothing";
        EXPECT_EQ(table.link_count, 1);

        // Traffic after the close is a new link; the closed record stays.
        apply(i_frame(B, A, 0), at(10, 11));
        // The new link takes the next slot, and its side A is the station heard first this time,
        // so the pair reads the other way round from the closed one.
        EXPECT_EQ(slot, 1);
        EXPECT_STREQ(record(1).pair, "N1CALL-5 <==>N0CALL   ");
        EXPECT_STREQ(record(0).pair, "N0CALL   <==>N1CALL-5 ");
    }
}

// With no links there is nothing to search, so the slot keeps its value of 4. This differs from a
// table that has links but no match, where the slot becomes LINK_SLOTS.
TEST_F(LinkTableTest, DiscOnAnEmptyTableLeavesTheSlotAlone) {
    slot = 4;
    apply(u_frame(A, B, "DISC"));
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(table.link_count, 0);
}

// Each frame is tried twice, on an empty table and on an open link. SREJ is supervisory but not
// one of the three types that count, and TEST and XID stay ignored even with the IP pid, so the
// type has to be checked before the pid.
TEST_F(LinkTableTest, FramesThatAreNotLinkTrafficLeaveTheTableAlone) {
    const FrameFields frames[] = {
        u_frame(A, B, "SABM"), u_frame(A, B, "  UA"),       u_frame(A, B, "FRMR"),
        s_frame(A, B, "SREJ"), u_frame(A, B, "SABME"),      u_frame(A, B, " XID"),
        u_frame(A, B, "TEST"), u_frame(A, B, "TEST", 0xCC), u_frame(A, B, " XID", 0xCC),
    };
    for (const FrameFields& f : frames) {
        SCOPED_TRACE(f.type_text);
        init_link_table(table);
        apply(f);
        EXPECT_EQ(table.link_count, 0) << "opens nothing";

        apply(i_frame(A, B, 0), at(10, 1));
        LinkChanges changes = apply(f, at(10, 8));
        EXPECT_EQ(record(0).active, 1);
        EXPECT_EQ(record(0).end_time.minute, 1) << "refreshes nothing";
        EXPECT_EQ(record(0).i_frames, 1);
        EXPECT_EQ(changes.created_slot, -1);
        EXPECT_EQ(changes.closed_slot, -1);
    }
}

// The counters are 16 bits wide and go round without stopping at the top. The second frame repeats
// N(S) 0 where 1 was expected, so all three preset counters get their one increment in the same
// call: 65535 + 1 becomes 0.
TEST_F(LinkTableTest, CountersWrapFrom65535ToZero) {
    apply(i_frame(A, B, 0));
    record(0).i_frames = 65535;
    record(0).sent_a = 65535;
    record(0).collisions = 65535;
    apply(i_frame(A, B, 0));  // a repeat: one more collision
    EXPECT_EQ(record(0).i_frames, 0);
    EXPECT_EQ(record(0).sent_a, 0);
    EXPECT_EQ(record(0).collisions, 0);
}

TEST_F(LinkTableTest, TableFillsInSlotOrder) {
    fill_table();
    // The first nine characters of the pair are side A's name, which identifies the station that
    // opened the slot.
    for (int n = 0; n < LINK_SLOTS; ++n) EXPECT_EQ(std::string(record(n).pair, 9), names[n]);
    EXPECT_EQ(slot, 9);
}

// The state of one slot of a full table, for the oldest-link choice.
struct SlotEnd {
    std::uint8_t active;
    // By position the order is active, hour, minute, second, day, hundredths: {0, 10, 5, 7, 3, 60}
    // is an inactive link that ended on day 3 at 10:05:07.60. The default day is the one that at()
    // uses.
    int hour, minute, second;
    int day = 3;
    int hundredths = 0;
};

// The choice goes in steps. Links that ended before the current minute come ahead of those that
// ended in it; within that group inactive ones come ahead of active ones; then the earliest end
// wins, by date, then time down to the hundredth. Equal ends go to the link heard least recently,
// which here is the lowest slot.
TEST_F(LinkTableTest, OldestLinkChoice) {
    struct Case {
        const char* title;
        std::vector<SlotEnd> ends;  // slots 0..9
        Now now;
        int expected;
    };
    const SlotEnd busy{1, 10, 30, 50};  // active, ended this minute
    // Fills all ten slots with the busy state and replaces only those named, so each case shows
    // just the slots that compete. The untouched ones are active and ended at 10:30:50.
    auto ten = [&](std::initializer_list<std::pair<int, SlotEnd>> changed) {
        std::vector<SlotEnd> ends(LINK_SLOTS, busy);
        for (const auto& [n, end] : changed) ends[n] = end;
        return ends;
    };
    // Whether a link counts as ended this minute depends on the case's own time. At 10:30:20 the
    // busy links do; at 10:31:02 they no longer do, and lose only because 10:29:50 is earlier.
    // With the clock back at 8:00 no end is in the current minute, and the earliest, 9:00, is
    // taken.
    const Case cases[] = {
        {"an inactive link that ended before this minute goes first, "
         "even when an active one ended earlier",
         ten({{1, {1, 10, 1, 0}}, {3, {0, 10, 5, 0}}}), at(10, 30, 20), 3},
        {"the earliest of the inactive ones",
         ten({{2, {0, 10, 9, 0}}, {6, {0, 10, 4, 0}}, {8, {0, 10, 7, 0}}}), at(10, 30, 20), 6},
        {"same end minute: the lowest slot", ten({{7, {0, 10, 5, 0}}, {4, {0, 10, 5, 0}}}), at(10, 30, 20),
         4},
        {"the same minute: the earlier second goes", ten({{2, {0, 10, 5, 59}}, {6, {0, 10, 5, 0}}}),
         at(10, 30, 20), 6},
        {"the same second: the earlier hundredth goes",
         ten({{2, {0, 10, 5, 7, 3, 60}}, {6, {0, 10, 5, 7, 3, 20}}}), at(10, 30, 20), 6},
        {"quiet the longest among links of an earlier minute, an active one too",
         ten({{0, {1, 10, 29, 55}}, {1, {1, 10, 29, 50}}}), at(10, 31, 2), 1},
        {"the date counts before the time", ten({{2, {0, 9, 0, 0, 3}}, {5, {0, 23, 0, 0, 2}}}),
         at(10, 30, 20), 5},
        {"an inactive link of this minute loses to an active one of an earlier minute",
         ten({{0, {0, 10, 30, 0}}, {5, {1, 10, 12, 0}}}), at(10, 30, 20), 5},
        {"no inactive link: the active one with the earliest end",
         ten({{8, {1, 10, 2, 0}}, {9, {1, 10, 1, 0}}}), at(10, 30, 20), 9},
        {"all ten ended this minute: the earliest to the second",
         ten({{0, {1, 10, 30, 40}}, {3, {1, 10, 30, 5}}, {6, {1, 10, 30, 5}}}), at(10, 30, 50), 3},
        {"all ten ended this minute: an inactive one before the active ones",
         ten({{3, {1, 10, 30, 1}}, {7, {0, 10, 30, 45}}}), at(10, 30, 50), 7},
        {"the clock was set back past every end", ten({{4, {1, 9, 59, 0}}, {1, {1, 9, 0, 0}}}), at(8, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        // fill_table appends to the list, so without this the names of earlier cases would stay in
        // front.
        names.clear();
        fill_table();
        // The ends are written straight into the records after filling, so the order in which the
        // links were heard is still slot order; that is what settles the ties in favour of the
        // lower slot.
        for (int n = 0; n < LINK_SLOTS; ++n) {
            const SlotEnd& e = c.ends[n];
            record(n).active = e.active;
            record(n).end_date.day = static_cast<std::uint8_t>(e.day);
            record(n).end_time.hour = static_cast<std::uint8_t>(e.hour);
            record(n).end_time.minute = static_cast<std::uint8_t>(e.minute);
            record(n).end_time.second = static_cast<std::uint8_t>(e.second);
            record(n).end_time.hundredths = static_cast<std::uint8_t>(e.hundredths);
        }
        EXPECT_EQ(choose_oldest_link(table, c.now), c.expected);
    }
}

// The caller needs the old record complete, via chain included, before its slot is reused. All ten
// links ended at 10:00 and the new frame comes at 10:01, so the inactive slot 4 is chosen ahead of
// the nine active ones.
TEST_F(LinkTableTest, EleventhLinkHandsTheEvictedRecordBackWhole) {
    fill_table();
    record(4).active = 0;
    record(4).collisions = 3;
    record(4).digipeaters = std::make_unique<DigiNode>();
    record(4).digipeaters->callsign = callsign("RELAY-1  ");
    // Copied into a string now, because the same slot holds the new link after the call.
    const std::string evicted_pair = record(4).pair;

    DecodedFrame frame = make_frame(i_frame(A, B, 6));
    frame.digipeaters = std::make_unique<DigiNode>();
    frame.digipeaters->callsign = callsign("RELAY-2  ");
    LinkChanges changes;
    apply_frame_to_links(table, frame, slot, at(10, 1), changes);

    ASSERT_TRUE(changes.evicted);
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(changes.created_slot, 4);
    EXPECT_EQ(evicted_pair, changes.evicted_record.pair);
    EXPECT_EQ(changes.evicted_record.collisions, 3);
    EXPECT_EQ(changes.evicted_record.i_frames, 1);
    EXPECT_EQ(changes.evicted_record.active, 0);
    ASSERT_NE(changes.evicted_record.digipeaters, nullptr);
    EXPECT_STREQ(changes.evicted_record.digipeaters->callsign.text, "RELAY-1  ");

    EXPECT_STREQ(record(4).pair, "N0CALL   <==>N1CALL-5 ");
    // The new record must start clean: the 3 collisions and the old chain went out with the
    // evicted one, and N(S) 6 is accepted as the first of its side.
    EXPECT_EQ(record(4).collisions, 0);
    EXPECT_EQ(record(4).last_ns_a, 6);
    ASSERT_NE(record(4).digipeaters, nullptr);
    EXPECT_STREQ(record(4).digipeaters->callsign.text, "RELAY-2  ");
    EXPECT_EQ(table.link_count, LINK_SLOTS);
}

// n of the record's side A, ST<n>.
int station_number(const LinkRecord& record) { return std::stoi(std::string(record.pair + 2, 7)); }

// Links that share their end to the hundredth (a burst of new pairs, a fast
// line) go in the order they were heard, not by slot: the lowest slot every
// time pushed each new link out with the next one.
TEST_F(LinkTableTest, TiesToTheHundredthGoToTheLinkHeardLeastRecently) {
    struct Step {
        int station;  // ST<n> <==> N1CALL-5
        Now when;
    };
    struct Case {
        const char* title;
        std::vector<Step> steps;
        std::vector<int> kept;  // the stations whose links are in the table after it
        std::vector<int> evicted;  // in the order they were pushed out
    };
    const Now burst_time = at(10, 0, 0, 0);
    std::vector<Step> flood;
    for (int n = 0; n < 25; ++n) flood.push_back({n, burst_time});
    std::vector<Step> refreshed;
    for (int n = 0; n < LINK_SLOTS; ++n) refreshed.push_back({n, burst_time});
    // This makes station 0 the most recently heard of the ten, though its end time does not
    // change. Stations 10 and 11, a minute later, therefore push out 1 and 2, and 0 stays.
    refreshed.push_back({0, burst_time});  // slot 0 heard again, in the same hundredth
    refreshed.push_back({10, at(10, 1)});
    refreshed.push_back({11, at(10, 1)});
    const Case cases[] = {
        {"a flood of new pairs within one hundredth keeps the ten most recent", flood,
         {15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"a link heard again in the same hundredth stays when a later minute pushes out", refreshed,
         {0, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        init_link_table(table);
        names.clear();
        // All the names are made before the first step, numbered like the stations, so a step can
        // index them directly.
        for (int n = 0; n < 25; ++n) names.push_back(station(n));
        std::vector<int> evicted;
        for (const Step& s : c.steps) {
            LinkChanges changes = apply(i_frame(names[s.station].c_str(), B, 0), s.when);
            if (changes.evicted) evicted.push_back(station_number(changes.evicted_record));
        }
        std::vector<int> kept;
        for (int n = 0; n < LINK_SLOTS; ++n) kept.push_back(station_number(record(n)));
        // Slots are reused, so slot order says nothing about station order. The evicted list is
        // left unsorted because its order is part of what is tested.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(evicted, c.evicted);
    }
}

// The search for an existing link has to come before any thought of making room. The frame comes
// from B, so it also shows that the match works in the reverse direction when the table is full.
TEST_F(LinkTableTest, FrameOfALinkInAFullTableEvictsNothing) {
    fill_table();
    LinkChanges changes = apply(i_frame(B, names[7].c_str(), 0));
    EXPECT_FALSE(changes.evicted);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(record(7).sent_b, 1);
}

// Fifteen minutes of silence are still allowed and the sixteenth ends the link: 10:20 is kept at
// 10:35 and expires at 10:36. Only the time of day is passed, so the difference must work past
// midnight: 23:55 to 0:11 is 5 + 11 = 16 minutes.
TEST_F(LinkTableTest, QuietLinksExpireInTheSixteenthMinute) {
    struct Case {
        int end_hour, end_minute, hour, minute;
        bool expires;
    };
    const Case cases[] = {
        {10, 20, 10, 35, false}, {10, 20, 10, 36, true}, {10, 50, 11, 5, false},
        {10, 50, 11, 6, true},   {10, 50, 12, 4, false}, {23, 55, 0, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.end_hour) + ":" + std::to_string(c.end_minute) + " at " +
                     std::to_string(c.hour) + ":" + std::to_string(c.minute));
        init_link_table(table);
        apply(i_frame(A, B, 0), at(c.end_hour, c.end_minute));
        ExpiredLinks expired = expire_links(table, at(c.hour, c.minute).time);
        EXPECT_EQ(record(0).active, c.expires ? 0 : 1);
        ASSERT_EQ(expired.count, c.expires ? 1 : 0);
    }
}

// At 10:20 slot 2 has been quiet for 19 minutes and expires, slot 1 for only 10 and stays. Slot 0
// is quiet the longest, but the DISC has already closed it, so it is not reported. A minute later
// slot 2 is inactive too and slot 1 is at 11 minutes, which leaves nothing to report.
TEST_F(LinkTableTest, ExpiryReportsEachEndedSlotOnce) {
    apply(i_frame(A, B, 0), at(10, 0));
    apply(i_frame(B, "N2CALL   ", 0), at(10, 10));
    apply(i_frame("N3CALL   ", A, 0), at(10, 1));
    apply(u_frame(A, B, "DISC"), at(10, 2));  // slot 0 closed: not expired again

    ExpiredLinks expired = expire_links(table, at(10, 20).time);
    ASSERT_EQ(expired.count, 1);
    EXPECT_EQ(expired.slots[0], 2);
    EXPECT_EQ(record(1).active, 1);
    EXPECT_EQ(expire_links(table, at(10, 21).time).count, 0);
}

}  // namespace
}  // namespace talvex
