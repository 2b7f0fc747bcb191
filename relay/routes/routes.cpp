// relay/routes/routes.cpp -- the route chooser: reading the route file and choosing a route.
#include "relay/routes/routes.h"

#include "relay/fileio/fileutil.h"
#include "relay/relayerr/relayerr.h"
#include "relay/string_utils/string_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <memory>
#include <sstream>
#include <utility>

namespace {

// One read of the file: at most 1023 characters; a longer line is read in pieces, each taken as a
// line of its own.
const int kLineBuffer = 1024;

// A whole piece as a decimal int; false on anything else, also on overflow.
bool readInt(const std::string& piece, int& value)
{
    if (piece.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(piece.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < INT_MIN || number > INT_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

CRoutes::CRoutes(int sessionId, CLogger* log, CConfig* cfg, std::string destinationId, std::string routeFile)
    : m_log(log),
      m_cfg(cfg),
      m_routeFile(std::move(routeFile)),
      m_sessionId(sessionId),
      m_destinationId(std::move(destinationId))
{
    (void)m_cfg; // borrowed for the session's sake; the file chooser reads no settings
}

unsigned long CRoutes::calculateRoute(int attempt)
{
    return calculateRouteFile(attempt);
}

unsigned long CRoutes::calculateRouteFile(int /*attempt*/)
{
    writeLog(logTrace, "CRoutes::calculateRouteFile()");
    m_address.clear();
    unsigned long result = 0;

    FilePtr file(std::fopen(m_routeFile.c_str(), "re"));
    if (!file) {
        result = errno != 0 ? static_cast<unsigned long>(errno) : static_cast<unsigned long>(EIO);
        writeLog(logError, "Error opening routing table " + m_routeFile);
        return result;
    }

    char line[kLineBuffer];
    int linesRead = 0;
    for (;;) {
        errno = 0;
        if (std::fgets(line, sizeof line, file.get()) == nullptr) break;
        ++linesRead;
        Route route;
        switch (parseLine(line, route)) {
        case LineKind::Comment:
            break;
        case LineKind::Malformed:
            result = RELAY_ROUTE_PARSE_FAILURE; // reading goes on; the caller must not use the route
            break;
        case LineKind::Route:
            if (strcmpi(route.destination.c_str(), m_destinationId.c_str()) == 0 && prefers(route)) take(route);
            break;
        }
    }

    if (std::ferror(file.get())) {
        result = errno != 0 ? static_cast<unsigned long>(errno) : static_cast<unsigned long>(EIO);
        if (linesRead > 0)
            writeLog(logError, stringfmt("Error reading line %d from routing table ", linesRead) + m_routeFile);
        else
            writeLog(logError, "Error reading routing table " + m_routeFile);
    }
    return result;
}

// Fields are split at white space and converted with bounds: a number that is not wholly decimal or
// does not fit an int, or a port outside 1-65535, makes the line malformed. Text after the fourth
// field is ignored.
CRoutes::LineKind CRoutes::parseLine(const char* raw, Route& route)
{
    const std::string text = alltrim(raw);
    if (text.empty() || text[0] == '#' || text[0] == ';') return LineKind::Comment;

    std::istringstream fields(text);
    std::string port;
    std::string priority;
    if (!(fields >> route.destination >> route.address >> port >> priority)) return LineKind::Malformed;
    route.destination = alltrim(route.destination);
    if (!readInt(port, route.port) || !readInt(priority, route.priority)) return LineKind::Malformed;
    if (route.port < 1 || route.port > 65535) return LineKind::Malformed;
    return LineKind::Route;
}

// The first route of this call is always taken; then a smaller priority wins, and an equal one
// wins when the count of takes (counter + 1) has just reached a multiple of the session id. So
// with session id 1 the first line of the best priority always wins, and with id n the choice
// moves on among equal routes as the chooser is used. An id of 0 (which the id range does not
// normally give) rotates like 1, so the remainder is always defined.
bool CRoutes::prefers(const Route& route) const
{
    if (m_address.empty() || route.priority < m_priority) return true;
    if (route.priority != m_priority) return false;
    const long long divisor = m_sessionId != 0 ? m_sessionId : 1;
    return (m_counter + 1) % divisor < m_counter % divisor;
}

void CRoutes::take(const Route& route)
{
    m_address = route.address;
    m_port = route.port;
    m_priority = route.priority;
    ++m_counter;
}

void CRoutes::writeLog(logLevel level, const std::string& text) const
{
    if (m_log != nullptr) m_log->write(level, text, nullptr, m_sessionId);
}
