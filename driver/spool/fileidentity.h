// driver/spool/fileidentity.h -- FileIdentity: a file by its device and inode, whatever names it has.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Which file a request name held when the spool judged it. A name may be given to another file at
// any moment; the device and inode stay with the file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false; // false: no file was judged, and no file is this one

    static FileIdentity of(const struct stat& status) { return {status.st_dev, status.st_ino, true}; }
    // True when status is of this file.
    bool is(const struct stat& status) const { return known && status.st_dev == device && status.st_ino == inode; }
};
