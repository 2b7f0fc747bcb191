// tests/driver/soapsession/security_test.cpp -- WS-Security of the SOAP session as the test insurer
// sees it: UsernameToken and X.509 token variants, signature and encryption lists, signed answers,
// refusal to send unprotected, password masking in the traffic log, one signed request checked by
// xmlsec1, a NUL or ill-formed UTF-8 inserted after a signed answer's value, and answers encrypted for
// the provider (and a key the session cannot use).
#include "soap_session_env.h"
#include "support/fixture_dir.h"
#include "support/required_tool.h"

#include "driver/codepage.h"
#include "driver/vivazerr.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

namespace {

using soapenv::OfficeSession;
using soapenv::sharedLog;
using soaptest::ScriptedReply;

constexpr const char* kRequest = "v4/01_shortest.txt";

class Security : public soapenv::SoapSessionTest {
protected:
    void SetUp() override
    {
        SoapSessionTest::SetUp();
        cfg.setValue(soapenv::kSection, "WS-Security", "1");
        cfg.setValue(soapenv::kSection, "Username", "office");
        cfg.setValue(soapenv::kSection, "UserPassword", "secret");
        cfg.setValue(soapenv::kSection, "SignMessageBody", "1");
        cfg.setValue(soapenv::kSection, "MaxRetries", "0");
    }

    // One exchange with a secured insurer; the request as it saw it.
    soaptest::ReceivedRequest exchange(unsigned long expectedStatus = 0)
    {
        if (!insurer) startInsurer(securedInsurer());
        OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
        auto session = makeSession(office);
        EXPECT_EQ(submit(*session), expectedStatus);
        const auto got = insurer->received();
        return got.empty() ? soaptest::ReceivedRequest{} : got.back();
    }

