// relay/fileio/atomicfile.cpp -- temp file, write, sync, rename.
#include "relay/fileio/atomicfile.h"

#include "relay/fileio/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Fills the temp file and closes it; the descriptor is closed whatever happens.
int fillAndClose(int fd, const std::string& data, mode_t mode)
{
    int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (rc == 0) rc = writeAll(fd, data);
    if (rc == 0 && ::fsync(fd) != 0) rc = errno;
    if (::close(fd) != 0 && rc == 0) rc = errno;
    return rc;
}

// Writes data into a fresh temp beside path and hands its name to publish, which gives it its final
// name (0, or an errno). A crash before that leaves "<path>.XXXXXX" behind and path untouched; after
// it, path is complete. Nobody reads the leftover temps; they only take space.
template <class Publish>
int writeThroughTemp(const std::string& path, const std::string& data, mode_t mode, Publish publish)
{
    std::vector<char> temp(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix); // with its terminating NUL
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);       // O_EXCL, mode 0600
    if (fd < 0) return errno;

    int rc = fillAndClose(fd, data, mode);
    if (rc == 0) rc = publish(temp.data());
    if (rc != 0) {
        ::unlink(temp.data());
        return rc;
    }
    return syncDirectory(directoryOf(path));
}

} // namespace

int writeFileAtomically(const std::string& path, const std::string& data, mode_t mode)
{
    return writeThroughTemp(path, data, mode,
                            [&path](const char* temp) { return ::rename(temp, path.c_str()) == 0 ? 0 : errno; });
}

// The temp's second name goes at once: only path keeps the file.
int writeNewFileAtomically(const std::string& path, const std::string& data, mode_t mode)
{
    return writeThroughTemp(path, data, mode, [&path](const char* temp) {
        const int rc = ::link(temp, path.c_str()) == 0 ? 0 : errno;
        ::unlink(temp);
        return rc;
    });
}
