/*
 * Opens a file, checks its type and size on the open descriptor, then reads it into a local
 * buffer. The caller's text and info are written only once every check has passed.
 */
#include "vzcamd/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vzcamd {

namespace {

std::string sizeText(size_t limit) {
    // 1048576 gives "1 MiB", 1500000 gives "1500000 bytes".
    if (limit % (size_t{1} << 20) == 0) return std::to_string(limit >> 20) + " MiB";
    return std::to_string(limit) + " bytes";
}

}  // namespace

bool readBoundedFile(const std::string& path, size_t limit, std::string& text, std::string& error,
                     struct stat* info) {
    // Without O_NONBLOCK, opening a FIFO waits until someone writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    // O_NOFOLLOW makes a path whose last component is a symbolic link fail here.
    if (fd < 0) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    // Asking the descriptor, not the path, ties the answer to the very file that is read, even if
    // the path is replaced meanwhile.
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (!ok) {
        error = std::string("cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        ok = false;
        error = "is not a regular file";
    } else if (static_cast<unsigned long long>(status.st_size) > limit) {
        ok = false;
        error = "is larger than " + sizeText(limit);
    } else {
        // One byte more than allowed, so that a file still growing is seen.
        std::string read(limit + 1, '\0');
        size_t got = 0;
        while (ok && got < read.size()) {
            const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                error = std::string("cannot be read: ") + std::strerror(errno);
            } else if (n == 0) {
                break;
            } else {
                got += static_cast<size_t>(n);
            }
        }
        if (ok && got > limit) {
            ok = false;
            error = "is larger than " + sizeText(limit);
        }
        if (ok) {
            // Cuts off the unused zero bytes, the extra one included.
            read.resize(got);
            text = std::move(read);
        }
    }
    ::close(fd);
    // This status was taken before the read, so its size can differ from the text's if the file
    // changed meanwhile.
    if (ok && info != nullptr) *info = status;
    return ok;
}

}  // namespace vzcamd
