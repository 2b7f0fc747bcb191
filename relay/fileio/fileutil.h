// relay/fileio/fileutil.h -- small file helpers shared by the framework and the driver: an owning
// FILE pointer, reading a whole file, and making a rename durable.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); } // NOLINT(cert-err33-c): for files only read
};
// Owns an open stdio file; closes it (result unchecked: for files only read) when it dies.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole file at path, as bytes, into content. False when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& content);

// The directory part of path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

// Syncs the directory dir, so that a rename or a new name in it survives a crash. Returns 0, or
// the errno of the failing call.
int syncDirectory(const std::string& dir);
