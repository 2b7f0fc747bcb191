// tests/support/office_edit.h -- what an office may do to a request file that leaves its stamps as
// they were: a claim written over another of the same size, or a file removed and made again on the
// inode number it had, its modification time set back each time (as cp -p, rsync -t, touch -r or
// unpacking an archive do).
#pragma once

#include <string>
#include <sys/types.h>

namespace officeedit {

// Writes content into the file at path from byte offset on, without cutting it, and sets its
// modification time back to what it was. False (errno set) when any step failed.
bool rewriteKeepingTime(const std::string& path, const std::string& content, off_t offset = 0);

// Removes the file at path and makes it again, holding content, with the inode number and the
// modification time the removed file had. File systems that reuse inode numbers (ext4, for one)
// give the lowest free number of the directory's group: files are made beside it until the removed
// one's comes back, then removed. False when it never came back (another file took it, or the file
// system does not reuse numbers) or a step failed; the file at path then holds content all the same.
bool recreateKeepingInodeAndTime(const std::string& path, const std::string& content);

} // namespace officeedit
