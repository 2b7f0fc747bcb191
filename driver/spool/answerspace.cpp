// driver/spool/answerspace.cpp -- the room a temporary answer reserves.
#include "driver/spool/answerspace.h"

#include <fcntl.h>

namespace {

// The length field's 5 digits allow at most 99999.
const off_t kLargestCdanetMessage = 99999;
const off_t kLargestHeaderWithoutSuffix = 6 + 4 + 3;

} // namespace

off_t largestAnswer(const std::string& suffix)
{
    // With suffix "ABC": 99999 + 13 + 3 = 100015 bytes.
    return kLargestCdanetMessage + kLargestHeaderWithoutSuffix + static_cast<off_t>(suffix.size());
}

int reserveAnswerSpace(int fd, const std::string& suffix)
{
    // posix_fallocate returns the error number instead of setting errno.
    return ::posix_fallocate(fd, 0, largestAnswer(suffix));
}
