// driver/spool/fileidentity.h -- FileIdentity: a file by its device and inode, whatever names it has,
// and what it held by its size and modification time.
#pragma once

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

// Which file a request name held when the spool judged it, and as it was then. A name may be given
// to another file at any moment; the device and inode stay with the file. A file written in place
// keeps them, but not its size or modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool known = false; // false: no file was judged, and no file is this one

    static FileIdentity of(const struct stat& status)
    {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, true};
    }
    // True when status is of this file, whatever it holds now.
    bool isSameFile(const struct stat& status) const
    {
        return known && status.st_dev == device && status.st_ino == inode;
    }
    // True when status is of this file, unchanged: the same size and modification time.
    bool is(const struct stat& status) const
    {
        return isSameFile(status) && status.st_size == size && status.st_mtim.tv_sec == modified.tv_sec &&
               status.st_mtim.tv_nsec == modified.tv_nsec;
    }
};
