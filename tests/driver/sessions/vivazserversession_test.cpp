// tests/driver/sessions/vivazserversession_test.cpp -- the destination session (version choice,
// prefix expansion, request building through a fake transport, request format, error rules) and
// the office-side session that answers in the office's version inside the response envelope.
#include "driver/vivazclientsession.h"
#include "support/fixture_dir.h"
#include "driver/vivazserversession.h"
#include "driver/vivazserversessions.h"

#include "relay/config/config.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "relay/session/clientsession.h"
#include "relay/string_utils/clock.h"
#include "support/office_session.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace {

// Section of the config that each fake destination reads its Payload and Prefix keys from; tests
// set those keys under this name before they call configure or createMsgBuffers.
const char* const kSection = "Destination ins1";

using fixtures::fixtureDay;

// The transport of a destination: what goes out is recorded, the answer comes from a table of
// CDAnet responses by the request's transaction code (A04); a code of its own instead fails.
class FakeTransportSession : public CVivazServerSession {
public:
    // Each fake takes its settings from kSection of the given config, so that config must outlive
    // the session.
    FakeTransportSession(CConfig* cfg) : CVivazServerSession("ins1", 3, nullptr, cfg, kSection) {}
    // The payload text and the request format are recorded at send time. A nonzero failure goes
    // through setError, so the code returned is the mapped one: 19005 comes back as 1002, as
    // TransportTimeoutReads1002 checks.
    unsigned long sendRequestMsg() override
    {
        sent = getOutputPayload()->str();
        format = getRequestFormat();
        return failure != 0 ? setError(failure, "", "") : 0;
    }
    // The answer is looked up by the outgoing request's A04. With no entry the input message is
    // left as it is and 0 is still returned, so a missing answer is not a transport failure and
    // any leftover text must have come from the session itself.
    unsigned long recvResponseMsg() override
    {
        auto answer = answers.find(getOutputPayload()->getPropertyInt("A04", 0));
        if (answer != answers.end()) getInputMsg()->str(answer->second);
        return 0;
    }

    // Answers keyed by the request's A04; for example answers[1] makes a request with A04 1
    // receive the v4/11 response text.
    std::map<long, std::string> answers;
    std::string sent;
    std::string format;
    // Zero lets sendRequestMsg succeed; any other value is passed to setError as the transport's
    // failure code.
    unsigned long failure = 0;
};

class DestinationSession : public ::testing::Test {
protected:
    // Every fixture test starts with CDAnet payloads; OtherPayloadTypeIsTheFormatInUpperCase
    // overrides this key.
    void SetUp() override { cfg.setValue("Main", "PayloadType", "CDAnet"); }

    // Only the office's address is handed over, so the office must outlive the returned session.
    std::unique_ptr<FakeTransportSession> attach(OfficeSession& office)
    {
        auto session = std::make_unique<FakeTransportSession>(&cfg);
        session->setClient(&office);
        return session;
    }

    // The relay clock is pinned to the fixture day for the whole test.
    relayclock::ScopedNow day{fixtureDay()};
    CConfig cfg;
};

struct VersionCase {
    const char* name;
    const char* payload; // null: no Payload entry
    const char* officeRequest;
    // Version expected on both the input and the output payload after createMsgBuffers.
    long expectedVersion;
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

// With no Payload key or an empty one, the version follows the office: a version 2 office stays at
// 2, while offices at 3 and 4 both give 4. A named payload overrides the office and its case is
// ignored, so "CDANET3" gives 3 even for a version 2 office.
const VersionCase kVersionCases[] = {
    {"empty_follows_version_2_office", nullptr, "v2/01_shortest.txt", 2},
    {"empty_gives_4_for_version_3_office", nullptr, "v3/01_shortest.txt", 4},
    {"empty_gives_4_for_version_4_office", "", "v4/01_shortest.txt", 4},
    {"upper_case_name", "CDANET3", "v2/01_shortest.txt", 3},
    {"explicit_4_for_version_2_office", "cdanet4", "v2/01_shortest.txt", 4},
};

class VersionChoice : public DestinationSession, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionChoice, PayloadsSpeakTheChosenVersion)
{
    const VersionCase& c = GetParam();
    // A null payload leaves the key absent, while "" sets it to empty; both must give the version
    // derived from the office.
    if (c.payload != nullptr) cfg.setValue(kSection, "Payload", c.payload);
    OfficeSession office(&cfg, fixtures::readCdanet(c.officeRequest));
    auto session = attach(office);

