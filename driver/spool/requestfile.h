// driver/spool/requestfile.h -- opening a request file of a submission directory without trusting what the
// office put there: only a regular file with a single link and of bounded size is ever read.
#pragma once

#include "driver/spool/fileidentity.h"
#include "driver/spool/stdiofile.h"

#include <string>
#include <sys/types.h>

// The outcome of openRequestFile: exactly one of file, refusal and error is set.
struct RequestFileOpening {
    StdioFile file;      // open for binary reading
    off_t size = 0;      // the file's size when it was checked
    mode_t mode = 0;     // with file or refusal: the file's permission bits when it was checked
    FileIdentity judged; // with file or refusal: the file checked, the one to be moved aside
    std::string refusal; // why the file is never read: no regular file, more than one link, or too large
    int error = 0;       // errno of an open that failed; the file may be there on another try
};

// Opens path for reading without following a symbolic link, without blocking on a FIFO and without
// taking a terminal as controlling terminal, and reads its status from the open descriptor: only a
// regular file with one link (no other name) and of at most maxBytes is handed out, open on that
// descriptor. Anything else is refused without a byte being read (a FIFO, device, socket or directory
// is not even opened).
RequestFileOpening openRequestFile(const std::string& path, off_t maxBytes);
