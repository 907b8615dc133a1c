// Asking an X display whether it takes a client, before any library is
// handed the connection: a connection made, the X setup request sent with the
// user's cookie, and the first bytes of the server's reply read, all within
// a stated time. Xlib itself would wait for ever on a server that accepts the
// connection and never answers, and says a refusal only on standard error.
//
// The display is named as DISPLAY names it: [host]:number[.screen], "unix"
// or no host for the local socket (the abstract one first, as Xlib does),
// any other host over TCP at port 6000 + number. The cookie is the
// MIT-MAGIC-COOKIE-1 of the Xauthority file for that display, if any.
#pragma once

#include <string>

namespace talvex {

enum class XProbeResult {
    answered,     // the server took the client
    refused,      // the server answered and refused it (no cookie, a wrong one, a host not allowed)
    unreachable,  // nothing listens there, or the name is no display's
    no_answer,    // connected, and no reply came within the time
};

struct XProbe {
    XProbeResult result = XProbeResult::unreachable;
    std::string reason;  // the server's own words for a refusal, at most a line
};

// Asks `display` (DISPLAY's text; nullptr or bad: unreachable) within
// `timeout_ms`, with the cookie from `xauthority` (a path; nullptr or
// unreadable: no cookie). Never waits longer than the time given.
XProbe x_probe(const char* display, const char* xauthority, int timeout_ms);

// The Xauthority file Xlib reads: XAUTHORITY, else ~/.Xauthority; empty when neither is known.
std::string x_authority_path();

}  // namespace talvex
