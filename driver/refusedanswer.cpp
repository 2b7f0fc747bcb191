// driver/refusedanswer.cpp -- the level-1 record of a refused answer.
#include "driver/refusedanswer.h"

#include "relay/logger/logger.h"
#include "relay/session/session.h"

void logRefusedAnswer(CSession& session, const std::string& sequence, const std::string& reasons,
                      std::istream& answer)
{
    session.writeLog(logCritical, "Answer to request " + sequence + " refused (" + reasons + "); it is not passed on",
                     nullptr);
    answer.clear(); // wherever an earlier read left its position
    answer.seekg(0);
    session.writeLog(logCritical, "Refused answer", &answer);
}
