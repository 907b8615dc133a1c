// The link log, log.pkt: a text file that grows over many runs. The header
// is written once, when the file is created; after it, one line per link that
// left the table. Every line goes to the kernel at once in one write (unless
// the log is `buffered`), so a crash of the program loses nothing written; fdatasync, which costs far more
// than the write, is left to log_make_durable, which the loop calls when it
// goes idle and every 100 ms while a flood pushes links out.
//
// A full disk takes a line only in part: the file is cut back to its last
// whole line (for a buffered log, to where it stood before the lines that
// waited), and every line lost so is counted for the end.
//
// Callsign characters come from the radio: any byte outside printable ASCII
// is written as '?', so the file stays plain text.
#include "log/link_log.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/text/text_line.h"

namespace talvex {

namespace {

constexpr const char* LOG_HEADER[] = {
    "Questo file, generato da TALVEX.EXE, contiene per ogni riga, nell'ordine,",
    " le seguenti informazioni:\n\n",
    "Nominativi del link;\n",
    "Nome del protocollo del piu' alto livello esistente;\n",
    "Numero totale dei pacchetti informativi scambiati\n",
    "  (Compresi quelli per i quali e' stata riscontrata",
    " collisione);\n",
    "Numero pacchetti inviati dall'uno all'altro lato del link;\n",
    "Numero collisioni rilevate;\n",
    "Ora inizio invio pacchetti I sul link;\n",
    "Ora e data termine invio pacchetti I sul link.\n\n\n",
};

// The text left-aligned (width > 0) or right-aligned (width < 0) in |width| columns.
void add_aligned(TextLine& line, const char* text, int width) {
    const std::size_t length = std::strlen(text);
    const std::size_t columns = static_cast<std::size_t>(width < 0 ? -width : width);
    const std::size_t padding = length < columns ? columns - length : 0;
    if (width < 0) text_line_add_blanks(line, padding);
    text_line_add(line, text, length);
    if (width > 0) text_line_add_blanks(line, padding);
}

std::string reason(const std::string& name, int error_number) {
    return name + ": " + std::strerror(error_number);
}

// Copies a received text up to its NUL (never past `size` bytes), every
// character outside 0x20..0x7E turned into '?'.
template <std::size_t N>
void printable_copy(char (&out)[N], const char* text, std::size_t size) {
    std::size_t i = 0;
    for (; i < size && i + 1 < N && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    out[i] = '\0';
}

// The stream's buffer holds the lines of a buffered log: given none, the
// stream takes a block of the file's size (4 KiB), a write for every fifty lines.
constexpr std::size_t STREAM_BUFFER_BYTES = 1u << 16;

// The log's stream gets a buffer of its own, before any line goes through it.
void give_stream_buffer(LinkLog& log) {
    log.stream_buffer.reset(new (std::nothrow) char[STREAM_BUFFER_BYTES]);
    if (log.stream_buffer) std::setvbuf(log.file, log.stream_buffer.get(), _IOFBF, STREAM_BUFFER_BYTES);
}

// Opens the log for appending, or creates it.
std::FILE* open_log_file(const std::string& name, bool create) {
    const int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : O_APPEND);
    const int fd = open(name.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, create ? "w" : "a");
    if (file == nullptr) {
        const int failure = errno;
        close(fd);
        errno = failure;
    }
    return file;
}

// Pushes what the stream holds to the file and the file to the disk.
bool make_durable(std::FILE* file) { return std::fflush(file) == 0 && fdatasync(fileno(file)) == 0; }

bool write_header(std::FILE* file) {
    for (const char* text : LOG_HEADER)
        if (std::fputs(text, file) == EOF) return false;
    return make_durable(file);
}

// Writes all of `text` straight to the file, past the stream (which holds
// nothing once the header is out); false with errno set when it could not,
// `written` then the bytes of it that reached the file's end.
bool write_through(std::FILE* file, const char* text, std::size_t length, std::size_t& written) {
    const int fd = fileno(file);
    written = 0;
    while (written < length) {
        const ssize_t count = write(fd, text + written, length - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0) errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// Cuts the file to `length` and writes on from there. A device or a pipe
// cannot be cut: what reached it stays.
void cut_to(int fd, off_t length) {
    if (length < 0 || ftruncate(fd, length) != 0) return;
    lseek(fd, length, SEEK_SET);
}

// The `torn` bytes of a line the file's end took before the write failed go
// again (the file's end, not a length kept, because another run may append too).
void cut_torn_line(std::FILE* file, std::size_t torn) {
    if (torn == 0) return;
    const int fd = fileno(file);
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < static_cast<off_t>(torn)) return;
    cut_to(fd, end - static_cast<off_t>(torn));
}

void count_lost(LinkLog& log, std::uint32_t lines, int error_number) {
    log.write_error = reason(log.name, error_number);
    log.lost_reason = log.write_error;
    log.lost_links += lines;
}

// A buffered log's stream, when it is ours: every line fits in it whole, so
// only a flush of our own sends lines to the file.
bool stream_is_ours(const LinkLog& log) { return log.buffered && log.stream_buffer != nullptr; }

// A buffered log's lines that did not reach the file whole: the stream drops
// what it still holds, and the file is cut back to the length it had before
// them, so all of them are lost and none is left torn.
void drop_pending(LinkLog& log, int failure) {
    __fpurge(log.file);
    std::clearerr(log.file);
    cut_to(fileno(log.file), log.whole_size);
    count_lost(log, log.pending_lines, failure);
    log.pending_lines = 0;
    log.pending_bytes = 0;
}

// Sends a buffered log's lines to the file.
bool flush_pending(LinkLog& log) {
    if (std::fflush(log.file) != 0) {
        drop_pending(log, errno);
        return false;
    }
    log.whole_size = lseek(fileno(log.file), 0, SEEK_END);
    log.unsynced_lines += log.pending_lines;
    log.pending_lines = 0;
    log.pending_bytes = 0;
    log.write_error.clear();  // as for a line written through: the log takes lines again
    return true;
}

// fdatasync of a file that cannot be synced (a pipe, a device): what was
// written is where it goes, nothing was lost.
bool nothing_to_sync(int error_number) { return error_number == EINVAL || error_number == EROFS; }

}  // namespace

LinkLog::~LinkLog() { close_log(*this); }

std::string log_file_name(const char* log_path) {
    std::string name = log_path ? log_path : "";
    return name + LOG_FILE_NAME;
}

bool open_log(LinkLog& log, const char* log_path, std::string& error) {
    close_log(log);
    log.name = log_file_name(log_path);
    log.write_error.clear();
    log.lost_links = 0;
    log.lost_reason.clear();
    log.unsynced_lines = 0;
    log.pending_lines = 0;
    log.pending_bytes = 0;
    log.whole_size = -1;

    if (std::FILE* probe = std::fopen(log.name.c_str(), "r")) {
        std::fclose(probe);
        log.file = open_log_file(log.name, false);
        if (!log.file) {
            error = reason(log.name, errno);
            return false;
        }
        give_stream_buffer(log);
        log.whole_size = lseek(fileno(log.file), 0, SEEK_END);
        return true;
    }

    log.file = open_log_file(log.name, true);
    if (!log.file) {
        error = reason(log.name, errno);
        return false;
    }
    give_stream_buffer(log);
    if (!write_header(log.file)) {
        error = reason(log.name, errno);
        std::fclose(log.file);
        log.file = nullptr;
        log.stream_buffer.reset();
        // A half header would make the next run take the file as complete;
        // the file is ours (just created), so it goes.
        std::remove(log.name.c_str());
        return false;
    }
    log.whole_size = lseek(fileno(log.file), 0, SEEK_END);
    return true;
}

namespace {

void build_link_line(const LinkRecord& record, TextLine& line) {
    char pair[PAIR_TEXT_SIZE];
    char protocol[PROTOCOL_TEXT_SIZE];
    printable_copy(pair, record.pair, sizeof record.pair);
    printable_copy(protocol, record.protocol, sizeof record.protocol);
    add_aligned(line, pair, 22);
    text_line_add(line, "  ", 2);
    add_aligned(line, protocol, -6);
    text_line_add(line, "  ", 2);
    text_line_add_number(line, record.i_frames, 3);
    text_line_add(line, "  ", 2);
    text_line_add_number(line, record.sent_a, 3);
    text_line_add(line, "<->", 3);
    text_line_add_number(line, record.sent_b, 3);
    text_line_add(line, "  ", 2);
    text_line_add_number(line, record.collisions, 3);
    text_line_add(line, "  ", 2);
    text_line_add_hour_minute(line, record.start_time);
    text_line_add(line, "  ", 2);
    text_line_add_hour_minute(line, record.end_time);
    text_line_add(line, "  ", 2);
    text_line_add_number(line, record.end_date.day, 1);
    text_line_add(line, "-", 1);
    text_line_add_number(line, record.end_date.month, 1);
    text_line_add(line, "-", 1);
    text_line_add_number(line, record.end_date.year, 1);
    text_line_add(line, "\n", 1);
}

}  // namespace

std::string format_link_record(const LinkRecord& record) {
    TextLine line;
    build_link_line(record, line);
    return std::string(line.text, line.length);
}

namespace {

// Into the stream of a buffered log; the lines waiting go to the file first
// when this one would not fit beside them.
bool buffer_line(LinkLog& log, const TextLine& line) {
    if (log.pending_bytes + line.length > STREAM_BUFFER_BYTES) flush_pending(log);
    if (std::fwrite(line.text, 1, line.length, log.file) != line.length) {
        ++log.pending_lines;  // the stream may hold part of it: it goes with the others
        drop_pending(log, errno);
        return false;
    }
    ++log.pending_lines;
    log.pending_bytes += line.length;
    return true;
}

bool write_line_through(LinkLog& log, const TextLine& line) {
    std::size_t written = 0;
    if (!write_through(log.file, line.text, line.length, written)) {
        const int failure = errno;
        cut_torn_line(log.file, written);
        count_lost(log, 1, failure);
        return false;
    }
    ++log.unsynced_lines;
    // The error is the log's state now, not its history: a log that takes lines
    // again (room made on the disk) stops being reported.
    log.write_error.clear();
    return true;
}

}  // namespace

bool write_link_record(LinkLog& log, const LinkRecord& record) {
    if (!log.file) {
        count_lost(log, 1, EBADF);
        return false;
    }
    TextLine line;
    build_link_line(record, line);
    const bool written = stream_is_ours(log) ? buffer_line(log, line) : write_line_through(log, line);
    if (!written) return false;
    log.unsynced = true;
    return true;
}

bool log_make_durable(LinkLog& log) {
    if (!log.file || !log.unsynced) return true;
    log.unsynced = false;
    if (stream_is_ours(log) && !flush_pending(log)) return false;
    if (std::fflush(log.file) == 0 && (fdatasync(fileno(log.file)) == 0 || nothing_to_sync(errno))) {
        log.unsynced_lines = 0;
        return true;
    }
    // In the file, but the disk did not keep them: they are lost all the same.
    count_lost(log, log.unsynced_lines, errno);
    log.unsynced_lines = 0;
    return false;
}

std::uint32_t log_links_lost(const LinkLog& log) { return log.lost_links; }

std::string log_end_text(const LinkLog& log) {
    if (log.lost_links == 0) return {};
    return "talvex: impossibile scrivere il log " + log.lost_reason + ": " + std::to_string(log.lost_links) +
           " link non salvati\n";
}

std::string log_status_text(const std::string& prefix, const std::string& error, std::size_t width) {
    constexpr const char* ELLIPSIS = "...";
    constexpr std::size_t ELLIPSIS_CHARS = 3;
    if (prefix.size() + error.size() <= width) return prefix + error;
    // The reason follows the name's last ": " (strerror's texts hold none).
    const std::size_t split = error.rfind(": ");
    const std::string name = split == std::string::npos ? error : error.substr(0, split);
    const std::string rest = split == std::string::npos ? std::string() : error.substr(split);
    const std::size_t fixed = prefix.size() + ELLIPSIS_CHARS + rest.size();
    // With no room for two of the name's characters, the reason is cut at its end.
    if (fixed + 2 > width) return (prefix + ELLIPSIS + rest).substr(0, width);
    // The name is longer than `kept` + 3 here. Half of it from the path's
    // beginning, half from its end, where the file's own name, from its last
    // '/', stays whole when it fits.
    const std::size_t kept = width - fixed;
    const std::size_t slash = name.rfind('/');
    const std::size_t file_chars = slash == std::string::npos ? 0 : name.size() - slash;
    std::size_t tail = kept - kept / 2;
    if (file_chars > tail && file_chars <= kept) tail = file_chars;
    return prefix + name.substr(0, kept - tail) + ELLIPSIS + name.substr(name.size() - tail) + rest;
}

void close_log(LinkLog& log) {
    if (!log.file) return;
    log_make_durable(log);
    std::fclose(log.file);
    log.file = nullptr;
    log.stream_buffer.reset();  // the stream that used it is closed
}

}  // namespace talvex
