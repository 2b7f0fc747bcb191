// relay/fileio/fileutil.cpp -- reading a whole file or a bounded one, directory of a path, directory
// sync.
#include "relay/fileio/fileutil.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Bytes asked of read() at a time while a bounded file is read.
const size_t kReadChunk = 65536;

int cannotRead(int error, std::string& why)
{
    why = "cannot be read: " + std::error_code(error, std::generic_category()).message();
    return error;
}

int tooLarge(size_t maxBytes, std::string& content, std::string& why)
{
    content.clear();
    why = "is larger than " + std::to_string(maxBytes) + " bytes";
    return EINVAL;
}

} // namespace

DescriptorCloser::~DescriptorCloser()
{
    ::close(m_fd);
}

bool readWholeFile(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string nonRegularFileText(mode_t mode)
{
    if (S_ISREG(mode)) return "";
    if (S_ISLNK(mode)) return "it is a symbolic link";
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file";
}

int readBoundedFile(const std::string& path, size_t maxBytes, std::string& content, std::string& why)
{
    content.clear();
    why.clear();
    // Non-blocking, so that opening a FIFO without a writer returns at once; a regular file reads the
    // same either way, so the flag stays.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return cannotRead(errno, why);
    const DescriptorCloser closer(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return cannotRead(errno, why);
    if (!S_ISREG(status.st_mode)) {
        why = "is not a regular file: " + nonRegularFileText(status.st_mode);
        return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > maxBytes)
        return tooLarge(maxBytes, content, why);
    // The size is only a hint: the bytes read decide. Whole chunks, since some files (/proc ones)
    // refuse reads of odd sizes; so reading stops at most one chunk beyond the bound.
    for (;;) {
        const size_t held = content.size();
        content.resize(held + kReadChunk);
        const ssize_t n = ::read(fd, &content[held], kReadChunk);
        if (n < 0 && errno == EINTR) {
            content.resize(held);
            continue;
        }
        if (n < 0) {
            const int error = errno;
            content.clear();
            return cannotRead(error, why);
        }
        content.resize(held + static_cast<size_t>(n));
        if (content.size() > maxBytes) return tooLarge(maxBytes, content, why);
        if (n == 0) return 0;
    }
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int syncDirectory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}
