// tests/driver/soapsession/kinds_test.cpp -- the kinds of destination the exchange tables run in: in
// each, a valid answer of the kind's insurer is relayed, the same answer replayed as fixed bytes over
// plain HTTP is relayed too, and an unsigned answer is taken only where no signature is asked for;
// and the test insurer's error page goes out as a web server sends one.
#include "raw_answer.h"
#include "soap_session_env.h"

#include "driver/vivazerr.h"
#include "support/fixture_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using soapenv::DestinationKind;
using soapenv::OfficeSession;
using soapenv::RawAnswer;
using soapenv::sharedLog;
using soaptest::ScriptedReply;

const char* const kUnsignedRefusal =
    "refused (its signature failed the daemon's check: Signature with SignedInfo required); it is not passed on";

// An unsigned answer carrying value, whole, as an insurer without WS-Security sends it.
std::string unsignedAnswer(const std::string& value)
{
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\"><SOAP-ENV:Body>"
        "<zuv:response><zuv:Format>CDANET4</zuv:Format><zuv:Value>" +
        value + "</zuv:Value></zuv:response></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Kind : public soapenv::SoapSessionTest, public ::testing::WithParamInterface<DestinationKind> {
protected:
    void SetUp() override
    {
        SoapSessionTest::SetUp();
        useKind(GetParam());
    }
};

TEST_P(Kind, ValidAnswerOfTheKindsInsurerIsRelayed)
{
    startInsurer(kindInsurer());
    insurer->pushReply(kindReply(ScriptedReply::response("CDANET4", "ANSWER")));
    OfficeSession office(&cfg, fixtures::readCdanet(soapenv::kKindRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), 0u) << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), "ANSWER");
    const auto got = insurer->received();
    ASSERT_EQ(got.size(), 1u);
    const std::string sent = insurer->sentWire();
    EXPECT_EQ(sent.find("<ds:Signature") != std::string::npos, soapenv::signsAnswers(kind())) << sent;
    EXPECT_EQ(sent.find("xenc:EncryptedData") != std::string::npos, kind() == DestinationKind::EncryptedAnswers)
        << sent;
    EXPECT_EQ(got[0].hasX509Token, soapenv::signsAnswers(kind())) << "the provider's token, vouched for";
    EXPECT_EQ(got[0].bodyEncrypted, kind() == DestinationKind::EncryptedAnswers);
    const char* const presented = kind() == DestinationKind::KeyStore ? "Dr Office" : "Provider A";
    EXPECT_NE(got[0].clientSubject.find(presented), std::string::npos) << got[0].clientSubject;
    EXPECT_EQ(sharedLog().countFresh("Certificate environment: Test"), kind() == DestinationKind::KeyStore ? 1 : 0)
        << sharedLog().fresh();
}

// The answer as the kind's insurer sent it, replayed to a fresh session over plain HTTP: what the
// tables that answer with fixed bytes build on.
TEST_P(Kind, CapturedAnswerReplayedOverPlainHttpIsRelayed)
{
    const std::string answer = kindAnswer("REPLAYED");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.find("REPLAYED") == std::string::npos, kind() == DestinationKind::EncryptedAnswers)
        << "the value shows unless encrypted";
    RawAnswer rawInsurer(answer);
    cfg.setValue(soapenv::kSection, "endPoint", rawInsurer.endpoint());
    OfficeSession office(&cfg, fixtures::readCdanet(soapenv::kKindRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), 0u) << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), "REPLAYED");
    EXPECT_EQ(sharedLog().countFresh("Making SOAP call"), 1);
    EXPECT_EQ(sharedLog().countFresh("Retrying SOAP call"), 0);
    EXPECT_EQ(sharedLog().countFresh("Refused answer"), 0) << sharedLog().fresh();
}

TEST_P(Kind, UnsignedAnswerIsTakenOnlyWithoutSecurity)
{
    RawAnswer rawInsurer(unsignedAnswer("UNSIGNED"));
    cfg.setValue(soapenv::kSection, "endPoint", rawInsurer.endpoint());
    OfficeSession office(&cfg, fixtures::readCdanet(soapenv::kKindRequest));
    auto session = makeSession(office);

    const bool refused = soapenv::signsAnswers(kind());
    EXPECT_EQ(submit(*session), refused ? static_cast<unsigned long>(VIVAZ_GENERAL_ERROR) : 0UL) << sharedLog().fresh();
    EXPECT_EQ(session->getInputMsg()->str(), refused ? "" : "UNSIGNED");
    EXPECT_EQ(sharedLog().countFresh("Retrying SOAP call"), 0) << "never sent again";
    EXPECT_EQ(sharedLog().countFresh(kUnsignedRefusal), refused ? 1 : 0) << sharedLog().fresh();
    EXPECT_EQ(sharedLog().countFresh("[3] Refused answer"), refused ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(SoapSession, Kind, ::testing::ValuesIn(soapenv::kAllKinds),
                         [](const auto& i) { return std::string(soapenv::kindName(i.param)); });

// --- the test insurer's error page -----------------------------------------------------------------------

using InsurerErrorPage = soapenv::SoapSessionTest;

// Status line, type, length and page, then the connection closes, as a web server in front of the
// insurer answers: the page is no SOAP message, and a 503 is tried again.
TEST_F(InsurerErrorPage, GoesOutWithItsTypeAndLength)
{
    const std::string page = "<html><body>Service Unavailable</body></html>";
    startInsurer();
    insurer->pushReply(ScriptedReply::status(503, page, "text/html"));
    OfficeSession office(&cfg, fixtures::readCdanet(soapenv::kKindRequest));
    auto session = makeSession(office);

    EXPECT_EQ(submit(*session), VIVAZ_GENERAL_ERROR);
    EXPECT_EQ(insurer->requestCount(), 2u);
    const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    EXPECT_EQ(insurer->sentWire(), answer + answer);
    EXPECT_EQ(sharedLog().countFresh("[3] Error (7503): HTTP: 503 Service Unavailable"), 2) << sharedLog().fresh();
}

} // namespace
