// driver/spool/requestfile.cpp -- openRequestFile: the checks a request file passes before it is read,
// and the read itself.
#include "driver/spool/requestfile.h"

#include "relay/fileio/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Why a regular file with this many links is refused; empty for one link. A second name may be a
// file the office could not hand in itself (outside the root directory, or readable by the daemon
// only), so only a file whose one name is the request is read. The count comes from the descriptor
// that is then read: a name changed or linked after the check cannot put another file in its place.
std::string linkRefusal(nlink_t links)
{
    if (links == 1) return "";
    if (links == 0) return "it has 0 links: it was removed as it was opened";
    return "it has " + std::to_string(static_cast<unsigned long long>(links)) + " links, more than the 1 allowed";
}

RequestFileOpening refused(std::string why, const struct stat& status)
{
    RequestFileOpening outcome;
    outcome.refusal = std::move(why);
    outcome.mode = status.st_mode & 07777;
    outcome.judged = FileIdentity::of(status);
    outcome.directory = S_ISDIR(status.st_mode);
    return outcome;
}

RequestFileOpening failed(int error)
{
    RequestFileOpening outcome;
    outcome.error = error;
    return outcome;
}

RequestFileOpening unsettled()
{
    RequestFileOpening outcome;
    outcome.unsettled = true;
    return outcome;
}

// Reads size bytes from the start of fd; the number read, or -1 with errno. Fewer at the end of the
// file: it was cut meanwhile.
ssize_t readAll(int fd, char* into, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Reads the opened file, whose status was opened, and hands it out as a stream over what was read.
// The office may write the file in place at any moment: what was read counts only when the file did
// not change across the read, its change time included (see FileIdentity).
RequestFileOpening readOpened(int fd, const struct stat& opened)
{
    RequestFileOpening outcome;
    const auto size = static_cast<size_t>(opened.st_size);
    outcome.bytes.resize(size + 1); // never empty: the stream needs a buffer even for an empty request
    const ssize_t got = readAll(fd, outcome.bytes.data(), size);
    if (got < 0) return failed(errno);
    struct stat after {};
    if (::fstat(fd, &after) != 0) return failed(errno);
    if (static_cast<size_t>(got) != size || !FileIdentity::of(opened).is(after)) return unsettled();

    outcome.file.reset(::fmemopen(outcome.bytes.data(), size, "rb"));
    if (!outcome.file) return failed(errno);
    outcome.size = opened.st_size;
    outcome.mode = opened.st_mode & 07777;
    outcome.judged = FileIdentity::of(opened);
    return outcome;
}

} // namespace

// A directory is refused like any request that is no regular file, and set aside like one only when
// it is empty: the daemon never removes what an office put in a directory, so one set aside with
// entries would stay in the way of every later request of its suffix. Its status comes from the
// descriptor whose entries are listed.
RequestFileOpening judgeDirectoryRequest(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) return failed(errno);
    struct stat opened {};
    if (fd < 0) {
        if (::lstat(path.c_str(), &opened) != 0) return failed(errno);
        RequestFileOpening outcome = refused("it is a directory whose entries cannot be read", opened);
        outcome.keptInPlace = true;
        return outcome;
    }
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    if (::fstat(fd, &opened) != 0) return failed(errno);
    bool holdsEntries = false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            holdsEntries = true;
            break;
        }
    }
    RequestFileOpening outcome = refused(holdsEntries ? "it is a directory that is not empty" : "it is a directory",
                                         opened);
    outcome.keptInPlace = holdsEntries;
    return outcome;
}

RequestFileOpening openRequestFile(const std::string& path, off_t maxBytes, const FileIdentity& found)
{
    // The name's own type first, so that nothing but a regular file is read at all.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return failed(errno);
    if (S_ISDIR(named.st_mode)) return judgeDirectoryRequest(path);
    std::string why = nonRegularFileText(named.st_mode);
    if (!why.empty()) return refused(why, named);

    // The name may have been replaced since: the descriptor's own status decides. A symbolic link put
    // there since fails the open (ELOOP), and the next try judges it by its own status.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const DescriptorCloser closer(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return failed(errno);
    why = nonRegularFileText(opened.st_mode);
    if (why.empty()) why = linkRefusal(opened.st_nlink);
    if (why.empty() && opened.st_size > maxBytes)
        why = "it holds " + std::to_string(static_cast<long long>(opened.st_size)) + " bytes, more than the " +
              std::to_string(static_cast<long long>(maxBytes)) + " allowed";
    if (!why.empty()) return refused(why, opened);
    // Only the file the scan judged complete is read, and only as it was then.
    if (found.known && !found.is(opened)) return unsettled();
    return readOpened(fd, opened);
}
