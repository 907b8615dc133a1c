/*
 * Loads the list of stations heard when the program starts and writes it back as it changes.
 * Opening settles through `writable` whether this run may touch the file, and the serve and close
 * steps do nothing while that is false. Whether there is something to write is told by comparing
 * the table's count of frames with the count at the last good write.
 */
#include "control/heard_keeping.h"

#include "control/monitor.h"
#include "log/heard_file.h"
#include "platform/files/replace_file.h"

namespace talvex {
namespace {

// Row 25 keeps the first notice given to it; a later one is dropped while that one stands.
void say_at_start(Monitor& m, const std::string& text) {
    if (m.mode == ScreenMode::no_screen) return status_notice(m, text);
    if (m.status.start_notice.empty()) m.status.start_notice = text;
}

// A failed write leaves `written_heard` as it was, so the list still counts as changed and a later
// turn tries again. `written_ms` moves either way, so failed tries keep the gap too.
void write_file(Monitor& m) {
    HeardKeeping& k = m.heard;
    heard_file_text(m.stations, k.text);
    std::string error;
    if (file_replace_durable(k.path, k.text, error)) {
        k.error.clear();
        k.written_heard = m.stations.heard;
    } else {
        k.error = error;
    }
    k.written_ms = clock_monotonic_ms(m.host.clock);
}

// The lines that are no station, kept whole beside the file before it is written anew.
void keep_skipped(Monitor& m, const std::string& skipped, int count) {
    std::string error;
    const std::string name = m.heard.path + HEARD_SKIPPED_SUFFIX;
    if (file_replace_durable(name, skipped, error))
        return say_at_start(m, m.heard.path + ": " + std::to_string(count) + " righe illeggibili, messe in " + name);
    // Nowhere to keep them: the file is not written over.
    m.heard.writable = false;
    say_at_start(m, m.heard.path + ": " + std::to_string(count) + " righe illeggibili; il file resta com'e' (" +
                        error + ")");
}

}  // namespace

bool heard_keeping_names(const std::string& heard_path, const std::string& name) {
    return name == heard_path || recording_would_overwrite(name, heard_path);
}

void heard_keeping_open(Monitor& m) {
    HeardKeeping& k = m.heard;
    k.path = heard_file_name(m.options.log_path);
    // `writable` is still false here, which keeps the later steps off the file.
    if (!m.loop.keeps_heard_list) return;  // the file stays as the live channel left it
    std::string text, error;
    if (!heard_file_read(k.path, text, error)) {
        k.writable = false;
        return say_at_start(m, "elenco delle stazioni non letto, il file resta com'e': " + error);
    }
    k.writable = true;
    std::string skipped;
    const int count = heard_file_take(m.stations, text, skipped);
    if (count > 0) keep_skipped(m, skipped, count);
    // The count after loading is the baseline: a run that hears nothing new writes nothing.
    k.written_heard = m.stations.heard;
    k.written_ms = clock_monotonic_ms(m.host.clock);
}

void heard_keeping_serve(Monitor& m) {
    HeardKeeping& k = m.heard;
    if (!k.writable || m.stations.heard == k.written_heard) return;
    // Last written at 100000 ms: a call at 129999 returns, one at 130000 writes.
    if (clock_monotonic_ms(m.host.clock) - k.written_ms < HEARD_WRITE_GAP_MS) return;
    write_file(m);
}

std::string heard_keeping_close(Monitor& m) {
    HeardKeeping& k = m.heard;
    if (!k.writable) return {};
    // The gap is not waited for here, since no later turn would write the change.
    if (m.stations.heard != k.written_heard || !k.error.empty()) write_file(m);
    if (k.error.empty()) return {};
    return "talvex: impossibile scrivere l'elenco delle stazioni " + k.error + "\n";
}

}  // namespace talvex
