// driver/spool/answerspace.h -- the room a temporary answer reserves before its claim goes out.
#pragma once

#include <string>
#include <sys/types.h>

// The largest answer to a request with this suffix: the envelope's header (a sequence of at most 6
// digits, a status of at most 4, the suffix and 3 commas) and the largest CDAnet message, whose
// length field has 5 digits.
off_t largestAnswer(const std::string& suffix);

// Reserves largestAnswer(suffix) bytes in the open file fd, so that writing the answer later cannot
// fail for want of room. 0, or the error number (ENOSPC on a full file system).
int reserveAnswerSpace(int fd, const std::string& suffix);
