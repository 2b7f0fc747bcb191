// relay/routes/routes.h -- CRoutes: chooses a destination's address and port from a route file,
// by priority, with a rotating tie-break between routes of equal priority.
#pragma once

#include "relay/config/config.h"
#include "relay/logger/logger.h"

#include <string>

// The route chooser of one server session. The session owns it and replaces it whenever it is
// configured again; it is used only by the thread that holds the session, so it has no lock.
//
// Route file: one route per line, "<destination> <address> <port> <priority>" separated by white
// space; blank lines and lines starting with '#' or ';' are comments. A smaller priority is
// preferred. The file is read anew on every call, so edits take effect at the next connection.
class CRoutes {
public:
    // The logger is borrowed and may be null; cfg is borrowed and not read. routeFile is the path as
    // the session resolved it.
    CRoutes(int sessionId, CLogger* log, CConfig* cfg, std::string destinationId, std::string routeFile);

    // Chooses a route for a connection attempt (the attempt does not change the choice). Returns 0
    // with getAddress() empty when the file names no route for the destination, 0 with a route,
    // 6018 when some line is malformed (the session must then not use the route), or the system
    // error number when the file cannot be opened or read.
    unsigned long calculateRoute(int attempt);
    // The choice itself, as above.
    unsigned long calculateRouteFile(int attempt);

    // The chosen route; the address is empty when the last call chose none.
    std::string getAddress() const { return m_address; }
    int getPort() const { return m_port; }

private:
    enum class LineKind { Comment, Route, Malformed };
    struct Route {
        std::string destination;
        std::string address;
        int port = 0;
        int priority = 0;
    };

    static LineKind parseLine(const char* raw, Route& route);
    bool prefers(const Route& route) const;
    void take(const Route& route);
    void writeLog(logLevel level, const std::string& text) const;

    CLogger* m_log;
    CConfig* m_cfg;
    std::string m_routeFile;
    int m_sessionId;
    std::string m_destinationId;
    std::string m_address;
    int m_port = 0;
    int m_priority = 0;
    // One less than the routes taken by this chooser so far, over all calls; never reset. It drives
    // the tie-break, so a session spreads its connections over routes of equal priority. 64 bits so
    // that a daemon running for years never overflows it.
    long long m_counter = -1;
};
