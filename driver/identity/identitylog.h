// driver/identity/identitylog.h -- where identity code writes its log lines: the session that needs
// the identity supplies the sink, which adds its session id.
#pragma once

#include "relay/logger/logger.h"

#include <functional>
#include <string>

namespace identity {

using LogSink = std::function<void(logLevel level, const std::string& text)>;

} // namespace identity
