// driver/spool/requestmove.h -- moving a request aside: the request the daemon holds goes to the handled
// name, whatever the request's name holds by then; and making room for it there first.
#pragma once

#include "driver/spool/fileidentity.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

// The request as the daemon holds it when it is to be moved aside.
struct HeldRequest {
    FileIdentity file;      // the file read, as it was read, or the thing refused, as it was judged
    std::string_view bytes; // with read: what was read and sent
    bool read = false;      // false: refused without a byte read

    // True when status (of the file that path names) is this request: for one read, the same file
    // holding the very bytes read, whatever its stamps say; for one refused unread, the same file,
    // of the same size and modification time.
    bool isHeldAt(const std::string& path, const struct stat& status) const;
};

// What moveRequestAside found and did.
struct RequestMove {
    enum class Outcome {
        Moved,           // the request held now has the handled name
        Stuck,           // the request held keeps the request's name: the rename failed with error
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

// Renames request to handled when request holds the request held; anything else under request stays
// there as a request of its own. An earlier file under the handled name is replaced.
RequestMove moveRequestAside(const std::string& request, const std::string& handled, const HeldRequest& held);

// True when name holds the request held.
bool nameHolds(const std::string& name, const HeldRequest& held);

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