    ASSERT_EQ(session->createMsgBuffers(), 0u);
    EXPECT_EQ(session->getOutputPayload()->getPropertyInt("Version", 0), c.expectedVersion);
    EXPECT_EQ(session->getInputPayload()->getPropertyInt("Version", 0), c.expectedVersion);
    // The messages must carry the very payload objects the session exposes, not copies made by an
    // earlier choice.
    EXPECT_EQ(session->getInputMsg()->getPayload(), session->getInputPayload());
    EXPECT_EQ(session->getOutputMsg()->getPayload(), session->getOutputPayload());
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionChoice, ::testing::ValuesIn(kVersionCases),
                         [](const auto& i) { return std::string(i.param.name); });

// An unknown name fails configure with 6022 and leaves no output payload behind.
TEST_F(DestinationSession, UnknownPayloadFailsConfigurationWith6022)
{
    cfg.setValue(kSection, "Payload", "cdanet5");
    OfficeSession office(&cfg, fixtures::readCdanet("v2/01_shortest.txt"));
    auto session = attach(office);
    EXPECT_EQ(session->configure(), 6022u);
    EXPECT_EQ(session->getOutputPayload(), nullptr) << "no payload of an earlier choice may be used";
}

// createMsgBuffers has to run again after setClient. The version is then derived afresh from the
// new office: 3 gives 4 first, then the version 2 office gives 2.
TEST_F(DestinationSession, ReusedSessionSwitchesToTheNewOfficeVersion)
{
    OfficeSession v3(&cfg, fixtures::readCdanet("v3/01_shortest.txt"));
    auto session = attach(v3);
    ASSERT_EQ(session->createMsgBuffers(), 0u);
    ASSERT_EQ(session->getOutputPayload()->getPropertyInt("Version", 0), 4);

    OfficeSession v2(&cfg, fixtures::readCdanet("v2/01_shortest.txt"));
    session->setClient(&v2);
    ASSERT_EQ(session->createMsgBuffers(), 0u);
    EXPECT_EQ(session->getOutputPayload()->getPropertyInt("Version", 0), 2);
}

struct PrefixCase {
    const char* name;
    const char* prefix;
    long version;
    const char* expected;
};

void PrintTo(const PrefixCase& c, std::ostream* os)
{
    *os << c.name;
}

// "%V" becomes the version and "%%" a literal "%"; a "%" followed by anything else, or by nothing,
// stays as it is. Traced left to right, "AB%%V%V" at version 4 gives "AB", then "%" from "%%", a
// plain "V", then "4" from "%V", which is "AB%V4".
const PrefixCase kPrefixCases[] = {
    {"version_appended", "AB%V", 4, "AB4"},
    {"escaped_stays_literal", "%%V", 4, "%V"},
    {"two_in_a_row", "%V%V", 4, "44"},
    {"lone_percent_at_end", "X%", 4, "X%"},
    {"escaped_then_expanded", "AB%%V%V", 4, "AB%V4"},
    {"in_the_middle", "A%VB", 2, "A2B"},
    {"no_marker", "PREFIX", 3, "PREFIX"},
    {"empty", "", 4, ""},
};

