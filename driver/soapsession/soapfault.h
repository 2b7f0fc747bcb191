// driver/soapsession/soapfault.h -- the parts of a gSOAP context's fault, as the SOAP session reports
// and judges them.
#pragma once

#include <string>

struct soap;

struct CSoapFaultParts {
    std::string faultClass; // "Server" when the fault code contains it, else "Client"
    std::string code;       // the fault code without its class prefix (or the HTTP status of the message)
    std::string message;    // the fault string
    std::string detail;     // the fault detail
};

// Splits the fault of context (may be null) into parts; when the context has no fault code yet,
// gSOAP fills code and string from its error first. false, with nothing written, when the context
// holds no error.
bool splitSoapFault(struct soap* context, CSoapFaultParts& parts);
