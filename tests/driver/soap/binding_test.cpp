// tests/driver/soap/binding_test.cpp -- the generated web-service binding against the fake insurer on
// loopback: what goes on the wire (action, namespace, element order, UTF-8 text), what comes back
// (answers, missing elements, faults), over plain HTTP and TLS, with and without WS-Addressing.
#include "driver/soap/binding.h"
#include "driver/codepage.h"

#include "support/test_certs.h"
#include "support/test_insurer.h"

#include <openssl/pem.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using soaptest::ReceivedRequest;
using soaptest::ScriptedReply;
using soaptest::TestInsurer;

// The SOAPAction of every call; the WS-Addressing test also expects it as the wsa Action.
const char* const kAction = "urn:rara:v1:RARAService";

// The certificates of all tests, made once (key generation is slow, far more under sanitizers).
struct Pki {
    // Directory holding every key and certificate; since pki() keeps the Pki in a static, the
    // files stay until the process ends.
    testcerts::TempDir dir;
    testcerts::TestCA ca{"Insurer Test CA"};
    std::string caFile;
    testcerts::IssuedFiles insurer; // 127.0.0.1 and localhost
    testcerts::IssuedFiles office;  // a client certificate of the same CA
    std::string officeKeyAndCert;   // key and certificate in one PEM, as gSOAP's client wants it

    // Writes the CA file, issues the insurer certificate from a default request and the office
    // certificate with common name "office", then joins the office key and certificate into one
    // PEM.
    Pki()
    {
        caFile = ca.writeCaFile(dir.path(), "ca");
        insurer = ca.issue(dir.path(), "insurer", testcerts::CertRequest{});
        testcerts::CertRequest officeRequest;
        officeRequest.commonName = "office";
        office = ca.issue(dir.path(), "office", officeRequest);
        officeKeyAndCert = dir.file("office.pem");
        // The stream closes when the constructor ends, so the combined file is complete before any
        // test reads it.
        std::ofstream out(officeKeyAndCert);
        out << readFile(office.keyFile) << readFile(office.certFile);
    }

