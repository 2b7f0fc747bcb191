// driver/spool/requestmove.h -- moving a request aside: the file that was read goes to the handled
// name, whatever the request's name holds by then.
#pragma once

#include "driver/spool/fileidentity.h"

#include <string>

// What moveRequestAside found and did.
struct RequestMove {
    enum class Outcome {
        Moved,    // the file read now has the handled name
        Stuck,    // the file read keeps the request's name: the rename failed with error
        Gone,     // the request's name held no file
        Replaced, // the name held another file, which keeps it (put back when it had been moved)
        Stranded, // another file was moved and could not be put back (error): it has the handled name
    };
    Outcome outcome = Outcome::Moved;
    int error = 0; // errno of the failed rename (Stuck) or of the failed put back (Stranded)
};

// Renames request to handled when request holds the file read; anything else under request stays
// there as a request of its own. An earlier file under the handled name is replaced.
RequestMove moveRequestAside(const std::string& request, const std::string& handled, const FileIdentity& read);

// True when name holds the file read.
bool nameHolds(const std::string& name, const FileIdentity& read);
