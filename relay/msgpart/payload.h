// relay/msgpart/payload.h -- CPayload: the base of a message body (the CDAnet payload derives it).
#pragma once

#include "relay/msgpart/msgpart.h"

#include <string>

// A custom check of one field value, supplied by an embedding application: context is the field's
// definition as an untyped pointer. Below 0 rejects the value, above 0 accepts it without the
// built-in checks, 0 leaves the decision to them.
typedef int (*CPayloadFieldValidator)(const void* context, const std::string& value);

// A message body. Owned by its session; an envelope only borrows it.
class CPayload : public CMsgPart {
public:
    CPayload(int sessionId, CLogger* log, CConfig* cfg, const char* name);
    ~CPayload() override;

    // Hands validator (may be null) to the fields the payload creates later. The base ignores it.
    virtual void setCustomFieldValidator(CPayloadFieldValidator validator);
};
