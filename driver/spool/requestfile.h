// driver/spool/requestfile.h -- reading a request file of a submission directory without trusting what
// the office put there: only a regular file with a single link and of bounded size is ever read, and
// only as the scan found it complete.
#pragma once

#include "driver/spool/fileidentity.h"
#include "driver/spool/stdiofile.h"

#include <string>
#include <sys/types.h>
#include <vector>

// The outcome of openRequestFile: exactly one of file, refusal, unsettled and error is set.
struct RequestFileOpening {
    // With file: the request as read, and a stream for binary reading over it. The stream reads from
    // the vector's storage, which a move of the vector keeps: move both together, the stream last.
    std::vector<char> bytes;
    StdioFile file;
    off_t size = 0;           // with file: the number of bytes read
    mode_t mode = 0;          // with file or refusal: the file's permission bits when it was checked
    FileIdentity judged;      // with file or refusal: the file read, as it was read, or the thing refused
    std::string refusal;      // why the file is never read: no regular file, more than one link, or too large
    bool directory = false;   // with refusal: the thing refused is a directory
    bool keptInPlace = false; // with refusal: a directory that is not empty, or whose entries cannot be
                              // read; set aside, it would stand in the way of every later request of its
                              // suffix, and the daemon never removes what it holds
    bool unsettled = false;   // the file is not the one the scan found complete, or it changed since
                              // or while it was read: nothing of it counts, a later pass judges it again
    int error = 0;            // errno of an open or read that failed; the file may be there on another try
};

// Opens path for reading without following a symbolic link, without blocking on a FIFO and without
// taking a terminal as controlling terminal, and reads its status from the open descriptor: only a
// regular file with one link (no other name) and of at most maxBytes is read, and only when it is
// found, the file the scan judged complete, unchanged since (same device, inode, size, modification
// time and change time; a scan that could not look leaves found unknown, and the open judges alone).
// What was read counts only when the size, modification time and change time after the read are
// those before: the change time moves with every write, whatever the office does to the other two.
// Anything else is refused without a byte being read (a FIFO, device or socket is not even opened; a
// directory is opened only to see whether it holds entries).
RequestFileOpening openRequestFile(const std::string& path, off_t maxBytes, const FileIdentity& found);

// Judges the directory at path as a request, which is never read: refused, and kept in place when it
// holds entries (see keptInPlace). A name that no longer holds a directory gives an error, to be
// judged again.
RequestFileOpening judgeDirectoryRequest(const std::string& path);
