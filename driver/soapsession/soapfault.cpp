// driver/soapsession/soapfault.cpp -- splitting a gSOAP context's fault.
#include "driver/soapsession/soapfault.h"

#include "driver/soap/binding.h"

#include <cstdio>
#include <cstring>

namespace {

std::string text(const char* s)
{
    return s != nullptr ? std::string(s) : std::string();
}

// The code after its class word, without leading '.', blank, ':' and '"'.
std::string shortCode(const std::string& faultCode, const std::string& faultClass)
{
    std::string code = faultCode;
    const size_t at = faultCode.find(faultClass);
    if (at != std::string::npos) code = faultCode.substr(at + faultClass.size());
    size_t skip = 0;
    while (skip < code.size() && std::strchr(". :\"", code[skip]) != nullptr) ++skip;
    return code.substr(skip);
}

} // namespace

bool splitSoapFault(struct soap* context, CSoapFaultParts& parts)
{
    if (context == nullptr || context->error == SOAP_OK) return false;
    const char** codeSlot = soap_faultcode(context);
    if (codeSlot == nullptr) return false;
    if (*codeSlot == nullptr) soap_set_fault(context);
    const std::string faultCode = text(*codeSlot);
    parts.faultClass = faultCode.find("Server") != std::string::npos ? "Server" : "Client";
    parts.code = shortCode(faultCode, parts.faultClass);

    const char** stringSlot = soap_faultstring(context);
    parts.message = stringSlot != nullptr ? text(*stringSlot) : std::string();
    parts.detail.clear();
    if (context->fault != nullptr) {
        const SOAP_ENV__Detail* d = context->version == 2 ? context->fault->SOAP_ENV__Detail : context->fault->detail;
        if (d != nullptr) parts.detail = text(d->__any);
    }
    if (parts.code.empty()) {
        int major = 0, minor = 0, number = 0;
        // NOLINTNEXTLINE(cert-err34-c): matches checked; only text
        if (std::sscanf(parts.message.c_str(), "HTTP/%d.%d %d ", &major, &minor, &number) == 3)
            parts.code = std::to_string(number);
    }
    return true;
}
