// tests/support/office_edit.cpp -- in-place rewrites and re-creations that keep a request file's stamps.
#include "support/office_edit.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace officeedit {
namespace {

bool writeAll(int fd, const std::string& content, off_t offset)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes content into fd at offset and gives the file the modification time modified.
bool writeWithTime(int fd, const std::string& content, off_t offset, const timespec& modified)
{
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    return writeAll(fd, content, offset) && ::futimens(fd, times) == 0;
}

// The directory of path, with its slash: where files are made beside it.
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

bool rewriteKeepingTime(const std::string& path, const std::string& content, off_t offset)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeWithTime(fd, content, offset, before.st_mtim);
    return ::close(fd) == 0 && written;
}

bool recreateKeepingInodeAndTime(const std::string& path, const std::string& content)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || ::unlink(path.c_str()) != 0) return false;
    // Files made beside the removed one until one gets its number; the last made becomes the file.
    std::vector<std::string> made;
    bool reused = false;
    while (!reused && made.size() < 512) {
        const std::string name = directoryOf(path) + ".office-edit." + std::to_string(made.size());
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, before.st_mode & 07777);
        if (fd < 0) break;
        struct stat status {};
        reused = ::fstat(fd, &status) == 0 && status.st_ino == before.st_ino;
        ::close(fd);
        made.push_back(name);
    }
    if (made.empty()) return false;
    const std::string file = made.back();
    made.pop_back();
    for (const std::string& filler : made) ::unlink(filler.c_str());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeWithTime(fd, content, 0, before.st_mtim);
    return ::close(fd) == 0 && written && ::rename(file.c_str(), path.c_str()) == 0 && reused;
}

} // namespace officeedit