    static bool has(const std::vector<std::string>& ids, const std::string& id)
    {
        for (const auto& i : ids)
            if (i == id) return true;
        return false;
    }
};

struct AuthenticationCase {
    const char* name;
    const char* authentication;
    const char* passwordType;
    bool x509Token;
};

void PrintTo(const AuthenticationCase& c, std::ostream* os)
{
    *os << c.name;
}

const AuthenticationCase kAuthentications[] = {
    {"text", "UsernameTokenText", "text", false},
    {"digest_and_x509_any_case", "usernametokendigest,BinarySecurityToken", "digest", true},
    {"text_wins_over_digest", "UsernameTokenText UsernameTokenDigest", "text", false},
    {"x509_only", "BinarySecurityToken", "", true},
    {"none", "", "", false},
};

class Authentication : public Security, public ::testing::WithParamInterface<AuthenticationCase> {};

TEST_P(Authentication, InsurerSeesTheTokens)
{
    const AuthenticationCase& c = GetParam();
    cfg.setValue(soapenv::kSection, "Authentication", c.authentication);
    // Without an X.509 token there is nothing to check a signature with: such requests go unsigned.
    if (!c.x509Token) {
        cfg.setValue(soapenv::kSection, "SignMessageBody", "0");
        soaptest::InsurerOptions options = securedInsurer();
        options.security.requireSignature = false;
        startInsurer(options);
    }
    const soaptest::ReceivedRequest got = exchange();
    EXPECT_TRUE(got.hasSecurity || std::string(c.authentication).empty());
    EXPECT_EQ(got.passwordType, c.passwordType);
    if (!std::string(c.passwordType).empty()) {
        EXPECT_EQ(got.username, "office");
        EXPECT_TRUE(got.passwordValid);
    }
    EXPECT_EQ(got.hasX509Token, c.x509Token);
    EXPECT_EQ(got.bodySigned, c.x509Token);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Authentication, ::testing::ValuesIn(kAuthentications),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Security, WrongPasswordIsSeenAsSuch)
{
    cfg.setValue(soapenv::kSection, "Authentication", "UsernameTokenDigest,BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "UserPassword", "wrong");
    const soaptest::ReceivedRequest got = exchange();
    EXPECT_EQ(got.passwordType, "digest");
    EXPECT_FALSE(got.passwordValid);
}

struct ListCase {
    const char* name;
    const char* signParts;
    const char* signBody;
    const char* encryptParts;
    const char* encryptBody;
    std::vector<const char*> signedIds;
    bool encrypted;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

const ListCase kLists[] = {
    {"body_signed", "", "1", "", "0", {"Body"}, false},
    {"parts_signed", "SOAP-ENV:Body,wsa5:To", "0", "", "0", {"SOAP-ENV-Body", "wsa5-To"}, false},
    {"body_once_in_both_lists", "SOAP-ENV:Body,wsa5:To", "0", "SOAP-ENV:Body", "0", {"SOAP-ENV-Body", "wsa5-To"}, true},
    {"whole_body_encrypted", "", "1", "", "1", {"Body"}, true},
};

class Lists : public Security, public ::testing::WithParamInterface<ListCase> {};

TEST_P(Lists, InsurerVerifiesAndDecrypts)
{
    const ListCase& c = GetParam();
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "SignMessageParts", c.signParts);
    cfg.setValue(soapenv::kSection, "SignMessageBody", c.signBody);
    cfg.setValue(soapenv::kSection, "EncryptMessageParts", c.encryptParts);
    cfg.setValue(soapenv::kSection, "EncryptMessageBody", c.encryptBody);
    cfg.setValue(soapenv::kSection, "EncryptCertificateFile", soapenv::Pki::get().insurer.certFile);
    const soaptest::ReceivedRequest got = exchange();
    for (const char* id : c.signedIds) EXPECT_TRUE(has(got.signedIds, id)) << id;
    EXPECT_TRUE(got.bodySigned);
    EXPECT_EQ(got.bodyEncrypted, c.encrypted);
    EXPECT_EQ(got.hasEncryptedKey, c.encrypted);
    // The decrypted request is the one the session sent.
    EXPECT_TRUE(got.hasValue);
    EXPECT_FALSE(got.value.empty());
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Lists, ::testing::ValuesIn(kLists),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Security, EncryptionWithoutCertificateIsRefusedBeforeSending)
{
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "EncryptMessageBody", "1");
    startInsurer(securedInsurer());
    exchange(1001);
    EXPECT_TRUE(insurer->received().empty());
}

TEST_F(Security, SigningWithoutKeyIsRefusedBeforeSending)
{
    // Certificate-file mode without CertificateFile: no signing key (the key store gives none).
    cfg.setValue(soapenv::kSection, "CertificateFile", "");
    cfg.setValue(soapenv::kSection, "SignMessageParts", "wsa5:To");
    startInsurer(securedInsurer());
    exchange(1001);
    EXPECT_TRUE(insurer->received().empty());
}

TEST_F(Security, UnsignedAnswerFailsTheCall)
{
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    soaptest::InsurerOptions options = securedInsurer();
    options.security.signAnswers = false;
    startInsurer(options);
    insurer->pushReply(ScriptedReply::response("CDANET4", "FORGED"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_NE(submit(*session), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), "");
}

TEST_F(Security, SignedAnswerReachesTheInputMessage)
{
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    startInsurer(securedInsurer());
    insurer->pushReply(ScriptedReply::response("CDANET4", "SIGNED"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), "SIGNED");
}

// Tokens are verified once per certificate: an answer signed with another certificate, of a CA the
// session does not trust, still fails after the trusted one was accepted.
TEST_F(Security, AnswerSignedByAnUnknownCertificateFailsAfterAKnownOne)
{
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    startInsurer(securedInsurer());
    insurer->pushReply(ScriptedReply::response("CDANET4", "SIGNED"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    EXPECT_EQ(submit(*makeSession(office)), 0u);

    const soapenv::Pki& pki = soapenv::Pki::get();
    const testcerts::IssuedFiles stranger = pki.otherCa.issue(pki.dir.path(), "stranger", testcerts::CertRequest{});
    soaptest::InsurerOptions options = securedInsurer();
    options.security.certFile = stranger.certFile;
    options.security.keyFile = stranger.keyFile;
    startInsurer(options);
    insurer->pushReply(ScriptedReply::response("CDANET4", "FORGED"));
    OfficeSession second(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(second);
    EXPECT_NE(submit(*session), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), "");
}

// An insurer that does not sign its faults: a Server fault is still recognised and retried.
TEST_F(Security, UnsignedServerFaultIsStillRetried)
{
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "MaxRetries", "1");
    startInsurer(securedInsurer());
    insurer->pushReply(ScriptedReply::fault("SOAP-ENV:Server", "busy"));
    insurer->pushReply(ScriptedReply::response("CDANET4", "LATER"));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), 0u);
    EXPECT_EQ(insurer->received().size(), 2u);
    EXPECT_EQ(session->getInputMsg()->str(), "LATER");
}

// --- password masking ----------------------------------------------------------------------------------

struct MaskCase {
    const char* name;
    std::vector<std::string> chunks;
    std::string expected; // all chunks masked, joined
};

void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.name;
}