    static std::string readFile(const std::string& name)
    {
        std::ifstream in(name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

Pki& pki()
{
    // A function-local static is built once, on first use, so tests that never touch certificates
    // never generate keys.
    static Pki instance;
    return instance;
}

// A client context set up the way the SOAP session sets up its own: UTF-8 strings, canonical XML,
// the service's namespace table.
class Client {
public:
    // With SOAP_C_UTFSTRING, char* strings are taken as UTF-8, so the converted code page 850 text
    // travels as it is.
    Client() : m_soap(soap_new1(SOAP_C_UTFSTRING | SOAP_XML_CANONICAL))
    {
        soap_set_namespaces(m_soap, namespaces);
        // MSG_NOSIGNAL makes a write to a socket the peer has closed fail with an error instead of
        // raising SIGPIPE, so a refused TLS client fails the call rather than the process.
        m_soap->socket_flags = MSG_NOSIGNAL;
        // Five-second connect, receive and send limits make a stalled insurer fail the test
        // instead of hanging it.
        m_soap->connect_timeout = 5;
        m_soap->recv_timeout = 5;
        m_soap->send_timeout = 5;
    }
    ~Client()
    {
        // soap_destroy frees the managed objects, including m_response, soap_end frees the
        // remaining temporary data, and soap_free frees the context itself, in that order.
        soap_destroy(m_soap);
        soap_end(m_soap);
        soap_free(m_soap);
    }
    // The Client owns its context, so copying is forbidden to avoid freeing it twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    struct soap* soap() const { return m_soap; }

    // Trusts the test CA; keyAndCert (one PEM) is the client certificate, none when empty.
    int useTls(const std::string& keyAndCert = "")
    {
        // SOAP_SSL_DEFAULT checks the server's certificate against the test CA file. The keyfile
        // argument is null when no client certificate is given, and the password is null because
        // the PEM is unencrypted.
        return soap_ssl_client_context(m_soap, SOAP_SSL_DEFAULT, keyAndCert.empty() ? nullptr : keyAndCert.c_str(),
                                       nullptr, pki().caFile.c_str(), nullptr, nullptr);
    }

    // One exchange; format or value null sends the element without content.
    int call(const std::string& endpoint, const char* format, const char* value)
    {
        // Both objects live in the context (-1 asks for a single instance) and are freed by
        // soap_destroy. m_response is replaced on each call.
        zuv__RARATransaction* request = soap_new_zuv__RARATransaction(m_soap, -1);
        m_response = soap_new_zuv__RARATransaction(m_soap, -1);
        // A null pointer leaves the element without content;
        // MissingFormatIsWrittenAsAnEmptyElement checks the Format case.
        request->Format = format ? soap_strdup(m_soap, format) : nullptr;
        request->Value = value ? soap_strdup(m_soap, value) : nullptr;
        return soap_call___zuv__RARAService(m_soap, endpoint.c_str(), kAction, request, m_response);
    }

    // Valid only after a call, and only until soap_destroy runs or the next call replaces
    // m_response.
    const zuv__RARATransaction& response() const { return *m_response; }

private:
    struct soap* m_soap;
    zuv__RARATransaction* m_response = nullptr;
};

// Code page 850 bytes first..0xFF, without DEL.
std::string cp850Bytes(int first)
{
    // From 0x20 this gives 0x20 to 0x7E and 0x80 to 0xFF, which is 95 + 128 = 223 bytes; from 0x80
    // it gives 128 bytes.
    std::string cp850;
    for (int c = first; c <= 0xFF; ++c) {
        if (c != 0x7F) cp850 += static_cast<char>(c);
    }
    return cp850;
}

// The same in UTF-8, as the driver hands a code page 850 message to the binding.
std::string cp850AsUtf8(int first)
{
    return cp850ToUtf8(cp850Bytes(first));
}

// All printable characters of code page 850.
std::string cp850PrintableAsUtf8()
{
    return cp850AsUtf8(0x20);
}

// The SOAP body of a captured request (or answer), without the HTTP head and envelope.
std::string bodyOf(const std::string& wire)
{
    // Takes the first opening tag and the last closing tag; returns "" when either is missing or
    // they are out of order.
    const std::string open = "<SOAP-ENV:Body>";
    const size_t begin = wire.find(open);
    const size_t end = wire.rfind("</SOAP-ENV:Body>");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    return wire.substr(begin + open.size(), end - begin - open.size());
}

std::string faultOf(struct soap* soap)
{
    // Starts as an empty string; soap_sprint_fault writes at most 1024 bytes into it, so a long
    // fault is cut short.
    char text[1024] = "";
    soap_sprint_fault(soap, text, sizeof text);
    return text;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character past each hit, so overlapping hits count: "aa" occurs twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// --- one request and its answer, plain and TLS, over a table of texts --------------------------------

struct ExchangeCase {
    const char* name;
    bool tls;
    // Held as std::string so the table can hold texts computed at start-up.
    std::string format;
    std::string value;
};

const std::string kClaim = "123456CDA4010000"; // a short ASCII CDAnet-like text

// The markup case carries "<", "&", "]]>" and both kinds of quote, which must be escaped on the
// wire and still read back unchanged; the empty value checks a present but empty Value.
const ExchangeCase kExchangeCases[] = {
    {"plain_ascii", false, "CDANET4", kClaim},
    {"tls_ascii", true, "CDANET2", kClaim},
    {"plain_code_page_850", false, "CDANET4", cp850PrintableAsUtf8()},
    {"tls_code_page_850", true, "CDANET3", cp850PrintableAsUtf8()},
    {"xml_markup_in_text", false, "CDANET4", "<zuv:Value> & ]]> \"quoted\" 'single'"},
    {"empty_value", false, "CDANET4", ""},
};

std::ostream& operator<<(std::ostream& out, const ExchangeCase& c)
{
    return out << c.name;
}

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, InsurerSeesTheRequestAndClientGetsTheAnswer)
{
    const ExchangeCase& c = GetParam();
    soaptest::InsurerOptions options;
    if (c.tls) {
        options.certFile = pki().insurer.certFile;
        options.keyFile = pki().insurer.keyFile;
    }
    TestInsurer insurer(options);
    ASSERT_TRUE(insurer.start()) << insurer.error();
    // The reply echoes the value behind "answer:", so the client-side checks prove the reply was
    // read, not the request echoed back.
    insurer.pushReply(ScriptedReply::response(c.format, "answer:" + c.value));

    Client client;
    if (c.tls) {
        // The TLS context has to be set before the call; no client certificate is presented here.
        ASSERT_EQ(SOAP_OK, client.useTls());
    }
    ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), c.format.c_str(), c.value.c_str()));

