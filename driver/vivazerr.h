// driver/vivazerr.h -- the driver's own error codes and texts (looked up before the relay's) and the
// status an office receives for the outcome of a web-service call.
#pragma once

#include "relay/relayerr/relayerr.h"

#include <string>

class CSession;

// Codes the driver adds to the relay's (relay/relayerr/relayerr.h), unsigned long, 0 success:
//   1000-1055  driver codes; texts in VivazErrorMsgs
//   7000-7599  7000 + a gSOAP error number (below 200 or above 505) or an HTTP status (200-505)
//              met by a web-service call or the REST listener; texts in VivazGsoapMsgs
// Every other code keeps the relay's meaning and text.

// The driver codes the system itself produces; the other rows of VivazErrorMsgs have texts only.
enum VivazError : unsigned long {
    VIVAZ_GENERAL_ERROR = 1001,      // any failure of a session; the office gets status 1001
    VIVAZ_TIMEOUT = 1002,            // socket read or write time-out
    VIVAZ_ENCRYPT_KEY_ERROR = 1013,  // a key or certificate could not be loaded
    VIVAZ_NO_ANSWER = 1026,          // the insurer could not be reached
    VIVAZ_READ_INPUT_ERROR = 1033,   // a request could not be read
    VIVAZ_REQUEST_INVALID = 1034,    // a request that cannot be submitted
    VIVAZ_SERVER_TIMEOUT = 1042,     // no answer within the receive time-out
    VIVAZ_INVALID_CHARACTERS = 1043, // an empty or non-SOAP answer
    VIVAZ_SERVER_DISCONNECT = 1045,  // TLS failure, or the insurer hung up
    VIVAZ_INVALID_URL_PATH = 1055,   // a REST request for an unknown path
    VIVAZ_SOAP_ERROR_BASE = 7000,    // base of 7000 + a gSOAP error number or an HTTP status
};

// gSOAP error numbers the status mapping tells apart: the numbers of gSOAP's own SOAP_* codes, so
// this header needs no gSOAP header. 98 and 99 are the driver's, set by the SOAP session when a
// connection ends without a complete answer.
enum VivazSoapError : long {
    VIVAZ_SOAP_NO_DATA = 14,         // empty HTTP body
    VIVAZ_SOAP_TCP_ERROR = 28,       // the connection could not be made
    VIVAZ_SOAP_SSL_ERROR = 30,       // TLS failure
    VIVAZ_SOAP_VERSIONMISMATCH = 39, // no SOAP message (or not SOAP 1.1/1.2)
    VIVAZ_SOAP_READ_TIMEOUT = 98,    // the connection ended at or after the receive deadline
    VIVAZ_SOAP_DISCONNECT = 99,      // the connection ended before the receive deadline
};

// The driver codes' texts and the web-service texts (rows of gSOAP numbers and HTTP statuses, by
// the bare number). Rows are formats whose "%s" would take the error's argument; no row has one
// today. Each table ends with a row of code 0 and is searched from its first row.
extern const RelayErrorMsg VivazErrorMsgs[];
extern const RelayErrorMsg VivazGsoapMsgs[];

// The text of code, starting with "Error (%ld): " when withPrefix is non-zero. Code 0 and a
// 1000-1055 code without a row give the empty text (no prefix); a 7000-7599 code without a row
// gives "Unknown SOAP error"; any other code is the relay's GetRelayErrorMsg. No state: any
// thread may call it.
std::string GetVivazErrorMsg(unsigned long code, const std::string& argument, int withPrefix);

// The driver code the SOAP session keeps for the outcome code of a web-service call (7000 + the
// call's gSOAP error number or HTTP status): 0 for success, 1043, 1026, 1045 or 1042 for the
// outcomes named above, 1001 for everything else, HTTP error statuses and SOAP faults included.
unsigned long errorNumberToStatus(unsigned long code);

// What a driver session does with an error code before its framework base records it: a socket
// read or write time-out becomes VIVAZ_TIMEOUT, and a non-zero code is written to the session's log
// as a trace line "<who>::setError(<code>, <argument>)" and then its text, at warning level for a
// relay warning and error level otherwise. Returns the code the session reports; a warning is
// reported but not recorded.
unsigned long reportSessionError(CSession& session, const char* who, unsigned long code, const std::string& argument);
