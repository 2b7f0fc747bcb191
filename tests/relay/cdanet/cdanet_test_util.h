// Helpers of the CDAnet engine tests: the recorded errors as a short text, a pinned local date.
#pragma once

#include "relay/cdanet/zivanetmsg.h"
#include "support/cdanet_fixture.h"

#include <ctime>
#include <string>

namespace cdanet_test {

using cdanet_fixture::errorList;
using cdanet_fixture::localNoon;

} // namespace cdanet_test
