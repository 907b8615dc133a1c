// The viewer's header and address dump against an independent decoding:
// Wireshark's AX.25 dissector, run as tshark over random frames written as a
// KISS pcap (link type 202: the KISS command byte and the AX.25 frame).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/frames.h"
#include "support/tshark.h"
#include "capture/viewer.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Bytes;

using testing::TempDir;
using testing::TSHARK;
using testing::text_of_raw_address;
// Also given to the viewer as the packet count, so the headers number the frames up to 0400.
constexpr int FRAMES = 400;

using Heard = testing::KissFrame;

// Controls the decoder accepts, with whether a PID follows.
struct Control {
    std::uint8_t value;
    bool pid;
};

Control random_control(std::mt19937& random) {
    // The AX.25 codes of SABM, SABME, DISC, DM, UA, FRMR, XID and TEST, with bit 10 clear in all
    // of them so that the P/F bit can be added at random.
    static const std::uint8_t unnumbered[] = {0x2F, 0x6F, 0x43, 0x0F, 0x63, 0x87, 0xAF, 0xE3};
    const int kind = static_cast<int>(random() % 4);
    const auto bits = static_cast<std::uint8_t>(random());
    if (kind == 0) return {static_cast<std::uint8_t>(bits & 0xFE), true};                    // I
    // The lowest bits become 01, which marks an S frame, and the other six stay random, so all
    // four supervisory types and any receive number can come up.
    if (kind == 1) return {static_cast<std::uint8_t>((bits & 0xFC & ~0x0C) | 0x01 | (bits & 0x0C)), false};  // S
    if (kind == 2) return {static_cast<std::uint8_t>(0x03 | (bits & 0x10)), true};           // UI
    // The table index comes from the three lowest bits and P/F from bit 10, so the two vary
    // independently.
    return {static_cast<std::uint8_t>(unnumbered[bits % 8] | (bits & 0x10)), false};
}

Address random_address(std::mt19937& random) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string call;
    const int size = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < size; ++i) call += letters[random() % 36];
    // The SSID runs from 0 to 15. 0x60 sets the two reserved bits, and the top bit, which AX.25
    // uses for command/response or has-been-repeated, is set in about half of the addresses.
    return Address{call, static_cast<int>(random() % 16), static_cast<std::uint8_t>(0x60 | (random() % 2 ? 0x80 : 0))};
}

std::vector<Heard> random_frames() {
    // A fixed seed, with plain remainders instead of library distributions, gives the same frames
    // on each run, so a failing packet number can be found again.
    std::mt19937 random(20261220);
    std::vector<Heard> heard;
    for (int n = 0; n < FRAMES; ++n) {
        frames::Ax25 parts;
        parts.destination = random_address(random);
        parts.source = random_address(random);
        // From 0 to 8 digipeaters, which with source and destination makes at most the ten
        // addresses the viewer shows in full.
        for (int k = static_cast<int>(random() % 9); k > 0; --k) parts.via.push_back(random_address(random));
        const Control control = random_control(random);
        parts.control = control.value;
        parts.rest.clear();
        if (control.pid) {
            static const std::uint8_t pids[] = {0xF0, 0xCC, 0xCF, 0x08, 0xFF};
            const std::uint8_t pid = pids[random() % 5];
            parts.rest.push_back(pid);
            // FF is the escape PID: the true PID has to follow it, and both decodings are expected
            // to report FF.
            if (pid == 0xFF) parts.rest.push_back(0xF0);
            for (int i = static_cast<int>(random() % 50); i > 0; --i) parts.rest.push_back(static_cast<std::uint8_t>(random()));
        }
        // The high half of the KISS command byte is the port, here 0 to 2, and the low half stays
        // 0, which means data.
        heard.push_back({static_cast<std::uint8_t>((random() % 3) << 4), frames::ax25_bytes(parts)});
    }
    return heard;
}

// Positions in a tshark row, so the order must match the -e options in run_tshark. Setting CTL to
// VIA1 + 8 leaves room for the eight digipeater columns.
enum Field { SRC, DST, VIA1, CTL = VIA1 + 8, N_R, N_S, PID, FTYPE_I, FIELD_COUNT };

std::vector<std::vector<std::string>> run_tshark(const std::string& pcap) {
    // occurrence=f keeps just the first value of a field, so a repeated field cannot put a second
    // value into its column.
    std::string command = std::string(TSHARK) + " -r '" + pcap +
                          "' -T fields -E separator=/t -E occurrence=f -e ax25.src -e ax25.dst";
    for (int k = 1; k <= 8; ++k) command += " -e ax25.via" + std::to_string(k);
    command += " -e ax25.ctl -e ax25.ctl.n_r -e ax25.ctl.n_s -e ax25.pid -e ax25.ctl.ftype_i 2>/dev/null";
    return testing::tshark_rows(command, FIELD_COUNT);
}

