// A scripted run of the whole program: bytes on the line, keys and the clock
// come from a Script, the screen is the virtual one, the log a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/monitor.h"
#include "support/frames.h"
#include "support/script.h"

namespace talvex::testing {

// The frame builders the program tests name without a prefix.
using frames::ax25_frame;
using frames::i_control;
using frames::i_frame;
using frames::kiss;
using frames::Station;

inline std::string extended(std::uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// The whole of a file, or nothing when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class ProgramTest : public ::testing::Test {
protected:
    std::unique_ptr<Host> host = std::make_unique<Host>();
    Script script;
    std::filesystem::path folder;
    std::unique_ptr<Monitor> monitor;
    ProgramEnd end;
    bool ended = false;

    void SetUp() override {
        // A parameterised test's name holds a '/': one folder, not a folder in a folder left behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder = std::filesystem::temp_directory_path() /
                 ("talvex-program-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        log_path = folder.string() + "/";
        script_use(script);
        clock_set(host->clock, 2026, 12, 20, 10, 20, 0);
    }

    void TearDown() override {
        monitor.reset();
        script_release_line();
        std::filesystem::remove_all(folder);
    }

    void bytes(const std::string& data) { script.steps.push_back(script_bytes(data)); }
    void keys(const std::string& codes) { script.steps.push_back(script_keys(codes)); }
    void advance_minutes(int minutes) { script.steps.push_back(script_advance(minutes * 60000LL)); }
    void advance_ms(std::int64_t ms) { script.steps.push_back(script_advance(ms)); }
    // Bytes of a recording whose frames were recorded at `wall_ms`.
    void recorded(const std::string& data, std::int64_t wall_ms) {
        script.steps.push_back(script_recorded(data, wall_ms));
    }
    void line_ends() { script.steps.push_back(script_line_ends()); }
    void wall_step(std::int64_t ms) { script.steps.push_back(script_wall_step(ms)); }

    // Runs the program until the script is used up or the program ends.
    void run() {
        options.show_intro = show_intro;
        options.log_path = log_path.c_str();
        options.no_screen = no_screen;
        options.write_path = write_path.empty() ? nullptr : write_path.c_str();
        script_use(script);  // a fresh run: no end signal left from the last one
        device = script_prepare_line(script, folder.string());
        options.device = device.c_str();
        monitor = std::make_unique<Monitor>(*host, options);
        try {
            end = run_monitor(*monitor);
            ended = true;
        } catch (const ScriptEnded&) {
            ended = false;
        }
        script_collect_sent(script);
    }

    // Runs on from the state the last run left, over the steps added since.
    void run_more() {
        try {
            for (;;) receive_turn(*monitor);
        } catch (const ScriptEnded&) {
            ended = false;
        } catch (const ProgramEnd& program_end) {
            end = program_end;
            ended = true;
        }
        script_collect_sent(script);
    }

    std::string row(int r) const {
        char text[SCREEN_COLUMNS + 1];
        screen_row_text(host->screen, r, text);
        return text;
    }
    // Columns first..last (1-based) of row r.
    std::string cells(int r, int first, int last) const { return row(r).substr(first - 1, last - first + 1); }

    std::string log_text() const { return file_text(folder / "log.pkt"); }
    // The log's link lines (after the header's blank lines).
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        const std::string text = log_text();
        const std::size_t start = text.find("\n\n\n");
        if (start == std::string::npos) return lines;
        std::istringstream in(text.substr(start + 3));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The lines the program wrote to standard output.
    std::vector<std::string> output_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(script.standard_output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string log_path;
    Options options;  // what the command line gave; run() adds the log path and show_intro
    bool show_intro = false;  // the introduction pages before the start-up
    bool no_screen = false;  // -n
    std::string write_path;  // -w, empty for none
    std::string device;      // the line the run reads (-d)
};

}  // namespace talvex::testing
