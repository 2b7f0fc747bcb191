// tests/support/small_file_system.cpp -- the tmpfs, or the file size limit, that a test fills.
#include "support/small_file_system.h"

#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <utility>

namespace smallfs {

// Mounts a 64 KiB tmpfs on dir when that is allowed. Otherwise it lowers the process's file size
// limit to 64 KiB, with SIGXFSZ ignored so that an oversized write fails with EFBIG instead of
// killing the process. When both fail, m_kind keeps its default.
SmallFileSystem::SmallFileSystem(std::string dir) : m_dir(std::move(dir))
{
    if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=64k") == 0) {
        m_kind = Kind::Tmpfs;
    } else if (::getrlimit(RLIMIT_FSIZE, &m_saved) == 0) {
        m_savedXfsz = std::signal(SIGXFSZ, SIG_IGN);
        m_xfszSaved = m_savedXfsz != SIG_ERR;
        const rlimit small{64 * 1024, m_saved.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &small) == 0) m_kind = Kind::FileSizeLimit;
    }
}

SmallFileSystem::~SmallFileSystem()
{
    // The room is given back before the unmount, and the saved SIGXFSZ handler is restored only
    // when saving it worked.
    grow();
    if (m_kind == Kind::Tmpfs) ::umount2(m_dir.c_str(), MNT_DETACH);
    if (m_xfszSaved) std::signal(SIGXFSZ, m_savedXfsz);
}

int SmallFileSystem::fullError() const
{
    // The errno a write past the limit gives: a full tmpfs reports ENOSPC, and the size limit
    // reports EFBIG.
    return m_kind == Kind::Tmpfs ? ENOSPC : EFBIG;
}

void SmallFileSystem::grow()
{
    // Remounting enlarges the tmpfs in place and keeps its files; the limit case restores the
    // saved rlimit.
    if (m_kind == Kind::Tmpfs) ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT, "size=4m");
    if (m_kind == Kind::FileSizeLimit) ::setrlimit(RLIMIT_FSIZE, &m_saved);
}

} // namespace smallfs