std::string row_text(const TextScreen& screen, int row) {
    char text[SCREEN_COLUMNS + 1];
    screen_row_text(screen, row, text);
    return text;
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// The address bytes the dump shows, in tshark's form "9c:60:...", one per address.
std::vector<std::string> dumped_addresses(const TextScreen& screen) {
    std::vector<std::string> addresses;
    // Five rows of two groups hold the ten addresses a generated frame can have.
    for (int row = 3; row <= 7; ++row) {
        const std::string line = row_text(screen, row).substr(20);
        std::istringstream groups(line);
        for (std::string group; std::getline(groups, group, '\xB3');) {
            // Seven bytes in hexadecimal with blanks between them are 20 characters. The empty
            // piece before the first bar, the blanks after the last bar and rows holding labels
            // have other lengths and are dropped.
            if (group.size() != 20) continue;
            std::string raw;
            for (int i = 0; i < 7; ++i) {
                if (i > 0) raw += ':';
                for (int d = 0; d < 2; ++d)
                    raw += static_cast<char>(std::tolower(static_cast<unsigned char>(group[static_cast<std::size_t>(i * 3 + d)])));
            }
            addresses.push_back(raw);
        }
    }
    return addresses;
}

void expect_agreement(const TextScreen& screen, const std::vector<std::string>& row) {
    const std::string header = row_text(screen, 1);
    // The Source and Destination columns name the highest layer (IP, NET/ROM):
    // the AX.25 addresses are taken from the raw fields.
    EXPECT_EQ(without_blanks(header.substr(28, 9)), text_of_raw_address(row[SRC]));
    EXPECT_EQ(without_blanks(header.substr(39, 9)), text_of_raw_address(row[DST]));
    // The header gives source and destination nine columns each, at offsets 28 and 39, and the
    // kind letter follows one blank later.
    const char kind = header[49];
    EXPECT_EQ(kind == 'I', !row[FTYPE_I].empty()) << header;
    if (kind == 'I') {
        // The blank at the end of the search text makes the whole number match, not just its first
        // digits.
        EXPECT_NE(header.find("#TX: " + row[N_S] + " "), std::string::npos) << header;
    }
    if (kind != 'U') {
        EXPECT_NE(header.find("#RX: " + row[N_R] + " "), std::string::npos) << header;
    }

    // The dump follows the order in the frame, destination first, unlike the header. The
    // digipeaters end at the first empty column.
    std::vector<std::string> expected{row[DST], row[SRC]};
    for (int k = 0; k < 8 && !row[VIA1 + k].empty(); ++k) expected.push_back(row[VIA1 + k]);
    EXPECT_EQ(dumped_addresses(screen), expected);

    const int k = (static_cast<int>(expected.size()) - 1) / 2;
    const std::string control_row = row_text(screen, 5 + k);
    // Compared as numbers, since stoi in base 16 accepts a value with or without a leading 0x.
    EXPECT_EQ(std::stoi(control_row.substr(20, 2), nullptr, 16), std::stoi(row[CTL], nullptr, 16));
    if (!row[PID].empty()) {  // tshark shows no PID for a UI frame with P/F set
        EXPECT_EQ(std::stoi(control_row.substr(72, 2), nullptr, 16), std::stoi(row[PID], nullptr, 16));
    }
}

TEST(ViewerTshark, HeaderAndAddressBytesAgreeWithTsharkOnRandomFrames) {
    if (access(TSHARK, X_OK) != 0) GTEST_SKIP() << "tshark is not installed at " << TSHARK << " (apt-get install tshark)";
    const std::vector<Heard> heard = random_frames();
    TempDir dir("talvex-viewer-tshark");
    ASSERT_FALSE(dir.path.empty());
    const std::string pcap = dir.path + "/frames.pcap";
    testing::write_kiss_pcap(pcap, heard);
    const auto rows = run_tshark(pcap);
    // ASSERT, because the loop below uses one index for both lists.
    ASSERT_EQ(rows.size(), heard.size());
    auto screen = std::make_unique<TextScreen>();
    for (std::size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        Bytes entry = heard[i].ax25;
        // The capture file carries the command byte and the frame, but a viewer entry also needs a
        // FEND at either end.
        entry.insert(entry.begin(), {FEND, heard[i].command});
        entry.push_back(FEND);
        // The one screen is used for all the packets, so it is set up anew before each is drawn.
        screen_init(*screen);
        viewer_show_entry(*screen, entry.data(), static_cast<std::uint16_t>(entry.size()), FRAMES,
                          static_cast<std::uint16_t>(i));
        expect_agreement(*screen, rows[i]);
    }
}

}  // namespace
}  // namespace talvex