    // The insurer records requests on its own, so the test waits for the first one before reading
    // received().
    ASSERT_TRUE(insurer.waitForRequests(1));
    const ReceivedRequest got = insurer.received().at(0);
    EXPECT_EQ(kAction, got.soapAction);
    EXPECT_EQ("/rara", got.path);
    EXPECT_NE(std::string::npos, got.wire.find("SOAPAction: \"urn:rara:v1:RARAService\""));
    EXPECT_NE(std::string::npos, got.wire.find("xmlns:zuv=\"urn:rara:v1\""));
    EXPECT_TRUE(got.hasFormat);
    EXPECT_EQ(c.format, got.format);
    EXPECT_TRUE(got.hasValue);
    EXPECT_EQ(c.value, got.value);

    // Document/literal: the Body holds just zuv:request with Format before Value, no wrapper.
    const std::string body = bodyOf(got.wire);
    // Position 0 means zuv:request opens the Body with no wrapper element; the missing
    // "RARAService" shows the operation name is not written.
    EXPECT_EQ(0u, body.find("<zuv:request")) << body;
    EXPECT_EQ(1u, count(body, "<zuv:request"));
    EXPECT_LT(body.find("<zuv:Format>"), body.find("<zuv:Value>"));
    EXPECT_EQ(std::string::npos, body.find("RARAService"));

    ASSERT_NE(nullptr, client.response().Format);
    ASSERT_NE(nullptr, client.response().Value);
    EXPECT_EQ(c.format, client.response().Format);
    EXPECT_EQ("answer:" + c.value, client.response().Value);
}

INSTANTIATE_TEST_SUITE_P(Binding, Exchange, ::testing::ValuesIn(kExchangeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Non-ASCII text travels as UTF-8 bytes, not as character references, and an answer echoing it
// converts back to the very code page 850 bytes it came from.
TEST(BindingWire, CodePage850TextTravelsAsUtf8Bytes)
{
    const std::string upperHalf = cp850AsUtf8(0x80);
    // Counting the bytes that are not UTF-8 continuation bytes (10xxxxxx) counts characters, so
    // 128 confirms each of the 128 bytes became one character.
    ASSERT_EQ(128, std::count_if(upperHalf.begin(), upperHalf.end(),
                                 [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    TestInsurer insurer;
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::response("CDANET4", upperHalf));
    Client client;
    ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), "CDANET4", upperHalf.c_str()));
    ASSERT_TRUE(insurer.waitForRequests(1));
    const std::string wire = insurer.received().at(0).wire;
    EXPECT_NE(std::string::npos, wire.find("<zuv:Value>" + upperHalf + "</zuv:Value>"));
    // No "&#" means no numeric character references, only raw UTF-8 bytes.
    EXPECT_EQ(std::string::npos, wire.find("&#"));
    ASSERT_NE(nullptr, client.response().Value);
    // Converting the echoed answer back must give exactly the 128 bytes the text started from.
    EXPECT_EQ(cp850Bytes(0x80), utf8ToCp850(client.response().Value));
}

TEST(BindingWire, MissingFormatIsWrittenAsAnEmptyElement)
{
    TestInsurer insurer;
    ASSERT_TRUE(insurer.start()) << insurer.error();
    Client client;
    ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), nullptr, "x"));
    ASSERT_TRUE(insurer.waitForRequests(1));
    const ReceivedRequest got = insurer.received().at(0);
    const std::string body = bodyOf(got.wire);
    // An element without content may be written in its short or long form; either is accepted.
    EXPECT_TRUE(body.find("<zuv:Format/>") != std::string::npos ||
                body.find("<zuv:Format></zuv:Format>") != std::string::npos)
        << body;
    EXPECT_EQ("", got.format);
    EXPECT_EQ("x", got.value);
}

// --- answers the generated reader must take as they come -------------------------------------------

const char* const kAnswerWithoutValue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\">"
    "<SOAP-ENV:Body><zuv:response><zuv:Format>CDANET4</zuv:Format></zuv:response></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// A response without a Value element still succeeds; the member is simply left null.
TEST(BindingAnswer, ResponseWithoutValueSucceedsWithValueNone)
{
    TestInsurer insurer;
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::raw(kAnswerWithoutValue));
    Client client;
    ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str()));
    ASSERT_NE(nullptr, client.response().Format);
    EXPECT_STREQ("CDANET4", client.response().Format);
    EXPECT_EQ(nullptr, client.response().Value);
}

