// driver/spool/requestmove.h -- moving a request aside: the file that was read, as it was read, goes to
// the handled name, whatever the request's name holds by then; and making room for it there first.
#pragma once

#include "driver/spool/fileidentity.h"

#include <string>

// What moveRequestAside found and did.
struct RequestMove {
    enum class Outcome {
        Moved,           // the file read, unchanged, now has the handled name
        Stuck,           // the file read, unchanged, keeps the request's name: the rename failed with error
        Gone,            // the request's name held no file
        Replaced,        // the name held another file, which keeps it (put back when it had been moved)
        Changed,         // the name held the file read, written since it was read; it keeps the name (put
                         // back when it had been moved)
        Stranded,        // another file was moved and could not be put back (error): it has the handled name
        StrandedChanged, // the file read, written since, was moved and could not be put back (error)
    };
    Outcome outcome = Outcome::Moved;
    int error = 0; // errno of the failed rename (Stuck) or of the failed put back (Stranded...)
};

// Renames request to handled when request holds the file read, as it was read; anything else under
// request stays there as a request of its own. An earlier file under the handled name is replaced.
RequestMove moveRequestAside(const std::string& request, const std::string& handled, const FileIdentity& read);

// True when name holds the file read, as it was read.
bool nameHolds(const std::string& name, const FileIdentity& read);

// What makeRoomAside found at the handled name.
struct HandledNameRoom {
    enum class Outcome {
        Free,    // the move aside can replace what is there: nothing, a file that is no directory (for
                 // a request that is none either), or what was removed: an empty directory, or for a
                 // directory request, a file that is no directory
        Blocked, // a directory that is not empty: the daemon never removes what it holds
        Failed,  // what is there could not be removed (error)
    };
    Outcome outcome = Outcome::Free;
    int error = 0;
};

// Makes sure that a request (a directory or not) can be moved to handled, before it is submitted or
// answered: rename() replaces a file that is no directory with another such file, and an empty
// directory with a directory, but nothing else.
HandledNameRoom makeRoomAside(const std::string& handled, bool requestIsDirectory);
