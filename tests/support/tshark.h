// What the tests that check against Wireshark's AX.25 dissector share: frames
// written as a KISS pcap (link type 202: the KISS command byte and the AX.25
// frame, no FENDs, no escapes), tshark's -T fields rows read back, and the
// text of an address tshark gives as raw bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/frames.h"
#include "support/pcap_files.h"

namespace talvex::testing {

constexpr const char* TSHARK = "/usr/bin/tshark";
constexpr int LINKTYPE_AX25_KISS = 202;

// One frame as a TNC hands it over: the KISS command byte (data, the port in
// the high nibble) and the AX.25 frame.
struct KissFrame {
    std::uint8_t command;
    frames::Bytes ax25;
};

// Writes the frames as a KISS pcap, a second apart.
inline void write_kiss_pcap(const std::string& path, const std::vector<KissFrame>& kiss_frames) {
    std::vector<Record> records;
    std::int64_t wall_ms = 0;
    for (const KissFrame& frame : kiss_frames) {
        std::string bytes(1, static_cast<char>(frame.command));
        bytes.append(frame.ax25.begin(), frame.ax25.end());
        records.push_back({wall_ms += 1000, bytes});
    }
    std::ofstream(path, std::ios::binary) << pcap_bytes({LINKTYPE_AX25_KISS}, records);
}

// Runs `command` (a tshark -T fields -E separator=/t run) and gives its rows,
// each cut or filled to `field_count` fields.
inline std::vector<std::vector<std::string>> tshark_rows(const std::string& command, std::size_t field_count) {
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return rows;
    std::string output;
    char chunk[4096];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
    pclose(pipe);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        fields.resize(field_count);
        rows.push_back(fields);
    }
    return rows;
}

// The text of an address that tshark gives as raw bytes ("88:92:8e:92:62:40:e2"),
// in tshark's own form: no fill, "-SSID" only when not 0.
inline std::string text_of_raw_address(const std::string& raw) {
    std::string call;
    int ssid = 0;
    for (int i = 0; i < 7; ++i) {
        const int byte = std::stoi(raw.substr(static_cast<std::size_t>(i) * 3, 2), nullptr, 16);
        if (i < 6 && (byte >> 1) != ' ') call += static_cast<char>(byte >> 1);
        if (i == 6) ssid = (byte >> 1) & 0x0F;
    }
    return ssid == 0 ? call : call + "-" + std::to_string(ssid);
}

// A folder of the test's own, removed with everything in it at the end.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& prefix) {
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace talvex::testing