// An answer addressed with the 2004/08 WS-Addressing namespace is read as wsa5 headers.
const char* const kAnswerWithOldAddressing =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\""
    " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
    "<SOAP-ENV:Header><wsa:RelatesTo>req-17</wsa:RelatesTo>"
    "<wsa:Action>urn:rara:v1:RARAServiceResponse</wsa:Action></SOAP-ENV:Header>"
    "<SOAP-ENV:Body><zuv:response><zuv:Format>CDANET4</zuv:Format><zuv:Value>ok</zuv:Value></zuv:response>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The header fields are reached through the wsa5__ members even though the answer uses the 2004/08
// namespace.
TEST(BindingAnswer, OlderAddressingNamespaceIsAccepted)
{
    TestInsurer insurer;
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::raw(kAnswerWithOldAddressing));
    Client client;
    ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str()));
    EXPECT_STREQ("ok", client.response().Value);
    ASSERT_NE(nullptr, client.soap()->header);
    ASSERT_NE(nullptr, client.soap()->header->wsa5__RelatesTo);
    EXPECT_STREQ("req-17", client.soap()->header->wsa5__RelatesTo->__item);
    EXPECT_STREQ("urn:rara:v1:RARAServiceResponse", client.soap()->header->wsa5__Action);
}

// --- faults -------------------------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    const char* code;
    int error; // what the call returns
    const char* detail;
};

// SOAP-ENV:Server gives SOAP_SVR_FAULT and SOAP-ENV:Client gives SOAP_CLI_FAULT; any other code
// gives SOAP_FAULT. The last case carries no detail.
const FaultCase kFaultCases[] = {
    {"server", "SOAP-ENV:Server", SOAP_SVR_FAULT, "<reason>busy</reason>"},
    {"client", "SOAP-ENV:Client", SOAP_CLI_FAULT, "bad request"},
    {"other_code", "zuv:Refused", SOAP_FAULT, ""},
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c)
{
    return out << c.name;
}

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, ReachesTheClientWithCodeStringAndDetail)
{
    const FaultCase& c = GetParam();
    TestInsurer insurer;
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::fault(c.code, "claim refused", c.detail));

    Client client;
    EXPECT_EQ(c.error, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str()));
    EXPECT_EQ(c.error, client.soap()->error);
    const char** code = soap_faultcode(client.soap());
    ASSERT_TRUE(code && *code);
    EXPECT_STREQ(c.code, *code);
    const char** string = soap_faultstring(client.soap());
    ASSERT_TRUE(string && *string);
    EXPECT_STREQ("claim refused", *string);
    const char** detail = soap_faultdetail(client.soap());
    // An empty expected detail means the fault must have none: either no slot or a null string.
    if (*c.detail) {
        ASSERT_TRUE(detail && *detail);
        EXPECT_NE(std::string::npos, std::string(*detail).find(c.detail)) << *detail;
    } else {
        EXPECT_TRUE(!detail || !*detail);
    }
}

INSTANTIATE_TEST_SUITE_P(Binding, Fault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Scripted replies are taken in order; the last one keeps answering.
TEST(BindingFault, FaultThenAnswerOnTheNextCall)
{
    TestInsurer insurer;
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::fault("SOAP-ENV:Server", "try again"));
    insurer.pushReply(ScriptedReply::response("CDANET4", "ok"));
    Client client;
    EXPECT_EQ(SOAP_SVR_FAULT, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str()));
    // Frees the fault and the earlier objects before the context is reused; response() is then
    // read only after a new call has set m_response again.
    soap_destroy(client.soap());
    soap_end(client.soap());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str()));
        EXPECT_STREQ("ok", client.response().Value);
    }
    // One faulted call and two answered calls: three requests in all.
    EXPECT_EQ(3u, insurer.received().size());
}

// --- WS-Addressing -------------------------------------------------------------------------------------