// A plain parameterised test, since expandPrefix is static and needs no config, clock or office.
class PrefixExpansion : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixExpansion, ExpandsLeftToRight)
{
    const PrefixCase& c = GetParam();
    EXPECT_EQ(CVivazServerSession::expandPrefix(c.prefix, c.version), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefixExpansion, ::testing::ValuesIn(kPrefixCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A version 2 claim sent to a cdanet4 destination is translated into version 4 before it goes out.
// The answer is keyed under 1 because that is the A04 of the outgoing request.
TEST_F(DestinationSession, Version2ClaimGoesOutAsVersion4WithPrefixAndFormat)
{
    cfg.setValue(kSection, "Payload", "cdanet4");
    cfg.setValue(kSection, "Prefix", "AB%V");
    OfficeSession office(&cfg, fixtures::readCdanet("v2/01_shortest.txt"));
    auto session = attach(office);
    session->answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    ASSERT_EQ(session->configure(), 0u);

    ASSERT_EQ(session->sendRequest(), 0u);
    // The first 12 characters are A01: "AB%V" expands to "AB4" and is padded with blanks.
    EXPECT_EQ(session->sent.substr(0, 12), "AB4         ") << "A01 from the prefix";
    // Characters 18 and 19 hold A03, which reads "04" here.
    EXPECT_EQ(session->sent.substr(18, 2), "04") << "A03 of the request";
    EXPECT_EQ(session->format, "CDANET4");

    ASSERT_EQ(session->recvResponse(), 0u);
    EXPECT_EQ(session->getError(), 0u);
    EXPECT_EQ(session->getInputPayload()->getPropertyInt("A04", 0), 11);
    EXPECT_EQ(session->getInputPayload()->getPropertyInt("Version", 0), 4);
}

// Without a Prefix key the A01 produced by translation is kept and is not blank; an empty Prefix
// replaces it with 12 blanks. Both sessions serve the same office, and the Prefix set in between
// affects only the second session's configure.
TEST_F(DestinationSession, PrefixAbsentKeepsTranslatedA01AndEmptyPrefixClearsIt)
{
    cfg.setValue(kSection, "Payload", "cdanet4");
    OfficeSession office(&cfg, fixtures::readCdanet("v4/01_shortest.txt"));
    auto kept = attach(office);
    ASSERT_EQ(kept->configure(), 0u);
    ASSERT_EQ(kept->generateRequestMsg(), 0u);
    const std::string translated = kept->getOutputPayload()->getPropertyStr("A01", 0);
    EXPECT_FALSE(translated.find_first_not_of(' ') == std::string::npos) << "translated A01 is kept";

    cfg.setValue(kSection, "Prefix", "");
    auto cleared = attach(office);
    ASSERT_EQ(cleared->configure(), 0u);
    ASSERT_EQ(cleared->generateRequestMsg(), 0u);
    EXPECT_EQ(cleared->getOutputPayload()->str().substr(0, 12), std::string(12, ' '));
}

// The request format is the Main PayloadType in upper case: "xml" becomes "XML".
TEST_F(DestinationSession, OtherPayloadTypeIsTheFormatInUpperCase)
{
    cfg.setValue("Main", "PayloadType", "xml");
    OfficeSession office(&cfg, fixtures::readCdanet("v3/01_shortest.txt"));
    auto session = attach(office);
    ASSERT_EQ(session->configure(), 0u);
    ASSERT_EQ(session->generateRequestMsg(), 0u);
    EXPECT_EQ(session->getRequestFormat(), "XML");
}

// The first exchange leaves an answer with A04 11 behind. The second send must empty the input
// message before the transport runs. The return of the second recvResponse is ignored because it
// has nothing to parse.
TEST_F(DestinationSession, AnEarlierAnswerIsNeverReadBackForANewRequest)
{
    OfficeSession office(&cfg, fixtures::readCdanet("v4/01_shortest.txt"));
    auto session = attach(office);
    ASSERT_EQ(session->configure(), 0u);
    session->answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    ASSERT_EQ(session->sendRequest(), 0u);
    ASSERT_EQ(session->recvResponse(), 0u);

    session->answers.clear(); // the transport brings nothing this time
    ASSERT_EQ(session->sendRequest(), 0u);
    EXPECT_EQ(session->getInputMsg()->length(), 0u);
    session->recvResponse();
    EXPECT_NE(session->getInputPayload()->getPropertyInt("A04", 0), 11);
}

// A session with no client attached fails with 1001 and also stores that code; sent stays empty,
// so the transport was never reached.
TEST_F(DestinationSession, NoRequestToTranslateGives1001BeforeTheTransport)
{
    FakeTransportSession session(&cfg);
    ASSERT_EQ(session.configure(), 0u);
    EXPECT_EQ(session.sendRequest(), 1001u);
    EXPECT_EQ(session.getError(), 1001u);
    EXPECT_TRUE(session.sent.empty());
}

struct ErrorCase {
    const char* name;
    unsigned long code;
    unsigned long returned;
    unsigned long stored;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

// Socket timeouts 19005 and 19006 are both returned and stored as 1002. The warning 5002 is
// returned but leaves the stored 42 in place, and 0 clears the stored error.
const ErrorCase kErrorCases[] = {
    {"socket_read_timeout", 19005, 1002, 1002},
    {"socket_write_timeout", 19006, 1002, 1002},
    {"general_error", 1001, 1001, 1001},
    {"warning_is_not_stored", 5002, 5002, 42},
    {"zero_clears", 0, 0, 0},
};

class ErrorRules : public DestinationSession, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorRules, MapsAndStores)
{
    const ErrorCase& c = GetParam();
    FakeTransportSession session(&cfg);
    // 42 is stored first so the warning case can show the stored error left alone and the zero
    // case can show it cleared.
    session.setError(42, "", "");
    EXPECT_EQ(session.setError(c.code, "", ""), c.returned);
    EXPECT_EQ(session.getError(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorRules, ::testing::ValuesIn(kErrorCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(DestinationSession, TransportTimeoutReads1002)
{
    OfficeSession office(&cfg, fixtures::readCdanet("v4/01_shortest.txt"));
    auto session = attach(office);
    session->failure = 19005;
    ASSERT_EQ(session->configure(), 0u);
    EXPECT_EQ(session->sendRequest(), 1002u);
    EXPECT_EQ(session->getError(), 1002u);
}

// Even with TransactionProtocol set to "OTHER", the pool hands back a CVivazServerSession.
TEST_F(DestinationSession, PoolMakesDriverSessionsWhateverTheProtocol)
{
    cfg.setValue(kSection, "TransactionProtocol", "OTHER");
    CVivazServerSessions pool(nullptr, &cfg);
    std::unique_ptr<CServerSession> session = pool.createServerSession("ins1", 5, kSection);
    EXPECT_NE(dynamic_cast<CVivazServerSession*>(session.get()), nullptr);
}

// A driver client session holding a destination session as the framework's loop would.
class OfficeDriverSession : public CVivazClientSession {
public:
    explicit OfficeDriverSession(CConfig* cfg) : CVivazClientSession(9, nullptr, cfg, "Office", nullptr)
    {
        // Buffers are made at once, so getInputMsg can be filled before parseRequestMsg runs.
        createMsgBuffers();
    }
    // Shared ownership keeps the fake destination alive after serveThroughFake's local pointer is
    // gone.
    void hold(std::shared_ptr<CServerSession> server) { m_serverSession = std::move(server); }
};

// Runs one request through the client session and a fake destination; the envelope's text.
std::string serveThroughFake(CConfig& cfg, OfficeDriverSession& office, const std::string& request,
                             const std::string& answer, unsigned long transportFailure)
{
    office.getInputMsg()->str(request);
    // Only a request that parses reaches a destination; otherwise the envelope reflects the parse
    // failure alone.
    if (office.parseRequestMsg() == 0) {
        auto server = std::make_shared<FakeTransportSession>(&cfg);
        server->setClient(&office);
        server->answers[1] = answer;
        server->failure = transportFailure;
        office.hold(server);
        // Each step runs only if the one before it succeeded, so a failed send never reads a
        // response.
        if (server->configure() == 0 && server->sendRequest() == 0) server->recvResponse();
    }
    // This runs whatever happened above, so even an empty or unreadable request yields a
    // "sequence,status,," envelope.
    office.generateResponseMsg();
    return office.getOutputMsg()->str();
}

TEST_F(DestinationSession, Version2ClaimToVersion4DestinationAnsweredInVersion2WithStatus0)
{
    cfg.setValue(kSection, "Payload", "cdanet4");
    OfficeDriverSession office(&cfg);
    const std::string envelope = serveThroughFake(cfg, office, fixtures::readCdanet("v2/01_shortest.txt"),
                                                  fixtures::readCdanet("v4/11_shortest.txt"), 0);

    ASSERT_EQ(office.getPropertyStr("submissionStatus"), "0") << office.getErrorMsg();
    // The envelope opens with "sequence,status,," and the answer follows directly; a sequence of
    // 123 gives "123,0,," here.
    const std::string header = office.getPropertyStr("sequence") + ",0,,";
    ASSERT_EQ(envelope.substr(0, header.size()), header);
    // The tail is parsed as CDAnet to show the answer was rendered back in version 2, although the
    // destination spoke version 4.
    CPayloadCDAnet answer(1, nullptr, &cfg, "answer");
    ASSERT_EQ(answer.parse(envelope.substr(header.size())), 0u);
    EXPECT_EQ(answer.getPropertyInt("Version", 0), 2);
    EXPECT_EQ(answer.getPropertyInt("A04", 0), 11);
}

TEST_F(DestinationSession, TransportFailureGivesStatus1001WithoutMessage)
{
    OfficeDriverSession office(&cfg);
    const std::string envelope = serveThroughFake(cfg, office, fixtures::readCdanet("v4/01_shortest.txt"),
                                                  fixtures::readCdanet("v4/11_shortest.txt"), 19005);
    // The stored error is 1002, but the envelope's status reads 1001 and carries no message text.
    EXPECT_EQ(office.getError(), 1002u) << "a socket time-out reads 1002";
    EXPECT_EQ(envelope, office.getPropertyStr("sequence") + ",1001,,");
}

TEST_F(DestinationSession, UnreadableRequestGivesStatus1001WithHeaderOnly)
{
    OfficeDriverSession office(&cfg);
    // An empty request fails to parse, so the sequence is 0 and the envelope reads "0,1001,,".
    const std::string envelope = serveThroughFake(cfg, office, "", "", 0);
    EXPECT_EQ(envelope, "0,1001,,");
}

TEST_F(DestinationSession, WarningKeepsStatus0)
{
    OfficeDriverSession office(&cfg);
    // The warning 5002 keeps the status at "0"; 19006 maps to 1002 and turns the status into
    // "1001".
    EXPECT_EQ(office.setError(5002, "Listener 2", ""), 5002u);
    EXPECT_EQ(office.getPropertyStr("submissionStatus"), "0");
    EXPECT_EQ(office.setError(19006, "", ""), 1002u);
    EXPECT_EQ(office.getPropertyStr("submissionStatus"), "1001");
}

TEST_F(DestinationSession, CommasInA02CannotMakeAFailureReadAsStatus0)
{
    std::string request = fixtures::readCdanet("v4/01_shortest.txt");
    // A02 sits at characters 12 to 17. If copied into the header, "1,0,1," would make the envelope
    // "1,0,1,,1001,,", whose second field reads 0.
    request.replace(12, 6, "1,0,1,");
    OfficeDriverSession office(&cfg);
    const std::string envelope = serveThroughFake(cfg, office, request, fixtures::readCdanet("v4/11_shortest.txt"),
                                                  19005);
    EXPECT_EQ(envelope, "0,1001,,") << "the office reads the second field as the status";
}

struct SequenceCase {
    const char* name;
    const char* a02;
    const char* expected;
    unsigned long parsed; // what parseRequestMsg returns
};

void PrintTo(const SequenceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Digits lose their leading zeros, but never the last one: "000123" becomes "123" and "000000"
// becomes "0".
const SequenceCase kSequenceCases[] = {
    {"leading_zeros_dropped", "000123", "123", 0},
    {"all_zeros", "000000", "0", 0},
    {"no_zeros", "123456", "123456", 0},
    // A02 is numeric: any other character makes the field invalid, and the sequence heads the
    // envelope's comma-separated header, so it stays decimal text; such a claim is not submitted
    // (1001), since its answer could not carry the office's sequence.
    {"commas_give_0", "1,0,1,", "0", 1001},
    {"letter_gives_0", "00012A", "0", 1001},
    {"leading_blanks_give_0", "  1234", "0", 1001},
};

class SequenceFromA02 : public DestinationSession, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceFromA02, LeadingZerosDropped)
{
    const SequenceCase& c = GetParam();
    std::string request = fixtures::readCdanet("v4/01_shortest.txt");
    request.replace(12, 6, c.a02);
    OfficeDriverSession office(&cfg);
    office.getInputMsg()->str(request);
    // Parsing returns 0 for an all-digit A02 and 1001 for anything else.
    ASSERT_EQ(office.parseRequestMsg(), c.parsed);
    EXPECT_EQ(office.getPropertyStr("SEQUENCE"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceFromA02, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
