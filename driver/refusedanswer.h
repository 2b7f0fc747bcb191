// driver/refusedanswer.h -- the level-1 record of an insurer's answer that is not passed on.
#pragma once

#include <istream>
#include <string>

class CSession;

// Writes at level 1 (whatever else the log keeps) that the answer to request sequence is refused for
// reasons and not passed on, then answer whole, from its start: nothing the insurer sent is lost.
void logRefusedAnswer(CSession& session, const std::string& sequence, const std::string& reasons,
                      std::istream& answer);