const MaskCase kMasks[] = {
    {"password_element",
     {"<wsse:Password Type=\"x#PasswordText\">s3cret</wsse:Password>"},
     "<wsse:Password Type=\"x#PasswordText\">******</wsse:Password>"},
    {"unprefixed_element", {"<Password>ab</Password><User>u</User>"}, "<Password>**</Password><User>u</User>"},
    {"value_cut_by_chunk", {"<wsse:Password>s3", "cret</wsse:Password>"}, "<wsse:Password>******</wsse:Password>"},
    {"tag_cut_by_chunk", {"<wsse:Pass", "word>s3cret</wsse:Password>"}, "<wsse:Password>******</wsse:Password>"},
    {"authorization_headers",
     {"POST / HTTP/1.1\r\nAuthorization: Basic dXNlcjpw\r\nProxy-Authorization: Basic cHc=\r\nHost: h\r\n"},
     "POST / HTTP/1.1\r\nAuthorization: **************\r\nProxy-Authorization: **********\r\nHost: h\r\n"},
    {"header_cut_by_chunk",
     {"CONNECT h:1 HTTP/1.1\r\nProxy-Author", "ization: Basic cHc=\r\n\r\n"},
     "CONNECT h:1 HTTP/1.1\r\nProxy-Authorization: **********\r\n\r\n"},
    {"other_elements_untouched",
     {"<wsse:Username>office</wsse:Username><PasswordHint>x</PasswordHint>"},
     "<wsse:Username>office</wsse:Username><PasswordHint>x</PasswordHint>"},
};