TEST(BindingAddressing, PluginHeadersReachTheInsurerAndTheAnswerRelatesToTheRequest)
{
    soaptest::InsurerOptions options;
    options.wsAddressing = true;
    TestInsurer insurer(options);
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::response("CDANET4", "ok"));

    Client client;
    ASSERT_EQ(SOAP_OK, soap_register_plugin(client.soap(), soap_wsa));
    // A fixed MessageID lets the answer's RelatesTo be compared exactly.
    const std::string id = "6f1c2a3e-0b7d-4c55-9a3e-2f4b8d9e1a07";
    // Sets MessageID, To and Action for the next call; From and ReplyTo follow, and FaultTo is
    // never set, so the insurer sees it empty.
    ASSERT_EQ(SOAP_OK, soap_wsa_request(client.soap(), id.c_str(), insurer.endpoint().c_str(), kAction));
    ASSERT_EQ(SOAP_OK, soap_wsa_add_From(client.soap(), "urn:office:1"));
    ASSERT_EQ(SOAP_OK, soap_wsa_add_ReplyTo(client.soap(), soap_wsa_anonymousURI));
    ASSERT_EQ(SOAP_OK, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str()));
    EXPECT_STREQ("ok", client.response().Value);

    ASSERT_TRUE(insurer.waitForRequests(1));
    const ReceivedRequest got = insurer.received().at(0);
    EXPECT_EQ(id, got.wsaMessageId);
    EXPECT_EQ(insurer.endpoint(), got.wsaTo);
    EXPECT_EQ(kAction, got.wsaAction);
    EXPECT_EQ("urn:office:1", got.wsaFrom);
    EXPECT_EQ(soap_wsa_anonymousURI, got.wsaReplyTo);
    EXPECT_EQ("", got.wsaFaultTo);
    // The plug-in writes the 2005/08 namespace, unlike the 2004/08 answer read above.
    EXPECT_NE(std::string::npos, got.wire.find("http://www.w3.org/2005/08/addressing"));

    ASSERT_NE(nullptr, client.soap()->header);
    ASSERT_NE(nullptr, client.soap()->header->wsa5__RelatesTo);
    EXPECT_EQ(id, client.soap()->header->wsa5__RelatesTo->__item);
}

// --- WS-Security: the plug-in linked into the bindings signs, and the insurer's hooks verify -----------

// Insurer hooks that demand a digest UsernameToken and a signed Body. The plug-in itself refuses an
// unsigned message on receipt (a wsse fault); a failed check of the hook is answered with a Client fault.
soaptest::InsurerHooks signatureChecks()
{
    soaptest::InsurerHooks hooks;
    hooks.onContext = [](struct soap* soap) {
        // The plug-in is registered on each context the insurer makes. cafile points into the
        // static Pki, so the pointer stays valid.
        soap_register_plugin(soap, soap_wsse);
        soap->cafile = pki().caFile.c_str(); // vouches for the client's X.509 token
    };
    // Before serving, the context is set to verify signatures automatically as the message is
    // read; SOAP_SMD_NONE and the null key leave the key to the message's own token.
    hooks.beforeServe = [](struct soap* soap) { return soap_wsse_verify_auto(soap, SOAP_SMD_NONE, nullptr, 0); };
    hooks.onRequest = [](struct soap* soap, const ReceivedRequest&) {
        const char* user = soap_wsse_get_Username(soap);
        // The digest token must name "office" and match the password "secret"; otherwise the reply
        // is a sender fault.
        if (!user || std::string(user) != "office" || soap_wsse_verify_Password(soap, "secret") != SOAP_OK)
            return soap_sender_fault(soap, "bad user token", nullptr);
        // soap_wsse_verify_element returns how many matching elements were verified as signed, so
        // 0 means the Body was not signed.
        if (soap_wsse_verify_element(soap, "http://schemas.xmlsoap.org/soap/envelope/", "Body") == 0)
            return soap_sender_fault(soap, "Body not signed", nullptr);
        // The request's Security header is deleted before answering, so the reply goes out without
        // it.
        soap_wsse_delete_Security(soap);
        return SOAP_OK;
    };
    return hooks;
}

struct SecurityCase {
    const char* name;
    bool sign;
    const char* password;
    int expected;
};

std::ostream& operator<<(std::ostream& out, const SecurityCase& c)
{
    return out << c.name;
}

// A signed body with the right password succeeds. A wrong password reaches the hook and gets a
// sender fault (SOAP_CLI_FAULT). An unsigned message is refused by the plug-in on receipt
// (SOAP_FAULT).
const SecurityCase kSecurityCases[] = {
    {"signed_body", true, "secret", SOAP_OK},
    {"signed_with_wrong_password", true, "guess", SOAP_CLI_FAULT},
    {"token_without_signature", false, "secret", SOAP_FAULT},
};

