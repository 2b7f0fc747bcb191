// driver/soapsession/soapfault.cpp -- splitting a gSOAP context's fault.
#include "driver/soapsession/soapfault.h"

#include "driver/soap/binding.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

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

// The digits at the start of text, as a number that fits an int; nothing when there are none or
// they do not fit. Moves text past them.
std::optional<int> leadingNumber(std::string_view& text)
{
    int number = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
    if (error != std::errc() || number < 0) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(stop - text.data()));
    return number;
}

// The status of an HTTP status line at the start of a fault message ("HTTP/1.1 500 Internal Server
// Error"); nothing when the message starts otherwise. Insurer text: a number that does not fit is
// no status.
std::optional<int> httpStatusOf(std::string_view message)
{
    const std::string_view prefix = "HTTP/";
    if (message.substr(0, prefix.size()) != prefix) return std::nullopt;
    message.remove_prefix(prefix.size());
    if (!leadingNumber(message) || message.empty() || message.front() != '.') return std::nullopt;
    message.remove_prefix(1);
    if (!leadingNumber(message) || message.empty() || message.front() != ' ') return std::nullopt;
    while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
    return leadingNumber(message);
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
        if (const std::optional<int> status = httpStatusOf(parts.message)) parts.code = std::to_string(*status);
    }
    return true;
}
