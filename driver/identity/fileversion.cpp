// driver/identity/fileversion.cpp -- file versions by stat.
#include "driver/identity/fileversion.h"

#include <sys/stat.h>

#include <cerrno>

// Duplicate paths keep the version recorded first, since the later entry is skipped before another
// stat happens.
CFileVersion CFileVersion::of(const std::string& path)
{
    CFileVersion version;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        // An empty path is reported as ENOENT without calling stat; otherwise errno is read right
        // after the failed stat, before anything can overwrite it.
        version.error = path.empty() ? ENOENT : errno;
        return version;
    }
    version.exists = true;
    version.device = st.st_dev;
    version.inode = st.st_ino;
    version.size = st.st_size;
    // Seconds and nanoseconds become one count: 5 s and 7 ns give 5000000007.
    version.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return version;
}

bool CFileVersion::operator==(const CFileVersion& other) const
{
    if (exists != other.exists) return false;
    // Two missing observations are equal whatever their error codes, so a stat failing for a new
    // reason is no change.
    if (!exists) return true;
    return device == other.device && inode == other.inode && size == other.size && mtimeNs == other.mtimeNs;
}

void CFileSources::add(const std::string& path)
{
    for (const auto& file : m_files)
        if (file.first == path) return;
    m_files.emplace_back(path, CFileVersion::of(path));
}

bool CFileSources::current() const
{
    // The first path whose fresh stat differs ends the loop with false.
    for (const auto& [path, version] : m_files)
        if (CFileVersion::of(path) != version) return false;
    return true;
}