class Security : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(Security, InsurerVerifiesTokenAndSignature)
{
    const SecurityCase& c = GetParam();
    TestInsurer insurer(soaptest::InsurerOptions{}, signatureChecks());
    ASSERT_TRUE(insurer.start()) << insurer.error();
    insurer.pushReply(ScriptedReply::response("CDANET4", "ok"));

    // OpenSSL objects freed by their own free functions; a file that fails to open leaves a null
    // pointer, which the assertion below catches.
    std::unique_ptr<X509, decltype(&X509_free)> cert(nullptr, X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, EVP_PKEY_free);
    if (FILE* f = fopen(pki().office.certFile.c_str(), "r")) {
        cert.reset(PEM_read_X509(f, nullptr, nullptr, nullptr));
        fclose(f);
    }
    if (FILE* f = fopen(pki().office.keyFile.c_str(), "r")) {
        key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        fclose(f);
    }
    ASSERT_TRUE(cert && key);

    Client client;
    ASSERT_EQ(SOAP_OK, soap_register_plugin(client.soap(), soap_wsa));
    ASSERT_EQ(SOAP_OK, soap_register_plugin(client.soap(), soap_wsse));
    ASSERT_EQ(SOAP_OK, soap_wsse_add_UsernameTokenDigest(client.soap(), "User", "office", c.password));
    if (c.sign) {
        ASSERT_EQ(SOAP_OK, soap_wsse_add_BinarySecurityTokenX509(client.soap(), "X509Token", cert.get()));
        ASSERT_EQ(SOAP_OK, soap_wsse_add_KeyInfo_SecurityTokenReferenceX509(client.soap(), "#X509Token"));
        // Signs the Body with RSA-SHA1 using the office key, whose certificate is referenced as
        // "#X509Token".
        ASSERT_EQ(SOAP_OK, soap_wsse_sign_body(client.soap(), SOAP_SMD_SIGN_RSA_SHA1, key.get(), 0));
    }
    // On a mismatch the client's fault text is printed.
    EXPECT_EQ(c.expected, client.call(insurer.endpoint(), "CDANET4", kClaim.c_str())) << faultOf(client.soap());
    if (c.expected == SOAP_OK) {
        EXPECT_STREQ("ok", client.response().Value);
        ASSERT_EQ(1u, insurer.received().size());
        // The captured request must carry the XML signature.
        EXPECT_NE(std::string::npos, insurer.received().at(0).wire.find("ds:Signature"));
    }
}

INSTANTIATE_TEST_SUITE_P(Binding, Security, ::testing::ValuesIn(kSecurityCases),
                         [](const auto& i) { return std::string(i.param.name); });

// --- the insurer's client-certificate check --------------------------------------------------------------

struct ClientCertCase {
    const char* name;
    bool presentCertificate;
    bool accepted;
};

const ClientCertCase kClientCertCases[] = {
    {"with_certificate", true, true},
    {"without_certificate", false, false},
};

std::ostream& operator<<(std::ostream& out, const ClientCertCase& c)
{
    return out << c.name;
}

class ClientCertificate : public ::testing::TestWithParam<ClientCertCase> {};

TEST_P(ClientCertificate, InsurerAnswersOnlyAVouchedClient)
{
    const ClientCertCase& c = GetParam();
    soaptest::InsurerOptions options;
    options.certFile = pki().insurer.certFile;
    options.keyFile = pki().insurer.keyFile;
    // A client CA file makes the insurer demand a client certificate issued by the test CA.
    options.clientCaFile = pki().caFile;
    TestInsurer insurer(options);
    ASSERT_TRUE(insurer.start()) << insurer.error();

    Client client;
    // An empty string presents no client certificate, so the handshake is expected to fail.
    ASSERT_EQ(SOAP_OK, client.useTls(c.presentCertificate ? pki().officeKeyAndCert : ""));
    const int rc = client.call(insurer.endpoint(), "CDANET4", kClaim.c_str());
    if (c.accepted) {
        EXPECT_EQ(SOAP_OK, rc);
        EXPECT_EQ(1u, insurer.received().size());
    } else {
        EXPECT_NE(SOAP_OK, rc);
        // When the client is refused, no request may reach the insurer.
        EXPECT_TRUE(insurer.received().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Binding, ClientCertificate, ::testing::ValuesIn(kClientCertCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
