// relay/string_utils/uuid.h -- random identifiers (SOAP message ids).
#pragma once

#include <string>

// A new version-4 (random) UUID in its 36-character text form, lower-case hex digits
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"). Drawn from OpenSSL's generator; "" in the unlikely
// case that generator fails, so no id is ever repeated.
std::string generateUUID();
