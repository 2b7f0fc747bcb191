// relay/fileio/atomicfile.h -- writing a whole file so that no reader ever sees half of it: temp file,
// write, sync, rename.
#pragma once

#include <string>
#include <sys/types.h>

// Writes data as the file path, replacing any file, or link, of that name as a whole. The bytes go
// first into a new private temp file beside path (created exclusively, so no other writer and no
// planted link can be in its place), are synced, and the temp is then renamed onto path and the
// directory synced. A link at path is replaced, never followed. On failure the temp is removed and
// path is left as it was. Returns 0, or the errno of the failing call.
int writeFileAtomically(const std::string& path, const std::string& data, mode_t mode);

// The same for a file that must not exist yet: the filled temp is linked to path, never renamed
// over it, so that nothing already at path (a file, a link, anything) is replaced. EEXIST when
// path exists; the temp is removed whatever happens.
int writeNewFileAtomically(const std::string& path, const std::string& data, mode_t mode);
