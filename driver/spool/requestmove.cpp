// driver/spool/requestmove.cpp -- moveRequestAside: the rename, and the put back of a file that is not
// the request held; makeRoomAside: what gives way at the handled name.
#include "driver/spool/requestmove.h"

#include "relay/fileio/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Outcome = RequestMove::Outcome;

RequestMove outcome(Outcome what, int error = 0)
{
    RequestMove move;
    move.outcome = what;
    move.error = error;
    return move;
}

// True when fd reads exactly bytes, to its end.
bool readsExactly(int fd, std::string_view bytes)
{
    char chunk[4096];
    size_t matched = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return matched == bytes.size();
        const auto got = static_cast<size_t>(n);
        if (got > bytes.size() - matched || std::memcmp(chunk, bytes.data() + matched, got) != 0) return false;
        matched += got;
    }
}

// True when the regular file at path, which status describes, holds exactly bytes. The descriptor's
// own status must be status's file: a name given to another file meanwhile holds nothing of it. A
// file that cannot be opened or read holds nothing the daemon can vouch for.
bool holdsBytes(const std::string& path, const struct stat& status, std::string_view bytes)
{
    if (!S_ISREG(status.st_mode) || static_cast<size_t>(status.st_size) != bytes.size()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const DescriptorCloser closer(fd);
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 && opened.st_dev == status.st_dev && opened.st_ino == status.st_ino &&
           readsExactly(fd, bytes);
}

HandledNameRoom room(HandledNameRoom::Outcome what, int error = 0)
{
    HandledNameRoom found;
    found.outcome = what;
    found.error = error;
    return found;
}

// rename() does nothing when both names are links of one file (a request linked to its handled
// name), so the handled name is removed first: the request's own name must go. Only a name that the
// daemon gives is ever removed; a crash between the two steps leaves the request under its waiting
// name beside its guard, as before the move.
void unlinkHandledTwin(const std::string& request, const std::string& handled)
{
    struct stat from {};
    struct stat to {};
    if (::lstat(request.c_str(), &from) == 0 && ::lstat(handled.c_str(), &to) == 0 &&
        FileIdentity::of(from).isSameFile(to))
        ::unlink(handled.c_str());
}

} // namespace

// A request read is what it holds: an office can put back a file's size and modification time, and
// reuse a freed inode, so after the daemon's own rename (which moves the change time) only the bytes
// tell the request sent from another written over it. One refused unread was answered as failed for
// what it is, not for what it holds: the same file, of the same size and modification time.
bool HeldRequest::isHeldAt(const std::string& path, const struct stat& status) const
{
    if (read) return file.isSameFile(status) && holdsBytes(path, status, bytes);
    return file.looksUnchanged(status);
}

// The office may give the request's name to another file, or write the file in place, at any moment,
// so a check before the rename would leave a window. The name is renamed first, and what it moved is
// then compared with the request held (see HeldRequest::isHeldAt); another file, or the file read
// written since, is put back under the request's name, unless a further file has taken that name
// since (RENAME_NOREPLACE): that one is never replaced, and the caller says where the other lies.
// A write that lands between the rename and the comparison makes the file changed: it is put back and
// taken as a request of its own. One that lands after the comparison, through a descriptor the
// office opened before the move, goes to the handled file, which has no longer held the request's
// name since the rename: the office wrote to a request already set aside, and nothing submits it.
// A crash between the rename and the put back leaves the other (or changed) file under the handled
// name, beside the temporary answer that keeps the name from being submitted again; a crash after
// the put back leaves it waiting behind that temporary answer. Either way it is never submitted
// until someone removes the temporary answer.
RequestMove moveRequestAside(const std::string& request, const std::string& handled, const HeldRequest& held)
{
    unlinkHandledTwin(request, handled);
    if (::rename(request.c_str(), handled.c_str()) != 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(request.c_str(), &named) != 0) return outcome(Outcome::Gone);
        if (!held.file.isSameFile(named)) return outcome(Outcome::Replaced);
        return held.isHeldAt(request, named) ? outcome(Outcome::Stuck, error) : outcome(Outcome::Changed);
    }
    struct stat moved {};
    if (::lstat(handled.c_str(), &moved) != 0) return outcome(Outcome::Gone); // taken away at once
    if (held.isHeldAt(handled, moved)) return outcome(Outcome::Moved);
    const bool changed = held.file.isSameFile(moved);
    if (::renameat2(AT_FDCWD, handled.c_str(), AT_FDCWD, request.c_str(), RENAME_NOREPLACE) == 0)
        return outcome(changed ? Outcome::Changed : Outcome::Replaced);
    return outcome(changed ? Outcome::StrandedChanged : Outcome::Stranded, errno);
}

bool nameHolds(const std::string& name, const HeldRequest& held)
{
    struct stat named {};
    return ::lstat(name.c_str(), &named) == 0 && held.isHeldAt(name, named);
}

// What stands at the handled name is an earlier handled request (or refused one), or something put
// there by someone else. A move aside replaces an earlier file anyway, so removing a file that is
// no directory, for a directory request, loses nothing a move would not. An empty directory holds
// nothing to lose either, whoever made it. A directory with entries may hold an office's files: it
// is never removed, and the request is held back until someone moves it away. Whatever appears at
// the handled name after this check, while the claim is at the insurer, is met by the move itself:
// a request that cannot be moved keeps its temporary answer as the guard.
HandledNameRoom makeRoomAside(const std::string& handled, bool requestIsDirectory)
{
    struct stat there {};
    if (::lstat(handled.c_str(), &there) != 0) return room(HandledNameRoom::Outcome::Free); // the move says
    if (S_ISDIR(there.st_mode)) {
        if (::rmdir(handled.c_str()) == 0 || errno == ENOENT) return room(HandledNameRoom::Outcome::Free);
        if (errno == ENOTEMPTY || errno == EEXIST) return room(HandledNameRoom::Outcome::Blocked);
        return room(HandledNameRoom::Outcome::Failed, errno);
    }
    if (!requestIsDirectory) return room(HandledNameRoom::Outcome::Free);
    if (::unlink(handled.c_str()) == 0 || errno == ENOENT) return room(HandledNameRoom::Outcome::Free);
    return room(HandledNameRoom::Outcome::Failed, errno);
}
