// Row 25: one status, drawn on the screen, or said on standard error without
// one. What it says, in order: the line is gone, the log cannot be written,
// the recording, the -m file or the heard list's file cannot be written, and
// for a few seconds what the start had to say, that the log was opened anew
// (logrotate moved the old one), or what -w says when writing resumes. Both
// forms compare first, so a pass that changes nothing costs nothing.
#include "control/monitor.h"

namespace talvex {
namespace {

std::string status_text(const StatusRow& s) {
    if (s.line_gone) return LINE_GONE_TEXT;
    if (!s.log_error.empty()) return log_status_text(LOG_ERROR_PREFIX, s.log_error, LINE_STATUS_WIDTH);
    if (!s.recording_error.empty()) return log_status_text(LOG_ERROR_PREFIX, s.recording_error, LINE_STATUS_WIDTH);
    if (!s.metrics_error.empty()) return log_status_text(LOG_ERROR_PREFIX, s.metrics_error, LINE_STATUS_WIDTH);
    if (!s.heard_error.empty()) return log_status_text(LOG_ERROR_PREFIX, s.heard_error, LINE_STATUS_WIDTH);
    if (s.notice) return s.start_notice;
    return {};
}

// The start's notice is let go by its timer once its seconds are over.
bool notice_still_due(const Monitor& m) { return !m.status.start_notice.empty(); }

// A write error is said once when it appears; it clears silently, as on row 25.
void notice_error_once(Monitor& m, const std::string& error, std::string& said) {
    if (error == said) return;
    said = error;
    if (!error.empty()) status_notice(m, LOG_ERROR_PREFIX + error);
}

// What -w has to say that is no error (writing resumed, a time out of
// range) holds row 25 as the start's notice does, for its seconds.
void show_recording_notice(Monitor& m) {
    const std::string notice = recording_take_notice(m.recording);
    if (notice.empty()) return;
    m.status.start_notice = log_status_text("", notice, LINE_STATUS_WIDTH);
    m.status.start_notice_until_ms = clock_monotonic_ms(m.host.clock) + START_NOTICE_MS;
    m.status.stale = true;
}

// A log opened anew at its name is told once, for a notice's seconds on row
// 25, or on standard error without a screen.
void take_log_reopened(Monitor& m) {
    if (!m.log.reopened) return;
    m.log.reopened = false;
    StatusRow& s = m.status;
    const bool screen = m.mode != ScreenMode::no_screen;
    s.start_notice = log_reopened_text(m.log, screen ? LINE_STATUS_WIDTH : std::string::npos);
    s.start_notice_until_ms = clock_monotonic_ms(m.host.clock) + START_NOTICE_MS;
    s.notice = false;
    s.stale = true;
}

}  // namespace

void status_notice(Monitor& m, const std::string& text) { host_write_notice(m.host, "talvex: " + text + "\n"); }

void status_row_update(Monitor& m) {
    take_log_reopened(m);
    StatusRow& s = m.status;
    show_recording_notice(m);
    const bool gone = rx_line_state(m.rx) == LineState::gone;
    const bool notice = notice_still_due(m);
    if (!s.stale && gone == s.line_gone && m.log.write_error == s.log_error &&
        m.recording.write_error == s.recording_error && m.watch.metrics_error == s.metrics_error &&
        m.heard.error == s.heard_error && notice == s.notice)
        return;
    s.stale = false;
    s.line_gone = gone;
    s.log_error = m.log.write_error;
    s.recording_error = m.recording.write_error;
    s.metrics_error = m.watch.metrics_error;
    s.heard_error = m.heard.error;
    s.notice = notice;
    const std::string text = status_text(s);
    draw_line_status(m.host.screen, text.empty() ? nullptr : text.c_str());
}

void status_row_report(Monitor& m) {
    take_log_reopened(m);
    StatusRow& s = m.status;
    const bool gone = rx_line_state(m.rx) == LineState::gone;
    if (notice_still_due(m) && !s.notice) {
        s.notice = true;
        status_notice(m, s.start_notice);
    }
    const std::string recording_notice = recording_take_notice(m.recording);
    if (!recording_notice.empty()) status_notice(m, recording_notice);
    if (gone == s.line_gone && m.log.write_error.empty() && s.log_error.empty() && m.recording.write_error.empty() &&
        s.recording_error.empty() && m.watch.metrics_error.empty() && s.metrics_error.empty() &&
        m.heard.error.empty() && s.heard_error.empty())
        return;
    if (gone != s.line_gone) {
        s.line_gone = gone;
        status_notice(m, gone ? LINE_GONE_TEXT : LINE_BACK_TEXT);
    }
    notice_error_once(m, m.log.write_error, s.log_error);
    notice_error_once(m, m.recording.write_error, s.recording_error);
    notice_error_once(m, m.watch.metrics_error, s.metrics_error);
    notice_error_once(m, m.heard.error, s.heard_error);
}

}  // namespace talvex
