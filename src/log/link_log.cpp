// The link log, log.pkt: a text file that grows over many runs. The header
// is written once, when the file is created; after it, one line per link that
// left the table. Every line goes to the kernel at once in one write (unless
// the log is `buffered`), so a crash of the program loses nothing written; fdatasync, which costs far more
// than the write, is left to log_make_durable, which the loop calls when it
// goes idle and every 100 ms while a flood pushes links out.
//
// Callsign characters come from the radio: any byte outside printable ASCII
// is written as '?', so the file stays plain text.
#include "log/link_log.h"

#include <fcntl.h>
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
// nothing once the header is out); false with errno set when it could not.
bool write_through(std::FILE* file, const char* text, std::size_t length) {
    const int fd = fileno(file);
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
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

    if (std::FILE* probe = std::fopen(log.name.c_str(), "r")) {
        std::fclose(probe);
        log.file = open_log_file(log.name, false);
        if (!log.file) {
            error = reason(log.name, errno);
            return false;
        }
        give_stream_buffer(log);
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

bool write_link_record(LinkLog& log, const LinkRecord& record) {
    if (!log.file) {
        log.write_error = reason(log.name, EBADF);
        return false;
    }
    TextLine line;
    build_link_line(record, line);
    const bool written = log.buffered ? std::fwrite(line.text, 1, line.length, log.file) == line.length
                                      : write_through(log.file, line.text, line.length);
    if (!written) {
        log.write_error = reason(log.name, errno);
        return false;
    }
    log.unsynced = true;
    // The error is the log's state now, not its history: a log that takes lines
    // again (room made on the disk) stops being reported.
    log.write_error.clear();
    return true;
}

bool log_make_durable(LinkLog& log) {
    if (!log.file || !log.unsynced) return true;
    log.unsynced = false;
    if (std::fflush(log.file) == 0 && fdatasync(fileno(log.file)) == 0) return true;
    log.write_error = reason(log.name, errno);
    return false;
}

void close_log(LinkLog& log) {
    if (!log.file) return;
    log_make_durable(log);
    std::fclose(log.file);
    log.file = nullptr;
    log.stream_buffer.reset();  // the stream that used it is closed
}

}  // namespace talvex
