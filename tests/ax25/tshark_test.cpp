// The decoder against an independent one: Wireshark's AX.25 dissector, run as
// tshark over a corpus of every frame kind written as a KISS pcap (link type
// 202: the KISS command byte and the AX.25 frame, no FENDs, no escapes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "support/frames.h"
#include "support/tshark.h"

namespace talvex {
namespace {

using frames::Address;
using frames::Ax25;
using frames::Bytes;

using testing::KissFrame;
using testing::TempDir;
using testing::TSHARK;
using testing::text_of_raw_address;

using CorpusFrame = KissFrame;

const char* const CALLS[] = {"N0CALL", "Q1AB", "DL1ABC", "K9X", "IK2XYZ", "WIDE2", "RELAY", "G4"};
const Bytes PIDS[] = {{0xF0}, {0xCC}, {0xCF}, {0x08}, {0xFF, 0xCF}};

// How the C/R bits of destination and source are set.
enum class Form { any, command, response };

struct CorpusControl {
    std::uint8_t control;
    Bytes rest;  // PID and information, or the U frame's information
    Form form;   // DM, UA and FRMR are responses, SABM(E) and DISC commands:
                 // HDLC gives some of their values other names the other way
};

// Control values: every I value, every S type with every N(R) and P/F, every
// defined U type with and without P/F (UI once per PID).
std::vector<CorpusControl> corpus_controls() {
    std::vector<CorpusControl> controls;
    for (int control = 0; control < 256; control += 2) {
        controls.push_back({static_cast<std::uint8_t>(control), PIDS[(control / 2) % 5], Form::any});
    }
    for (int type : {0x01, 0x05, 0x09, 0x0D}) {
        for (int nr = 0; nr < 8; ++nr) {
            for (int pf : {0x00, 0x10})
                controls.push_back({static_cast<std::uint8_t>(type | pf | nr << 5), {}, Form::any});
        }
    }
    const CorpusControl unnumbered[] = {
        {0x2F, {}, Form::command},  {0x6F, {}, Form::command},
        {0x43, {}, Form::command},  {0x0F, {}, Form::response},
        {0x63, {}, Form::response}, {0x87, {0x11, 0x22, 0x03}, Form::response},
        {0xAF, {}, Form::any},      {0xE3, {'p', 'i', 'n', 'g'}, Form::any},
    };
    for (int pf : {0x00, 0x10}) {
        for (const CorpusControl& u : unnumbered)
            controls.push_back({static_cast<std::uint8_t>(u.control | pf), u.rest, u.form});
        for (const Bytes& pid : PIDS)
            controls.push_back({static_cast<std::uint8_t>(0x03 | pf), pid, Form::any});
    }
    return controls;
}

// Spreads callsigns, SSIDs 0..15, C/R forms, 0 to 8 digipeaters with H bits
// and KISS ports over the controls.
std::vector<CorpusFrame> make_corpus() {
    std::vector<CorpusFrame> corpus;
    int n = 0;
    for (const auto& [control, pid, form] : corpus_controls()) {
        // command, response, and the two forms of AX.25 v1
        const std::uint8_t cr_forms[4][2] = {{0x80, 0x00}, {0x00, 0x80}, {0x00, 0x00}, {0x80, 0x80}};
        const int cr = form == Form::command ? 0 : form == Form::response ? 1 : n % 4;
        Ax25 ax25;
        ax25.destination = {CALLS[n % 8], n % 16,
                            static_cast<std::uint8_t>(frames::RESERVED_BITS | cr_forms[cr][0])};
        ax25.source = {CALLS[(n + 3) % 8], (n * 7) % 16,
                       static_cast<std::uint8_t>(frames::RESERVED_BITS | cr_forms[cr][1])};
        for (int k = 0; k < n % 9; ++k) {
            const bool repeated = k < n % 3;
            ax25.via.push_back(
                {CALLS[(n + k) % 8], (n + k) % 16,
                 static_cast<std::uint8_t>(frames::RESERVED_BITS | (repeated ? frames::REPEATED_BIT : 0))});
        }
        ax25.control = control;
        ax25.rest = pid;
        if (!pid.empty() && (control & 0x01) == 0)
            ax25.rest.insert(ax25.rest.end(), {'h', 'e', 'l', 'l', 'o'});
        corpus.push_back({static_cast<std::uint8_t>((n % 4) << 4), frames::ax25_bytes(ax25)});
        ++n;
    }
    return corpus;
}

// The fields asked of tshark, in column order. Addresses come as raw bytes with
// -T fields; the Source and Destination columns give tshark's own texts, and
// custom columns give the names of the frame types.
enum Field {
    SRC,
    DST,
    VIA1,
    CTL = VIA1 + 8,
    N_R,
    N_S,
    P,
    F,
    PID,
    COL_SOURCE,
    COL_DESTINATION,
    FTYPE_I,
    S_NAME,
    U_COMMAND,
    U_RESPONSE,
    FIELD_COUNT
};

std::string tshark_command(const std::string& pcap) {
    std::string command =
        std::string(TSHARK) +
        " -o 'gui.column.format:\"S\",\"%Cus:ax25.ctl.ftype_s\",\"UC\",\"%Cus:ax25.ctl.u_cmd\","
        "\"UR\",\"%Cus:ax25.ctl.u_resp\",\"Source\",\"%s\",\"Destination\",\"%d\"'"
        " -r '" +
        pcap + "' -T fields -E separator=/t -E occurrence=f -e ax25.src -e ax25.dst";
    for (int k = 1; k <= 8; ++k) command += " -e ax25.via" + std::to_string(k);
    command +=
        " -e ax25.ctl -e ax25.ctl.n_r -e ax25.ctl.n_s -e ax25.ctl.p -e ax25.ctl.f -e ax25.pid"
        " -e _ws.col.Source -e _ws.col.Destination -e ax25.ctl.ftype_i"
        " -e _ws.col.S -e _ws.col.UC -e _ws.col.UR 2>/dev/null";
    return command;
}

std::vector<std::vector<std::string>> run_tshark(const std::string& pcap) {
    return testing::tshark_rows(tshark_command(pcap), FIELD_COUNT);
}

// Our fixed 9-character text in tshark's form: no fill, "-SSID" only when not 0.
std::string tshark_form(const Callsign& callsign) {
    std::string text;
    for (char c : std::string(callsign.text)) {
        if (c != ' ') text += c;
    }
    return text;
}

// Wireshark's names of the frame types, and ours.
const std::map<std::string, std::string> TYPE_NAMES = {
    {"Receiver ready", "  RR"},
    {"Receiver not ready", " RNR"},
    {"Reject", " REJ"},
    {"Selective reject", "SREJ"},
    {"Unnumbered Information", "  UI"},
    {"Set Asynchronous Balanced Mode", "SABM"},
    {"Set Asynchronous Balanced Mode Extended", "SABME"},
    {"Disconnect", "DISC"},
    {"Disconnected mode", "  DM"},
    {"Unnumbered Acknowledge", "  UA"},
    {"Frame reject", "FRMR"},
    {"Exchange identification", " XID"},
    {"Test", "TEST"},
};

std::string type_name(const std::vector<std::string>& row) {
    if (!row[S_NAME].empty()) return row[S_NAME];
    return row[U_COMMAND].empty() ? row[U_RESPONSE] : row[U_COMMAND];
}

// Compares one decoded frame with tshark's row for it.
void expect_agreement(const Bytes& held, const DecodedFrame& frame, const std::vector<std::string>& row) {
    EXPECT_EQ(tshark_form(frame.source), row[COL_SOURCE]);
    EXPECT_EQ(tshark_form(frame.destination), row[COL_DESTINATION]);
    std::vector<std::string> chain;
    for (const DigiNode* node = frame.digipeaters.get(); node != nullptr; node = node->next.get()) {
        chain.push_back(tshark_form(node->callsign));
    }
    std::vector<std::string> vias;
    for (int k = 0; k < 8 && !row[VIA1 + k].empty(); ++k) vias.push_back(text_of_raw_address(row[VIA1 + k]));
    EXPECT_EQ(chain, vias);

    const char tshark_kind = !row[FTYPE_I].empty() ? 'I' : !row[S_NAME].empty() ? 'S' : 'U';
    ASSERT_EQ(frame.kind, tshark_kind);
    // The control byte tshark read is where the decoder's position says it is:
    // on it for S, after it for U, on the PID (past an escape) for I and UI.
    const bool has_pid = frame.kind == 'I' || (frame.kind == 'U' && std::string(frame.type_text) == "  UI");
    std::size_t control_index = frame.position - (frame.kind == 'S' ? 0 : 1);
    if (has_pid && held[control_index] == PID_ESCAPE) --control_index;
    EXPECT_EQ(held[control_index], std::stoi(row[CTL], nullptr, 16));

    if (frame.kind == 'I') {
        EXPECT_EQ(std::to_string(frame.ns), row[N_S]);
    }
    if (frame.kind != 'U') {
        EXPECT_EQ(std::to_string(frame.nr), row[N_R]);
    }
    if (frame.kind != 'I') {
        const auto name = TYPE_NAMES.find(type_name(row));
        ASSERT_NE(name, TYPE_NAMES.end()) << "tshark type name '" << type_name(row) << "'";
        EXPECT_EQ(std::string(frame.type_text), name->second);
        EXPECT_EQ(frame.poll_final != 0, row[P] == "1" || row[F] == "1");
    }
    if (!has_pid) {
        EXPECT_EQ(row[PID], "");
    } else if (row[PID].empty()) {
        // tshark shows no PID for a UI frame with P/F set: its limit, not ours.
        EXPECT_TRUE(frame.kind == 'U' && frame.poll_final != 0) << "tshark shows no PID";
    } else if (std::stoi(row[PID], nullptr, 16) == PID_ESCAPE) {
        // tshark names the escape itself; the PID is the byte after it.
        EXPECT_EQ(held[control_index + 1], PID_ESCAPE);
        EXPECT_EQ(frame.pid, held[control_index + 2]);
    } else {
        EXPECT_EQ(frame.pid, std::stoi(row[PID], nullptr, 16));
    }
}

TEST(TsharkCheck, DecoderAgreesWithTsharkOnEveryFrameKind) {
    if (access(TSHARK, X_OK) != 0) {
        GTEST_SKIP() << "tshark is not installed at " << TSHARK << " (apt-get install tshark); "
                     << "the independent check of the AX.25 decoder needs its dissector";
    }
    const std::vector<CorpusFrame> corpus = make_corpus();
    TempDir dir("talvex-tshark");
    ASSERT_FALSE(dir.path.empty());
    const std::string pcap = dir.path + "/corpus.pcap";
    testing::write_kiss_pcap(pcap, corpus);
    const auto rows = run_tshark(pcap);
    ASSERT_EQ(rows.size(), corpus.size()) << "tshark gave no row for some packets: " << tshark_command(pcap);
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1) + ", control field " + rows[i][CTL]);
        const Bytes held = frames::held_frame(corpus[i].ax25, corpus[i].command);
        DecodedFrame frame{};
        ASSERT_EQ(decode_frame(held.data(), frames::held_length(held), frame), DecodeResult::decoded);
        expect_agreement(held, frame, rows[i]);
    }
}

}  // namespace
}  // namespace talvex
