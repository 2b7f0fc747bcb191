// driver/spool/requestfile.cpp -- openRequestFile: the checks a request file passes before it is read.
#include "driver/spool/requestfile.h"

#include "relay/fileio/fileutil.h"

#include <cerrno>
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
    return outcome;
}

RequestFileOpening failed(int error)
{
    RequestFileOpening outcome;
    outcome.error = error;
    return outcome;
}

} // namespace

RequestFileOpening openRequestFile(const std::string& path, off_t maxBytes)
{
    // The name's own type first, so that nothing but a regular file is opened at all.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return failed(errno);
    std::string why = nonRegularFileText(named.st_mode);
    if (!why.empty()) return refused(why, named);

    // The name may have been replaced since: the descriptor's own status decides. A symbolic link put
    // there since fails the open (ELOOP), and the next try judges it by its own status.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    why = nonRegularFileText(opened.st_mode);
    if (why.empty()) why = linkRefusal(opened.st_nlink);
    if (why.empty() && opened.st_size > maxBytes)
        why = "it holds " + std::to_string(static_cast<long long>(opened.st_size)) + " bytes, more than the " +
              std::to_string(static_cast<long long>(maxBytes)) + " allowed";
    if (!why.empty()) {
        ::close(fd);
        return refused(why, opened);
    }

    RequestFileOpening outcome;
    outcome.file.reset(::fdopen(fd, "rb"));
    if (!outcome.file) {
        outcome.error = errno;
        ::close(fd);
        return outcome;
    }
    outcome.size = opened.st_size;
    outcome.mode = opened.st_mode & 07777;
    outcome.judged = FileIdentity::of(opened);
    return outcome;
}
