// driver/spool/requestmove.cpp -- moveRequestAside: the rename, and the put back of a file that was
// not the one read.
#include "driver/spool/requestmove.h"

#include <cerrno>
#include <cstdio>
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

// rename() does nothing when both names are links of one file (a request linked to its handled
// name), so the handled name is removed first: the request's own name must go. Only a name that the
// daemon gives is ever removed; a crash between the two steps leaves the request under its waiting
// name beside its guard, as before the move.
void unlinkHandledTwin(const std::string& request, const std::string& handled)
{
    struct stat from {};
    struct stat to {};
    if (::lstat(request.c_str(), &from) == 0 && ::lstat(handled.c_str(), &to) == 0 && FileIdentity::of(from).is(to))
        ::unlink(handled.c_str());
}

} // namespace

// The office may give the request's name to another file at any moment, so a check before the rename
// would leave a window. The name is renamed first, and what it moved is then compared with the file
// read; another file is put back under the request's name, unless a further file has taken that name
// since (RENAME_NOREPLACE): that one is never replaced, and the caller says where the other lies. A
// crash between the rename and the put back leaves the other file under the handled name, beside the
// temporary answer that keeps the name from being submitted again; a crash after the put back leaves
// it waiting behind that temporary answer.
RequestMove moveRequestAside(const std::string& request, const std::string& handled, const FileIdentity& read)
{
    unlinkHandledTwin(request, handled);
    if (::rename(request.c_str(), handled.c_str()) != 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(request.c_str(), &named) != 0) return outcome(Outcome::Gone);
        return read.is(named) ? outcome(Outcome::Stuck, error) : outcome(Outcome::Replaced);
    }
    struct stat moved {};
    if (::lstat(handled.c_str(), &moved) != 0) return outcome(Outcome::Gone); // taken away at once
    if (read.is(moved)) return outcome(Outcome::Moved);
    if (::renameat2(AT_FDCWD, handled.c_str(), AT_FDCWD, request.c_str(), RENAME_NOREPLACE) == 0)
        return outcome(Outcome::Replaced);
    return outcome(Outcome::Stranded, errno);
}

bool nameHolds(const std::string& name, const FileIdentity& read)
{
    struct stat named {};
    return ::lstat(name.c_str(), &named) == 0 && read.is(named);
}
