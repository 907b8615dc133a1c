// The link log, log.pkt: a text file that grows over many runs. The header
// is written when the file is created (or found empty); after it, one line
// per link that left the table. Every write appends, and before each batch
// the log follows its name: logrotate may have moved the file away, deleted
// it or emptied it in place. Lines gather in the log's batch and go to the kernel
// together, in one write as a rule: a flood pushes a link out for nearly
// every frame, and a write for each would cost more than the frame. The
// batch goes with the fdatasync of log_make_durable, which the loop calls
// within 100 ms of a line's writing, busy or idle.
//
// A full disk takes a batch only in part: the lines that reached the file
// whole stay, the torn one is cut off the file's end, and every line lost so
// is counted for the end.
//
// Callsign characters come from the radio: any byte outside printable ASCII
// is written as '?', so the file stays plain text.
#include "log/link_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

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

// The batch's room: eight hundred lines and more, a write for every eight
// hundred links a flood pushes out; a channel of 9600 baud pushes out a few
// in the 100 ms a line waits at most.
constexpr std::size_t LOG_BATCH_BYTES = 1u << 16;

void give_batch(LinkLog& log) {
    log.batch.reset(new (std::nothrow) char[LOG_BATCH_BYTES]);
    log.batch_bytes = 0;
    log.batch_lines = 0;
}

