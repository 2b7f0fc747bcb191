// driver/identity/fileversion.h -- which version of a file a parsed object came from: the file's
// identity and size and modification time as stat reports them, compared before an object is reused.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One observation of a path. A file replaced on disk (renamed over, rewritten, touched) gives another
// version: its inode, size or modification time (to the nanosecond) differs. A missing file is a
// version too, so a file that appears is noticed.
struct CFileVersion {
    bool exists = false;
    int error = 0; // errno of the failed stat when !exists
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;

    // stat(path) now.
    static CFileVersion of(const std::string& path);

    bool operator==(const CFileVersion& other) const;
    bool operator!=(const CFileVersion& other) const { return !(*this == other); }
};

// The files one object was built from, each with the version it was read at.
class CFileSources {
public:
    // Records path as it is now; call before reading it, so a change during the read shows up later.
    void add(const std::string& path);
    // Whether every file is still at the recorded version (one stat per file).
    bool current() const;

private:
    std::vector<std::pair<std::string, CFileVersion>> m_files;
};
