// tests/support/small_file_system.h -- a file system a test can fill: writes under a directory fail
// for want of room until the test gives it back.
#pragma once

#include <string>
#include <sys/resource.h>

namespace smallfs {

// A small file system over a directory for the life of the object: a tmpfs of 64 KB mounted there
// when this process may mount, else a 64 KB limit on the size of every file the process writes
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write fails instead of ending the process).
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::string dir);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool made() const { return m_kind != Kind::None; }
    bool isTmpfs() const { return m_kind == Kind::Tmpfs; }
    // The error a write meets once the room is used up: ENOSPC on the tmpfs, EFBIG over the limit.
    int fullError() const;
    // Room again: the tmpfs grows to 4 MB, or the file size limit goes back to what it was.
    void grow();

private:
    enum class Kind { None, Tmpfs, FileSizeLimit };
    std::string m_dir;
    Kind m_kind = Kind::None;
    rlimit m_saved{};
    void (*m_savedXfsz)(int) = nullptr;
    bool m_xfszSaved = false;
};

} // namespace smallfs
