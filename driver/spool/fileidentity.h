// driver/spool/fileidentity.h -- FileIdentity: a file by its device and inode, whatever names it has,
// and whether it changed by its size, modification time and change time.
#pragma once

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

// Which file a request name held when the spool judged it, and as it was then. A name may be given
// to another file at any moment; the device and inode stay with the file. A file written in place
// keeps them, and may even get back its size and modification time (cp -p, touch -r, an archive
// unpacked), but never its change time: every write, truncation, change of status and setting of
// the modification time moves the change time to the present, and nobody can set it back. A rename
// moves it too, so no stamp tells whether a file the daemon renamed itself still holds what it did.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool known = false; // false: no file was judged, and no file is this one

    static FileIdentity of(const struct stat& status)
    {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim, true};
    }
    // True when status is of this file, whatever it holds now.
    bool isSameFile(const struct stat& status) const
    {
        return known && status.st_dev == device && status.st_ino == inode;
    }
    // True when status is of this file with the same size and modification time: unchanged, as far as
    // the stamps an office can set back tell.
    bool looksUnchanged(const struct stat& status) const
    {
        return isSameFile(status) && status.st_size == size && sameTime(status.st_mtim, modified);
    }
    // True when status is of this file, unchanged since: its change time has not moved.
    bool is(const struct stat& status) const { return looksUnchanged(status) && sameTime(status.st_ctim, changed); }

private:
    static bool sameTime(const timespec& a, const timespec& b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
};
