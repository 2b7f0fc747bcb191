// relay/fileio/fileutil.h -- small file helpers shared by the framework and the driver: owning FILE
// and DIR pointers, reading a whole file (or one of bounded size that nobody else controls), and making a
// rename durable.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/types.h>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); } // NOLINT(cert-err33-c): for files only read
};
// Owns an open stdio file; closes it (result unchecked: for files only read) when it dies.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// Owns an open directory stream (and the descriptor under it); closes it when it dies.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Closes a descriptor, open for reading, when its scope ends (the result of close is unchecked).
class DescriptorCloser {
public:
    explicit DescriptorCloser(int fd) : m_fd(fd) {}
    ~DescriptorCloser();
    DescriptorCloser(const DescriptorCloser&) = delete;
    DescriptorCloser& operator=(const DescriptorCloser&) = delete;

private:
    int m_fd;
};

// Reads the whole file at path, as bytes, into content. False when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& content);

// Why a file of type mode (a stat's st_mode) is not a regular file: "it is a directory", "it is a
// FIFO", "it is a device", "it is a socket", "it is a symbolic link" (lstat's answer), else "it is not
// a regular file". Empty for a regular file.
std::string nonRegularFileText(mode_t mode);

// Reads the regular file at path whole into content when it holds at most maxBytes. The file is
// opened without blocking and judged on the open descriptor, so a FIFO or a device never holds the
// caller, and reading stops as soon as more than maxBytes arrived (at most one 64 KiB read beyond),
// so a file that grows while it is read, or says it is smaller than it is (/proc files say 0), is
// refused as larger. Returns 0, or an error number with why the file was not read, for the
// operator: EISDIR ("is not a regular file: it is a directory"), EINVAL ("is not a regular file: it
// is a FIFO", "is larger than <maxBytes> bytes"), or the system's ("cannot be read: <its text>").
// content is empty after a failure.
int readBoundedFile(const std::string& path, size_t maxBytes, std::string& content, std::string& why);

// The directory part of path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

// Syncs the directory dir, so that a rename or a new name in it survives a crash. Returns 0, or
// the errno of the failing call.
int syncDirectory(const std::string& dir);