class Masking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Masking, PasswordsBecomeStars)
{
    CVivazTrafficMask mask;
    std::string out;
    for (const std::string& chunk : GetParam().chunks) out += mask.masked(chunk.data(), chunk.size());
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Masking, ::testing::ValuesIn(kMasks),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Security, TrafficLogNeverShowsThePassword)
{
    cfg.setValue(soapenv::kSection, "Authentication", "UsernameTokenText,BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "UserPassword", "Zq7-unique-password");
    startInsurer(securedInsurer("Zq7-unique-password"));
    const soaptest::ReceivedRequest got = exchange();
    ASSERT_TRUE(got.passwordValid);
    EXPECT_GT(sharedLog().countFresh("bytes to destination ins1"), 0);
    const std::string log = sharedLog().fresh();
    EXPECT_EQ(log.find("Zq7-unique"), std::string::npos);
    EXPECT_EQ(log.find("unique-pass"), std::string::npos);
}

// --- independent verification --------------------------------------------------------------------------

// The envelope of a captured request: the bytes after the HTTP head, de-chunked when sent in chunks.
std::string envelopeOf(const std::string& wire)
{
    const size_t head = wire.find("\r\n\r\n");
    if (head == std::string::npos) return "";
    std::string body = wire.substr(head + 4);
    if (wire.substr(0, head).find("chunked") == std::string::npos) return body;
    std::string out;
    size_t pos = 0;
    while (pos < body.size()) {
        const size_t eol = body.find("\r\n", pos);
        if (eol == std::string::npos) break;
        const size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        if (size == 0) break;
        out += body.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return out;
}

// Whether xmlsec1 verifies every reference of the signed envelope in file with the certificate's key.
// The elements that may carry a wsu:Id are named, xmlsec1 knows none of them by itself.
bool xmlsec1Verifies(const std::string& file, const std::string& certFile)
{
    const std::string w = "http://www.w3.org/2005/08/addressing";
    const std::string s = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
    std::string command = "xmlsec1 --verify --pubkey-cert-pem " + certFile +
                          " --id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body";
    for (const char* header : {"MessageID", "RelatesTo", "To", "Action", "ReplyTo"})
        command += " --id-attr:Id " + w + ":" + header;
    command += " --id-attr:Id " + s + ":BinarySecurityToken --id-attr:Id " + s + ":UsernameToken ";
    return std::system((command + file + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(Security, SignedRequestVerifiesWithXmlsec1)
{
    REQUIRE_TOOL("xmlsec1");
    cfg.setValue(soapenv::kSection, "Authentication", "UsernameTokenDigest,BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "SignMessageParts",
                 "SOAP-ENV:Body,wsa5:MessageID,wsa5:To,wsa5:Action,wsa5:ReplyTo");
    cfg.setValue(soapenv::kSection, "SignMessageBody", "0");
    const soaptest::ReceivedRequest got = exchange();
    ASSERT_TRUE(got.bodySigned);

    const soapenv::Pki& pki = soapenv::Pki::get();
    const std::string request = pki.dir.file("signed-request.xml");
    const std::string tampered = pki.dir.file("tampered-request.xml");
    const std::string envelope = envelopeOf(got.wire);
    ASSERT_FALSE(envelope.empty());
    std::ofstream(request) << envelope;
    std::string changed = envelope;
    const size_t value = changed.find("<zuv:Value>");
    ASSERT_NE(value, std::string::npos);
    changed[value + 11] = changed[value + 11] == 'X' ? 'Y' : 'X';
    std::ofstream(tampered) << changed;

    EXPECT_TRUE(xmlsec1Verifies(request, pki.providerACert)) << request;
    EXPECT_FALSE(xmlsec1Verifies(tampered, pki.providerACert));
}


// --- signed answers --------------------------------------------------------------------------------------

struct SignedAnswerCase {
    const char* name;
    bool wsAddressing;     // the insurer answers with addressing headers and signs them too
    const char* signParts; // what the session signs of its request ("": the body)
    std::string value;     // the answer's text, UTF-8
    std::string expected;  // what the input message holds: the text in code page 850
};

void PrintTo(const SignedAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

const SignedAnswerCase kSignedAnswers[] = {
    {"accented", false, "", "R\xC3\x89SEAU \xC3\xA9t\xC3\xA9", "R\x90SEAU \x82t\x82"},
    {"signed_addressing", true, "", "SIGNED", "SIGNED"},
    {"signed_addressing_accented", true, "", "R\xC3\x89SEAU", "R\x90SEAU"},
    {"request_signs_its_addressing_too", true, "SOAP-ENV:Body,wsa5:MessageID,wsa5:To,wsa5:Action", "R\xC3\x89SEAU",
     "R\x90SEAU"},
};

class SignedAnswers : public Security, public ::testing::WithParamInterface<SignedAnswerCase> {};

// The answer must verify at the session and, captured as sent, at xmlsec1 with the insurer's key: a
// failure at the session alone is the session's fault, not the insurer's.
TEST_P(SignedAnswers, VerifyAtTheSessionAndWithXmlsec1)
{
    const SignedAnswerCase& c = GetParam();
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    if (*c.signParts != '\0') {
        cfg.setValue(soapenv::kSection, "SignMessageParts", c.signParts);
        cfg.setValue(soapenv::kSection, "SignMessageBody", "0");
    }
    soaptest::InsurerOptions options = securedInsurer();
    options.wsAddressing = c.wsAddressing;
    startInsurer(options);
    insurer->pushReply(ScriptedReply::response("CDANET4", c.value));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), 0u);
    EXPECT_EQ(session->getInputMsg()->str(), c.expected);

    const std::string answer = envelopeOf(insurer->sentWire());
    ASSERT_NE(answer.find("<zuv:Value>" + c.value + "</zuv:Value>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Provider A"), std::string::npos) << "the request's token is not echoed";
    EXPECT_EQ(answer.find("URI=\"#wsa5-RelatesTo\"") != std::string::npos, c.wsAddressing);
    REQUIRE_TOOL("xmlsec1");
    const soapenv::Pki& pki = soapenv::Pki::get();
    const std::string file = pki.dir.file(std::string("signed-answer-") + c.name + ".xml");
    std::ofstream(file, std::ios::binary) << answer;
    EXPECT_TRUE(xmlsec1Verifies(file, pki.insurer.certFile)) << file;
}

INSTANTIATE_TEST_SUITE_P(SoapSession, SignedAnswers, ::testing::ValuesIn(kSignedAnswers),
                         [](const auto& i) { return std::string(i.param.name); });

// --- bytes added to a signed answer -----------------------------------------------------------------------

const char* const kNulRefusal = "the insurer's SOAP message holds a NUL character";

// The reason given for a SOAP message that is not well-formed UTF-8: what stands at offset, of the
// message as it arrived, or of the text decrypted from it.
std::string notUtf8(const char* what, size_t offset, bool decrypted = false)
{
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zX", offset);
    return std::string("the insurer's SOAP message is not well-formed UTF-8: ") + what + " at offset " +
           std::to_string(offset) + " (0x" + hex + ")" + (decrypted ? " of the text decrypted from it" : "");
}

struct InsertionCase {
    const char* name;
    std::string inserted; // put before </zuv:Value> of a signed answer
    const char* what;     // the ill-formed UTF-8 it starts with; null: a NUL
};

void PrintTo(const InsertionCase& c, std::ostream* os)
{
    *os << c.name;
}

const InsertionCase kInsertions[] = {
    {"reference_to_0", "&#0;XYZ", nullptr},
    {"nul_byte", std::string("\0XYZ", 4), nullptr},
    // The parser reads both as U+0000.
    {"overlong_c0_80", "\xC0\x80XYZ", "an overlong form"},
    {"overlong_e0_80_80", "\xE0\x80\x80XYZ", "an overlong form"},
};

class InsertionAfterSignedValue : public Security, public ::testing::WithParamInterface<InsertionCase> {};

// The same bytes without a NUL break the signature. Behind a NUL they would escape it: the signature
// is checked on the text as the parser hands it on, cut at the NUL, and so is the answer's Value.
TEST_P(InsertionAfterSignedValue, IsRefused)
{
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    startInsurer(securedInsurer());
    const std::string answer = fixtures::readCdanet("v4/11_shortest.txt");
    insurer->pushReply(ScriptedReply::response("CDANET4", cp850ToUtf8(answer)));
    exchange();
    std::string changed = envelopeOf(insurer->sentWire());
    const size_t end = changed.find("</zuv:Value>");
    ASSERT_NE(end, std::string::npos) << changed;
    changed.insert(end, GetParam().inserted);

    startInsurer(securedInsurer()); // one whose only reply is the changed answer
    insurer->pushReply(ScriptedReply::raw(changed));
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    EXPECT_EQ(submit(*session), VIVAZ_GENERAL_ERROR);
    EXPECT_EQ(session->getInputMsg()->str(), "") << "nothing of the answer is taken";
    const std::string reason = GetParam().what != nullptr ? notUtf8(GetParam().what, end) : kNulRefusal;
    EXPECT_EQ(sharedLog().countFresh("refused (" + reason + ")"), 1) << sharedLog().fresh();
}

INSTANTIATE_TEST_SUITE_P(SoapSession, InsertionAfterSignedValue, ::testing::ValuesIn(kInsertions),
                         [](const auto& i) { return std::string(i.param.name); });

// --- answers encrypted for the provider -------------------------------------------------------------------

struct EncryptedAnswerCase {
    const char* name;
    std::string filler;   // after the CDAnet answer in the Value (code page 850): the longer, the more reads
    std::string tail;     // inside the encrypted Body, after the Value's text, outside the signature
    unsigned long status; // of the exchange
    const char* refusal;  // the start of the reason the answer is refused for; null: the answer is taken
    // The algorithm its EncryptedKey names instead of the one it was encrypted with; null: that one.
    const char* keyAlgorithm = nullptr;
};

void PrintTo(const EncryptedAnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

// é and a box-drawing line, two and three bytes in UTF-8: many fall across the reads' ends.
std::string accentedFiller()
{
    std::string filler;
    for (int i = 0; i < 40000; ++i) filler += "\x82\xC4";
    return filler;
}

const char* const kDecryptedOverlong =
    "the insurer's SOAP message is not well-formed UTF-8: an overlong form at offset ";

const EncryptedAnswerCase kEncryptedAnswers[] = {
    {"sound", "", "", 0, nullptr},
    {"long_and_sound", std::string(200000, 'F'), "", 0, nullptr},
    {"long_and_accented", accentedFiller(), "", 0, nullptr},
    {"reference_to_0_after_value", "", "&#0;XYZ", VIVAZ_GENERAL_ERROR, kNulRefusal},
    {"hex_reference_to_0_after_value", "", "&#x0;XYZ", VIVAZ_GENERAL_ERROR, kNulRefusal},
    // Its decrypted text comes over several reads, the reference in one of the last.
    {"reference_to_0_after_a_long_value", std::string(200000, 'F'), "&#0;XYZ", VIVAZ_GENERAL_ERROR, kNulRefusal},
    // The parser reads both as U+0000.
    {"overlong_c0_80_after_value", "", "\xC0\x80XYZ", VIVAZ_GENERAL_ERROR, kDecryptedOverlong},
    {"overlong_e0_80_80_after_a_long_value", std::string(200000, 'F'), "\xE0\x80\x80XYZ", VIVAZ_GENERAL_ERROR,
     kDecryptedOverlong},
    // The plug-in's decryption, which refuses it while it reads, is the daemon's own check: the answer
    // holds no fault of the insurer's.
    {"key_of_an_unknown_algorithm", "", "", VIVAZ_GENERAL_ERROR,
     "the daemon's check of it failed: Invalid Encryption algorithm or key", "urn:unknown:key-transport"},
};

class EncryptedAnswers : public Security, public ::testing::WithParamInterface<EncryptedAnswerCase> {};

// The insurer encrypts its signed answer for the provider: the session decrypts it, and judges the
// decrypted text as it judges a clear one. Behind a NUL the tail escapes the signature (checked on
// the text cut there) as the Value would be cut.
TEST_P(EncryptedAnswers, DecryptedTextIsJudged)
{
    const EncryptedAnswerCase& c = GetParam();
    cfg.setValue(soapenv::kSection, "Authentication", "BinarySecurityToken");
    cfg.setValue(soapenv::kSection, "EncryptMessageBody", "1");
    cfg.setValue(soapenv::kSection, "EncryptCertificateFile", soapenv::Pki::get().insurer.certFile);
    startInsurer(securedInsurer());
    const std::string value = fixtures::readCdanet("v4/11_shortest.txt") + c.filler;
    ScriptedReply reply = ScriptedReply::encrypted(ScriptedReply::response("CDANET4", cp850ToUtf8(value)));
    reply.valueTail = c.tail;
    insurer->pushReply(reply);
    if (c.keyAlgorithm != nullptr) {
        exchange();
        std::string changed = envelopeOf(insurer->sentWire());
        const std::string algorithm = std::string("Algorithm=\"") + xenc_rsa15URI + "\"";
        ASSERT_NE(changed.find(algorithm), std::string::npos) << changed.substr(0, 4000);
        changed.replace(changed.find(algorithm), algorithm.size(), std::string("Algorithm=\"") + c.keyAlgorithm + "\"");
        startInsurer(securedInsurer()); // one whose only reply is the changed answer
        insurer->pushReply(ScriptedReply::raw(changed));
    }
    OfficeSession office(&cfg, fixtures::readCdanet(kRequest));
    auto session = makeSession(office);
    sharedLog().mark();
    EXPECT_EQ(submit(*session), c.status);

    const std::string sent = envelopeOf(insurer->sentWire());
    EXPECT_NE(sent.find("xenc:EncryptedData"), std::string::npos) << sent.substr(0, 4000);
    EXPECT_EQ(sent.find("zuv:Value"), std::string::npos) << "the Value went encrypted";
    EXPECT_EQ(session->getInputMsg()->str(), c.refusal == nullptr ? value : std::string());
    EXPECT_EQ(sharedLog().countFresh(std::string("refused (") + (c.refusal != nullptr ? c.refusal : "")),
              c.refusal == nullptr ? 0 : 1)
        << sharedLog().fresh();
    if (c.refusal != nullptr && std::string(c.refusal).rfind(kDecryptedOverlong, 0) == 0) {
        EXPECT_EQ(sharedLog().countFresh(" of the text decrypted from it)"), 1) << sharedLog().fresh();
    }
    EXPECT_EQ(sharedLog().countFresh("SOAP fault"), 0) << "the insurer sent no fault: " << sharedLog().fresh();
    EXPECT_EQ(insurer->requestCount(), 1u) << "never sent again";
}

INSTANTIATE_TEST_SUITE_P(SoapSession, EncryptedAnswers, ::testing::ValuesIn(kEncryptedAnswers),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
