// A script stands in for the outside world in program tests: it feeds bytes on
// the line, keys, and the passing of time, one step each time the program
// would otherwise wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvex {

enum class ScriptStepKind {
    bytes,    // bytes arrive on the line
    keys,     // keys are typed (extended keys as 0 and the scan code)
    advance,  // the clocks move on by `ms`
};

struct ScriptStep {
    ScriptStepKind kind;
    std::string data;     // bytes or key codes
    std::int64_t ms = 0;  // for advance
};

struct Script {
    std::vector<ScriptStep> steps;
    std::size_t next = 0;
    int shell_result = -1;        // what the shell "returns": -1 cannot be started
    int shell_runs = 0;           // how many times the program started the shell
    std::string standard_output;  // what the program wrote to standard output
    std::string sent_to_tnc;      // bytes the program sent on the line
};

// Thrown when the program waits and the script has nothing more to give.
struct ScriptEnded {};

inline ScriptStep script_bytes(std::string data) { return {ScriptStepKind::bytes, std::move(data), 0}; }
inline ScriptStep script_keys(std::string codes) { return {ScriptStepKind::keys, std::move(codes), 0}; }
inline ScriptStep script_advance(std::int64_t ms) { return {ScriptStepKind::advance, {}, ms}; }

}  // namespace talvex
