// relay/msgpart/payload.cpp -- CPayload: a plain message body with the neutral hooks of CMsgPart.
#include "relay/msgpart/payload.h"

CPayload::CPayload(int sessionId, CLogger* log, CConfig* cfg, const char* name) : CMsgPart(sessionId, log, cfg, name) {}

CPayload::~CPayload() = default;

void CPayload::setCustomFieldValidator(CPayloadFieldValidator /*validator*/) {}