// The file at `name` for appending (every write goes to its end, whatever
// another writer or logrotate's copytruncate did to it), created when there
// is none. Whether it exists is learnt from O_EXCL, never by reading it: a
// log the program may write but not read is still appended to, and an
// existing file is never truncated. `created` says whether this open made it.
int open_appending(const std::string& name, bool& created) {
    constexpr int FLAGS = O_WRONLY | O_APPEND | O_CLOEXEC;
    int fd = open(name.c_str(), FLAGS | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    // There already (or a link to a file not there yet, made through the link).
    if (fd < 0 && errno == EEXIST) fd = open(name.c_str(), FLAGS | O_CREAT, 0666);
    return fd;
}

std::FILE* stream_of(int fd) {
    std::FILE* file = fdopen(fd, "a");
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

// Cuts the file to `length`; false when it cannot be (a device or a pipe:
// what reached it stays).
bool cut_to(int fd, off_t length) { return length >= 0 && ftruncate(fd, length) == 0; }

// A regular file with nothing in it: new, or emptied by another (logrotate's
// create or copytruncate). It gets the header before any line.
bool empty_regular_file(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

// The log at `name`, appended to, a file that is new or empty given the header
// first. Null with errno set when it cannot be opened or the header cannot be
// written: a file this open made goes again and an emptied one is cut back to
// nothing, so no half header is taken for a whole one by the next run.
std::FILE* open_at_name(const std::string& name) {
    bool created = false;
    const int fd = open_appending(name, created);
    if (fd < 0) return nullptr;
    const bool needs_header = empty_regular_file(fd);
    std::FILE* file = stream_of(fd);
    if (file == nullptr || !needs_header || write_header(file)) return file;
    const int failure = errno;
    if (created)
        unlink(name.c_str());
    else
        cut_to(fd, 0);
    std::fclose(file);
    errno = failure;
    return nullptr;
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

// The lines of `text` that lie whole in its first `written` bytes, and the
// bytes of the torn one after them. Every line ends with its only '\n'.
std::uint32_t whole_lines(const char* text, std::size_t written, std::size_t& torn) {
    std::uint32_t lines = 0;
    std::size_t after_last = 0;
    for (std::size_t i = 0; i < written; ++i) {
        if (text[i] != '\n') continue;
        ++lines;
        after_last = i + 1;
    }
    torn = written - after_last;
    return lines;
}

// fdatasync of a file that cannot be synced (a pipe, a device): what was
// written is where it goes, nothing was lost.
bool nothing_to_sync(int error_number) { return error_number == EINVAL || error_number == EROFS; }

// Makes the lines of the file held durable before it is let go for a new
// one; those the disk refused are counted lost.
void sync_before_leaving(LinkLog& log) {
    if (fdatasync(fileno(log.file)) == 0 || nothing_to_sync(errno))
        log.unsynced_lines = 0;
    else
        count_lost(log, std::exchange(log.unsynced_lines, 0), errno);
}

// Before lines go out: when the name no longer names the file held (logrotate
// moved or deleted it), a new log is opened at the name, with its header, and
// `reopened` is set for the operator to be told; when the file held was
// emptied in place (copytruncate), it gets its header again. The reason a new
// log could not be opened is given back (the file held takes the lines
// meanwhile, and the name is tried again at the next send); empty when all is well.
std::string follow_name(LinkLog& log) {
    struct stat held {};
    struct stat named {};
    if (fstat(fileno(log.file), &held) != 0) return {};
    if (stat(log.name.c_str(), &named) == 0) {
        if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            if (S_ISREG(held.st_mode) && held.st_size == 0) write_header(log.file);
            return {};
        }
    } else if (errno != ENOENT) {
        return {};  // the name cannot be looked at (its folder's rights): the file held goes on
    }
    std::FILE* fresh = open_at_name(log.name);
    if (fresh == nullptr) return reason(log.name, errno);
    sync_before_leaving(log);
    std::fclose(log.file);
    log.file = fresh;
    log.reopened = true;
    return {};
}

// Sends `lines` whole lines to the file's end; false when the file took them
// only in part, the lines it took whole kept and the rest counted lost.
bool send_text(LinkLog& log, const char* text, std::size_t length, std::uint32_t lines) {
    const std::string name_failure = follow_name(log);
    std::size_t written = 0;
    if (write_through(log.file, text, length, written)) {
        log.unsynced_lines += lines;
        // The error is the log's state now, not its history: a log that takes
        // lines again (room made on the disk) stops being reported.
        log.write_error = name_failure;
        return true;
    }
    const int failure = errno;
    std::size_t torn = 0;
    const std::uint32_t kept = whole_lines(text, written, torn);
    cut_torn_line(log.file, torn);
    log.unsynced_lines += kept;
    count_lost(log, lines - kept, failure);
    return false;
}

bool send_batch(LinkLog& log) {
    if (log.batch_lines == 0) return true;
    const bool sent = send_text(log, log.batch.get(), log.batch_bytes, log.batch_lines);
    log.batch_bytes = 0;
    log.batch_lines = 0;
    return sent;
}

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
    log.reopened = false;
    give_batch(log);
    log.file = open_at_name(log.name);
    if (log.file != nullptr) return true;
    error = reason(log.name, errno);
    return false;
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

bool write_link_record(LinkLog& log, const LinkRecord& record) {
    if (!log.file) {
        count_lost(log, 1, EBADF);
        return false;
    }
    TextLine line;
    build_link_line(record, line);
    log.unsynced = true;
    if (!log.batch) return send_text(log, line.text, line.length, 1);
    const bool sent = log.batch_bytes + line.length <= LOG_BATCH_BYTES || send_batch(log);
    std::memcpy(log.batch.get() + log.batch_bytes, line.text, line.length);
    log.batch_bytes += line.length;
    ++log.batch_lines;
    return sent;
}

bool log_send_lines(LinkLog& log) {
    if (!log.file || log.buffered) return true;
    return send_batch(log);
}

bool log_make_durable(LinkLog& log) {
    if (!log.file || !log.unsynced) return true;
    log.unsynced = false;
    const bool sent = send_batch(log);
    if (fdatasync(fileno(log.file)) == 0 || nothing_to_sync(errno)) {
        log.unsynced_lines = 0;
        return sent;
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

std::string log_reopened_text(const LinkLog& log, std::size_t width) {
    return log_status_text(LOG_REOPENED_PREFIX, log.name + ": " + LOG_REOPENED_REASON, width);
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
    log.batch.reset();
}

}  // namespace talvex
