#include "platform/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvex {
namespace {

constexpr mode_t REPLACED_FILE_MODE = 0644;

bool write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// The folder of `path` made durable, so a rename in it is on the disk.
void sync_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool replace(const std::string& path, const std::string& text, bool durable, std::string& error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    int failure = 0;
    if (fchmod(fd, REPLACED_FILE_MODE) != 0 || !write_all(fd, text)) failure = errno != 0 ? errno : EIO;
    if (failure == 0 && durable && fsync(fd) != 0) failure = errno;
    if (close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && rename(temporary.c_str(), path.c_str()) == 0) {
        if (durable) sync_folder(path);
        return true;
    }
    if (failure == 0) failure = errno;
    error = path + ": " + std::strerror(failure);
    unlink(temporary.c_str());
    return false;
}

}  // namespace

// The temporary name is the file's own with a random tail: it ends in no
// ".prom", so a collector reading the folder never takes a half-written file.
// No fsync: the figures are written anew in seconds, and a rename over the
// old file is what keeps a reader from seeing a part of one.
bool file_replace(const std::string& path, const std::string& text, std::string& error) {
    return replace(path, text, false, error);
}

bool file_replace_durable(const std::string& path, const std::string& text, std::string& error) {
    return replace(path, text, true, error);
}

}  // namespace talvex
