// tests/e2e/vivaz_whole_e2e_test.cpp -- the built vivaz program and the test insurer: only whole
// messages pass. A claim cut short (or whose A07 says another length) never reaches the insurer; an
// answer that is no CDAnet answer, holds a NUL anywhere in its SOAP message or has a SOAP message that
// is not well-formed UTF-8, is cut short or answers another claim never reaches the office, nor does
// one whose translation into the office's version would lose the insurer's verdict, benefits or
// amounts; both end as status 1001 with a log line, over REST and as request files. Sound claims and
// answers of every fixture, and an answer carrying the carrier's own error codes, pass unchanged; lab
// amounts reach an older office within the amounts of their line.
#include "e2e_claims.h"
#include "relay/payloadcdanet/payloadcdanet.h"
#include "support/daemon_under_test.h"
#include "support/insurer_pki.h"
#include "support/loopback.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using daemontest::CDaemonUnderTest;
using soaptest::ScriptedReply;

// Every fixture's A02 is 000017.
const char* const kSequence = "17";

std::string claimV4()
{
    return fixtures::readCdanet("v4/01_shortest.txt");
}

std::string answerV4()
{
    return fixtures::readCdanet("v4/11_shortest.txt");
}

// The daemon (REST over plain HTTP, request files under ins2, ins3 and ins4) and the test insurer
// over TLS; destination insN speaks CDAnet version N to the insurer. Each test starts both.
class WholeMessages : public ::testing::Test {
protected:
    void start()
    {
        const testcerts::InsurerPki& pki = testcerts::InsurerPki::get();
        insurer = std::make_unique<soaptest::TestInsurer>(pki.tlsInsurer());
        ASSERT_TRUE(insurer->start()) << insurer->error();
        std::string config = "LogDir=" + daemon.root() + "\nLogLevel=" + std::to_string(logLevel) +
                             "\nReadWriteTimeout=10\nConnectTimeout=5\n" +
                             "[Main]\nForeground=1\nRootDir=" + daemon.root() + "\nSleepSeconds=1\nMaxRetries=0\n" +
                             "[Listener]\nAddress=127.0.0.1\nPort=" + std::to_string(port) + "\nsslEnabled=0\n";
        for (const char* version : {"2", "3", "4"}) {
            config += std::string("[Destination ins") + version + "]\nendPoint=" + insurer->endpoint() +
                      "\nPayload=cdanet" + version + "\nIdleTime=0\nCACertificateFile=" + pki.caFile +
                      "\nCertificateFile=" + pki.provider + "\n";
            const std::string folder = daemon.file(std::string("ins") + version);
            if (::access(folder.c_str(), F_OK) != 0) {
                ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
            }
        }
        daemon.writeConfig(config);
        e2e::startDaemon(daemon, port);
    }

    void TearDown() override
    {
        if (insurer) e2e::stopBoth(daemon, *insurer, HasFailure());
    }

    // The envelope the office gets over REST for a claim (code page 850) to insN.
    std::string overRest(const std::string& claim, const char* version = "4")
    {
        return e2e::outputOf(e2e::postClaim("http", port, std::string("ins") + version, cp850ToUtf8(claim)));
    }
    // Drops a request file for insN before the daemon starts: the first pass of the batch loop takes it.
    void dropRequestFile(const std::string& claim, const char* version = "4") const
    {
        const std::string folder = std::string("ins") + version;
        ASSERT_EQ(::mkdir(daemon.file(folder).c_str(), 0777), 0);
        std::ofstream(daemon.file(folder + "/input.001"), std::ios::binary) << claim;
    }
    // The answer file of that request once it was handled; "" when it never was. The request is
    // moved to _nput.001 before the answer is published, so the answer's final name shows the end.
    std::string requestFileAnswer(const char* version = "4") const
    {
        const std::string answer = daemon.file(std::string("ins") + version + "/output.001");
        if (!daemon.waitForFile(answer, 20000)) return "";
        return CDaemonUnderTest::read(answer);
    }
    // Both logs (the batch loop's and the REST listener's) hold the line.
    void expectLogged(const std::string& line) const
    {
        EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), line)) << line;
        EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz.log"), line)) << line;
    }

    CDaemonUnderTest daemon{VIVAZ_BINARY};
    unsigned short port = loopback::closedPort();
    int logLevel = 4;
    std::unique_ptr<soaptest::TestInsurer> insurer;
};

// ---- claims that are not the whole message ------------------------------------------------------

struct CutClaim {
    const char* name;
    std::string claim;
    std::string reason; // what the log line says is wrong
};

const char* const kLengthMismatch = "044: Message Length Field did not match length of message received";

std::vector<CutClaim> cutClaims()
{
    std::string lengthSays999 = claimV4();
    lengthSays999.replace(32, 5, "00999"); // A07
    // A claim with procedure lines cut to the shortest claim's length, its A07 made to match: the
    // length alone says nothing, the lines its counts announce are missing.
    const std::string withLines = fixtures::readCdanet("v4/01_groups.txt");
    std::string cutWithMatchingLength = withLines.substr(0, claimV4().size());
    cutWithMatchingLength.replace(32, 5, claimV4().substr(32, 5));
    // A whole claim and three characters more, its A07 made to count them: sent as it is read, the
    // claim would lose them and its length would be rewritten.
    std::string withTail = claimV4() + "XYZ";
    withTail.replace(32, 5, "00" + std::to_string(withTail.size()));
    return {{"cut_to_60_characters", claimV4().substr(0, 60), kLengthMismatch},
            {"three_characters_after_a_whole_claim", withTail, "3 characters follow the last field its layout reads"},
            {"cut_to_200_characters", claimV4().substr(0, 200), kLengthMismatch},
            {"a07_states_999", lengthSays999, kLengthMismatch},
            {"cut_with_a07_made_to_match", cutWithMatchingLength,
             "the text ends before the fields its layout announces (" + std::to_string(claimV4().size()) + " bytes)"}};
}

void PrintTo(const CutClaim& cut, std::ostream* out)
{
    *out << cut.name;
}

class TruncatedClaim : public WholeMessages, public ::testing::WithParamInterface<CutClaim> {};

TEST_P(TruncatedClaim, IsAnsweredAsFailedAndNeverReachesTheInsurer)
{
    dropRequestFile(GetParam().claim);
    start();
    insurer->pushReply(ScriptedReply::response("CDANET4", cp850ToUtf8(answerV4())));

    EXPECT_EQ(overRest(GetParam().claim), std::string(kSequence) + ",1001,,");
    EXPECT_EQ(requestFileAnswer(), std::string(kSequence) + ",1001,001,");

    expectLogged(std::string("Request ") + kSequence + " is not a whole CDAnet message (" + GetParam().reason +
                 "); it is not submitted");
    EXPECT_EQ(insurer->requestCount(), 0u) << "the insurer never hears of a cut claim";
}

INSTANTIATE_TEST_SUITE_P(Cases, TruncatedClaim, ::testing::ValuesIn(cutClaims()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- answers that are not the whole answer to this claim -----------------------------------------

// A SOAP answer whose Value is `value`, written into the XML as it stands (entities included).
std::string rawAnswer(const std::string& value)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:zuv=\"urn:rara:v1\">"
           "<SOAP-ENV:Body><zuv:response><zuv:Format>CDANET4</zuv:Format><zuv:Value>" +
           value + "</zuv:Value></zuv:response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A SOAP answer whose Value is a whole v4 21 and whose wsa5:MessageID is `id`, written as it stands.
std::string rawAnswerWithMessageId(const std::string& id)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" xmlns:zuv=\"urn:rara:v1\">"
           "<SOAP-ENV:Header><wsa5:MessageID>" +
           id +
           "</wsa5:MessageID></SOAP-ENV:Header><SOAP-ENV:Body><zuv:response><zuv:Format>CDANET4</zuv:Format>"
           "<zuv:Value>" +
           cp850ToUtf8(fixtures::readCdanet("v4/21_shortest.txt")) +
           "</zuv:Value></zuv:response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The reason given for an answer whose SOAP message holds a NUL, as a byte or a reference.
const char* const kNulInMessage = "the insurer's SOAP message holds a NUL character";

// The reason given for a SOAP message that is not well-formed UTF-8: what stands where message's
// first `at` does.
std::string notUtf8(const char* what, const std::string& message, const std::string& at)
{
    const size_t offset = message.find(at);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zX", offset);
    return std::string("the insurer's SOAP message is not well-formed UTF-8: ") + what + " at offset " +
           std::to_string(offset) + " (0x" + hex + ")";
}

struct BadAnswer {
    const char* name;
    ScriptedReply reply;
    std::string fault;                // part of the log line's reasons
    std::string claim = claimV4();    // the office's, from the office's version
    const char* insurerVersion = "4"; // the version of its destination's insurer
};

// Offsets of v4/21_shortest.txt's fields: the adjustment and total payable, and of its one
// procedure line the eligible amount and the lab amounts that follow the line's own.
struct Benefits21Field {
    size_t offset;
    const char* value;
};
constexpr Benefits21Field kNoAdjustment[] = {{105, "0000000"}, {112, "0010000"}}; // G33 0.00, G55 = G28 100.00
// G43 20.00, G56 1.50, G57 80, G58 13.60, G02 10.00, G59 0.75, G60 50, G61 8.00.
constexpr Benefits21Field kLabAmounts[] = {{146, "002000"}, {152, "00150"}, {157, "080"}, {160, "001360"},
                                           {166, "001000"}, {172, "00075"}, {177, "050"}, {180, "000800"}};

template <size_t N>
std::string withFields(std::string text, const Benefits21Field (&fields)[N])
{
    for (const Benefits21Field& field : fields) text.replace(field.offset, std::strlen(field.value), field.value);
    return text;
}

// A version 4 answer to a claim (eligible 35.00, benefit 28.00, total benefit 100.00) without an
// adjustment, and the same whose line states lab amounts besides.
std::string v4BenefitsWithoutLabs()
{
    return withFields(fixtures::readCdanet("v4/21_shortest.txt"), kNoAdjustment);
}
std::string v4BenefitsWithLabs()
{
    return withFields(v4BenefitsWithoutLabs(), kLabAmounts);
}

// A predetermination's answer of one version in another: the older versions' 23 acknowledges it
// (a status, error lines and a message), version 4's explains its benefits (procedure lines,
// amounts, notes). Neither has a place for the other's verdict or benefits. Versions 2 and 3 state
// no payable amount but the total benefit, and hold a line's lab amounts within its own, which a
// sum of more digits than the field has cannot be.
std::vector<BadAnswer> lostInTranslation()
{
    const std::string v4Predetermination = fixtures::readCdanet("v4/03_shortest.txt");
    std::string labSumOverflowing = v4BenefitsWithLabs();
    labSumOverflowing.replace(126, 6, "999000"); // G12: 9990.00 + 20.00 + 10.00
    const char* const olderRejection = "a version 4 23 has no place for the insurer's F07, G05, G06, G07, G08";
    return {
        {"v2_rejection_of_a_v4_predetermination",
         ScriptedReply::response("CDANET2", cp850ToUtf8(fixtures::readCdanet("v2/23_groups.txt"))), olderRejection,
         v4Predetermination, "2"},
        {"v3_rejection_of_a_v4_predetermination",
         ScriptedReply::response("CDANET3", cp850ToUtf8(fixtures::readCdanet("v3/23_groups.txt"))), olderRejection,
         v4Predetermination, "3"},
        {"v2_acceptance_of_a_v4_predetermination",
         ScriptedReply::response("CDANET2", cp850ToUtf8(fixtures::readCdanet("v2/23_shortest.txt"))),
         "a version 4 23 has no place for the insurer's G05, G07", v4Predetermination, "2"},
        {"v4_benefits_of_a_v2_predetermination",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/23_groups.txt"))),
         "a version 2 23 has no place for the insurer's F06, F07, G10, G11, G12, G14, G15, G16, G18, G19, G20, G22, "
         "G23, G26, G28",
         fixtures::readCdanet("v2/03_shortest.txt"), "4"},
        {"v4_benefits_of_a_v3_predetermination",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/23_shortest.txt"))),
         "a version 3 23 has no place for the insurer's F06, F07, G12, G14, G15, G16, G28",
         fixtures::readCdanet("v3/03_shortest.txt"), "4"},
        {"v4_adjustment_of_a_v2_claim",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/21_shortest.txt"))),
         "a version 2 21 has no place for the insurer's G33", fixtures::readCdanet("v2/01_shortest.txt"), "4"},
        {"v4_adjustment_of_a_v3_claim",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/21_shortest.txt"))),
         "a version 3 21 has no place for the insurer's G33", fixtures::readCdanet("v3/01_shortest.txt"), "4"},
        {"v4_lab_sum_overflowing_a_v2_line", ScriptedReply::response("CDANET4", cp850ToUtf8(labSumOverflowing)),
         "the insurer's G12 + G43 + G02 of line 1 do not fit a version 2 21",
         fixtures::readCdanet("v2/01_shortest.txt"), "4"},
        {"v4_lab_sum_overflowing_a_v3_line", ScriptedReply::response("CDANET4", cp850ToUtf8(labSumOverflowing)),
         "the insurer's G12 + G43 + G02 of line 1 do not fit a version 3 21",
         fixtures::readCdanet("v3/01_shortest.txt"), "4"},
    };
}

// v4/11_groups.txt whose first G08 lists 044: the carrier says the claim's length was wrong.
std::string carrierListing044()
{
    std::string answer = fixtures::readCdanet("v4/11_groups.txt");
    answer.replace(306, 3, "044");
    return answer;
}

std::vector<BadAnswer> badAnswers()
{
    const std::string answer = answerV4();
    std::string carrier044Stating999 = carrierListing044();
    carrier044Stating999.replace(28, 5, "00999"); // A07
    std::string benefitsWithTail = fixtures::readCdanet("v4/21_shortest.txt") + "XYZ";
    benefitsWithTail.replace(28, 5, "00" + std::to_string(benefitsWithTail.size()));
    std::string anotherProvider = answer;
    anotherProvider.replace(34, 9, "987654321"); // B01
    // A NUL in place of the answer's 101st character, and after the whole answer with more behind
    // it: cut at the NUL, the latter would read as the whole answer.
    const std::string before = cp850ToUtf8(answer.substr(0, 100));
    const std::string after = cp850ToUtf8(answer.substr(101));
    const std::string whole = cp850ToUtf8(answer);
    const std::string nul("\0", 1);
    // A whole 21 with more behind an overlong form of U+0000, in the Value or in the MessageID: cut
    // there, the Value or the MessageID would read as whole.
    const std::string benefits = cp850ToUtf8(fixtures::readCdanet("v4/21_shortest.txt"));
    const std::string c080 = rawAnswer(benefits + "\xC0\x80XYZ");
    const std::string e08080 = rawAnswer(benefits + "\xE0\x80\x80XYZ");
    const std::string idC080 = rawAnswerWithMessageId("urn:uuid:1\xC0\x80XYZ");
    const std::string idE08080 = rawAnswerWithMessageId("urn:uuid:1\xE0\x80\x80XYZ");
    const std::string idF0808080 = rawAnswerWithMessageId("urn:uuid:1\xF0\x80\x80\x80XYZ");
    const std::string surrogate = rawAnswer(benefits + "\xED\xA0\x80XYZ");
    const std::string aboveUnicode = rawAnswer(benefits + "\xF4\x90\x80\x80XYZ");
    const std::string loneContinuation = rawAnswer(benefits + "\x80XYZ");
    const std::string cutAtTheEnd = rawAnswer(benefits) + "\xF0\x9F\x98";
    const std::string fe = rawAnswer(benefits + "\xFEXYZ");
    const char* const overlong = "an overlong form";
    return {
        {"plain_text", ScriptedReply::response("CDANET4", "this is not a CDAnet message at all"),
         "003: Missing/Invalid Version Number; A04 \" m\" is not a response transaction code"},
        {"nul_byte", ScriptedReply::raw(rawAnswer(before + nul + after)), kNulInMessage},
        {"nul_as_character_reference", ScriptedReply::raw(rawAnswer(before + "&#0;" + after)), kNulInMessage},
        {"nul_byte_after_whole_answer", ScriptedReply::raw(rawAnswer(whole + nul + "XYZ")), kNulInMessage},
        {"reference_to_0_after_whole_answer", ScriptedReply::raw(rawAnswer(whole + "&#0;XYZ")), kNulInMessage},
        {"reference_to_00_after_whole_answer", ScriptedReply::raw(rawAnswer(whole + "&#00;XYZ")), kNulInMessage},
        {"hexadecimal_reference_after_whole_answer", ScriptedReply::raw(rawAnswer(whole + "&#x0;XYZ")), kNulInMessage},
        {"capital_x_reference_after_whole_answer", ScriptedReply::raw(rawAnswer(whole + "&#X00;XYZ")), kNulInMessage},
        {"cut_to_60_characters", ScriptedReply::response("CDANET4", cp850ToUtf8(answer.substr(0, 60))),
         "044: Message Length Field did not match length of message received"},
        {"overlong_c0_80_after_whole_benefits", ScriptedReply::raw(c080), notUtf8(overlong, c080, "\xC0")},
        {"overlong_e0_80_80_after_whole_benefits", ScriptedReply::raw(e08080), notUtf8(overlong, e08080, "\xE0")},
        {"overlong_c0_80_for_a_version_2_office", ScriptedReply::raw(c080), notUtf8(overlong, c080, "\xC0"),
         fixtures::readCdanet("v2/01_shortest.txt")},
        {"overlong_c0_80_in_the_message_id", ScriptedReply::raw(idC080), notUtf8(overlong, idC080, "\xC0")},
        {"overlong_e0_80_80_in_the_message_id", ScriptedReply::raw(idE08080), notUtf8(overlong, idE08080, "\xE0")},
        {"overlong_f0_80_80_80_in_the_message_id", ScriptedReply::raw(idF0808080),
         notUtf8(overlong, idF0808080, "\xF0")},
        {"surrogate_after_whole_benefits", ScriptedReply::raw(surrogate), notUtf8("a surrogate", surrogate, "\xED")},
        {"above_u10ffff_after_whole_benefits", ScriptedReply::raw(aboveUnicode),
         notUtf8("a character above U+10FFFF", aboveUnicode, "\xF4")},
        {"lone_continuation_byte_after_whole_benefits", ScriptedReply::raw(loneContinuation),
         notUtf8("a continuation byte without its lead byte", loneContinuation, "\x80")},
        {"four_byte_character_cut_short_at_the_message_end", ScriptedReply::raw(cutAtTheEnd),
         notUtf8("a lead byte without all of its continuation bytes", cutAtTheEnd, "\xF0")},
        {"byte_fe_after_whole_benefits", ScriptedReply::raw(fe), notUtf8("a byte UTF-8 never holds", fe, "\xFE")},
        {"another_claims_sequence",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::withSequence(answer, "999999"))),
         "A02 \"999999\" is not the claim's sequence \"000017\""},
        // The carrier's 044 is about the claim: it never excuses the answer's own length.
        {"carrier_lists_044_a07_states_999", ScriptedReply::response("CDANET4", cp850ToUtf8(carrier044Stating999)),
         kLengthMismatch},
        {"carrier_lists_044_three_characters_after",
         ScriptedReply::response("CDANET4", cp850ToUtf8(carrierListing044() + "XYZ")), kLengthMismatch},
        {"three_characters_after_whole_benefits", ScriptedReply::response("CDANET4", cp850ToUtf8(benefitsWithTail)),
         "3 characters follow the last field its layout reads"},
        {"another_providers_answer", ScriptedReply::response("CDANET4", cp850ToUtf8(anotherProvider)),
         "B01 \"987654321\" is not the claim's \"123456789\""},
        {"reversal_response_to_a_claim",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/12_shortest.txt"))),
         "transaction 12 does not answer a request 01"},
        {"email_with_text_to_a_claim",
         ScriptedReply::response("CDANET4", cp850ToUtf8(fixtures::readCdanet("v4/24_shortest.txt") + "0004 TEXT")),
         "transaction 24 does not answer a request 01"},
    };
}

void PrintTo(const BadAnswer& bad, std::ostream* out)
{
    *out << bad.name;
}

class RefusedAnswer : public WholeMessages, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(RefusedAnswer, IsAnsweredAsFailedAndNotPassedOn)
{
    const char* version = GetParam().insurerVersion;
    dropRequestFile(GetParam().claim, version);
    start();
    insurer->pushReply(GetParam().reply);

    EXPECT_EQ(overRest(GetParam().claim, version), std::string(kSequence) + ",1001,,")
        << "nothing of the insurer's text";
    EXPECT_EQ(requestFileAnswer(version), std::string(kSequence) + ",1001,001,");

    const std::string line = std::string("Answer to request ") + kSequence + " refused (";
    expectLogged(line);
    const std::string log = CDaemonUnderTest::read(daemon.file("vivaz_rest.log"));
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(GetParam().fault), std::string::npos)
        << "the reasons name the fault: " << GetParam().fault;
    EXPECT_EQ(insurer->requestCount(), 2u) << "the claims themselves went out";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAnswer, ::testing::ValuesIn(badAnswers()),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Translations, RefusedAnswer, ::testing::ValuesIn(lostInTranslation()),
                         [](const auto& i) { return std::string(i.param.name); });

struct LoggedAnswer {
    const char* name;
    ScriptedReply reply;
    size_t length;                 // the bytes the log shows: the answer's text, or the whole SOAP message refused
    std::string reason;            // what the level-1 line gives among the reasons
    std::string claim = claimV4(); // the office's, to the version 4 insurer
};

void PrintTo(const LoggedAnswer& logged, std::ostream* out)
{
    *out << logged.name;
}

std::vector<LoggedAnswer> loggedAnswers()
{
    const std::string notWhole = carrierListing044() + "XYZ";
    const std::string withNul = rawAnswer(cp850ToUtf8(answerV4()) + "&#0;XYZ");
    const std::string overlong = rawAnswer(cp850ToUtf8(answerV4()) + "\xC0\x80XYZ");
    const std::string adjusted = fixtures::readCdanet("v4/21_shortest.txt");
    return {
        {"answer_not_whole", ScriptedReply::response("CDANET4", cp850ToUtf8(notWhole)), notWhole.size(),
         kLengthMismatch},
        {"message_holding_a_nul", ScriptedReply::raw(withNul), withNul.size(), kNulInMessage},
        {"message_not_well_formed_utf8", ScriptedReply::raw(overlong), overlong.size(),
         notUtf8("an overlong form", overlong, "\xC0")},
        {"adjustment_a_v2_office_has_no_place_for", ScriptedReply::response("CDANET4", cp850ToUtf8(adjusted)),
         adjusted.size(), "a version 2 21 has no place for the insurer's G33",
         fixtures::readCdanet("v2/01_shortest.txt")},
    };
}

class RefusedAnswerLog : public WholeMessages, public ::testing::WithParamInterface<LoggedAnswer> {};

// Nothing the insurer sent is lost: a refused answer is written to the log whole, even where the log
// keeps nothing but level 1.
TEST_P(RefusedAnswerLog, IsInFullAtLevelOne)
{
    logLevel = 1;
    start();
    insurer->pushReply(GetParam().reply);

    EXPECT_EQ(overRest(GetParam().claim), std::string(kSequence) + ",1001,,");
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), "Refused answer"));
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), GetParam().reason)) << GetParam().reason;
    // The hex dump's last line starts at the offset of the answer's last 16 bytes or fewer.
    char lastLine[32];
    std::snprintf(lastLine, sizeof lastLine, "   %06zX:", (GetParam().length - 1) / 16 * 16);
    EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), lastLine)) << lastLine;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAnswerLog, ::testing::ValuesIn(loggedAnswers()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- answers read as their header alone ----------------------------------------------------------

struct HeaderOnlyCase {
    const char* name;
    const char* claim; // a request for outstanding transactions, to the version 4 insurer
    const char* status;
};

void PrintTo(const HeaderOnlyCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeaderOnlyAnswer : public WholeMessages, public ::testing::WithParamInterface<HeaderOnlyCase> {};

// No version lays out an e-mail (24): only its header is read. An office of the insurer's version
// gets its text as it came; another version could only get the header, and gets 1001 instead.
TEST_P(HeaderOnlyAnswer, PassesOnlyAsItStands)
{
    const std::string email = fixtures::readCdanet("v4/24_shortest.txt") + "00058 A MESSAGE FROM THE CARRIER";
    start();
    insurer->pushReply(ScriptedReply::response("CDANET4", cp850ToUtf8(email)));

    const std::string status = GetParam().status;
    EXPECT_EQ(overRest(fixtures::readCdanet(GetParam().claim)),
              std::string(kSequence) + "," + status + ",," + (status == "0" ? cp850ToUtf8(email) : ""));
    const std::string refusal = std::string("Answer to request ") + kSequence +
                                " refused (transaction 24 has no layout in version 4: its text cannot be "
                                "re-expressed in version 2); it is not passed on";
    if (status != "0") {
        EXPECT_TRUE(daemon.waitForText(daemon.file("vivaz_rest.log"), refusal));
    }
}

const HeaderOnlyCase kHeaderOnlyCases[] = {
    {"same_version_gets_it_unchanged", "v4/04_shortest.txt", "0"},
    {"another_version_gets_1001", "v2/04_shortest.txt", "1001"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeaderOnlyAnswer, ::testing::ValuesIn(kHeaderOnlyCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- what is whole passes unchanged -------------------------------------------------------------

// The carrier's own error codes (G06/G08) are its verdict on the claim, 044 among them: the answer
// reaches the office unchanged with status 0.
TEST_F(WholeMessages, AnswerWithTheCarriersErrorCodesPassesUnchanged)
{
    std::string answer = fixtures::readCdanet("v4/11_groups.txt");
    ASSERT_EQ(answer.substr(306, 3), "036"); // the first G08
    answer.replace(306, 3, "044");
    dropRequestFile(claimV4());
    start();
    insurer->pushReply(ScriptedReply::response("CDANET4", cp850ToUtf8(answer)));

    EXPECT_EQ(overRest(claimV4()), std::string(kSequence) + ",0,," + cp850ToUtf8(answer));
    EXPECT_EQ(requestFileAnswer(), std::string(kSequence) + ",0,001," + answer);
}

struct TranslatedAnswer {
    const char* name;
    const char* claim;                   // the office's, a fixture of its version
    std::string (*answer)();             // the version 4 insurer's
    std::string (*asToday)();            // the answer whose translation, with `folded` written over it, the office gets
    std::vector<Benefits21Field> folded; // in the office's wire
    std::vector<std::string> lines;      // logged after "Answer to request 17: "
};

void PrintTo(const TranslatedAnswer& c, std::ostream* out)
{
    *out << c.name;
}

std::string v4AcknowledgementWithGroups()
{
    return fixtures::readCdanet("v4/11_groups.txt");
}

// The office's wire, in 21 of versions 2 and 3: the first procedure line's eligible amount,
// deductible and benefit, holding the lab amounts of kLabAmounts.
const std::vector<Benefits21Field> kFoldedLine = {{104, "006500"}, {110, "00225"}, {118, "004960"}};

const char* const kLabsDropped = "A11, F01, G42, G57, G60 of the insurer's version 4 21 have no place in version ";
const char* const kLabsHeld = "G02, G43, G55, G56, G58, G59, G61 of the insurer's version 4 21 are held within other "
                              "amounts in version ";

const TranslatedAnswer kTranslatedAnswers[] = {
    {"v4_acknowledgement_to_v2",
     "v2/01_shortest.txt",
     v4AcknowledgementWithGroups,
     v4AcknowledgementWithGroups,
     {},
     {"A11, G31, G32, G39, G40, G42 of the insurer's version 4 11 have no place in version 2 and are dropped"}},
    {"v4_lab_amounts_to_v2",
     "v2/01_shortest.txt",
     v4BenefitsWithLabs,
     v4BenefitsWithoutLabs,
     kFoldedLine,
     {std::string(kLabsDropped) + "2 and are dropped", std::string(kLabsHeld) + "2"}},
    {"v4_lab_amounts_to_v3",
     "v3/01_shortest.txt",
     v4BenefitsWithLabs,
     v4BenefitsWithoutLabs,
     kFoldedLine,
     {std::string(kLabsDropped) + "3 and are dropped", std::string(kLabsHeld) + "3"}},
};

class AnswerInAnotherVersion : public WholeMessages, public ::testing::WithParamInterface<TranslatedAnswer> {};

// A version 4 answer for an office of an older version leaves behind what that version has no field
// for (display lines, an embedded answer, lab percentages) or no place for in the answer (the
// mailbox indicator, the payee), and holds a line's lab amounts within the line's own: the answer
// passes, translated, a warning names what was dropped and a line what is held within other amounts.
TEST_P(AnswerInAnotherVersion, FieldsTheOfficesVersionHasNoPlaceForAreDroppedAndNamed)
{
    const TranslatedAnswer& c = GetParam();
    const std::string claim = fixtures::readCdanet(c.claim);
    const int version = c.claim[1] - '0';
    // What the office got before lab amounts were held: the translation of the answer without them.
    auto insurers = CPayloadCDAnet::newMessage(4);
    insurers->parse(c.asToday().c_str());
    auto offices = CPayloadCDAnet::newMessage(version);
    offices->parse(insurers.get());
    std::string translated = offices->getWire();
    for (const Benefits21Field& field : c.folded)
        translated.replace(field.offset, std::strlen(field.value), field.value);
    dropRequestFile(claim);
    start();
    insurer->pushReply(ScriptedReply::response("CDANET4", cp850ToUtf8(c.answer())));

    EXPECT_EQ(overRest(claim), std::string(kSequence) + ",0,," + cp850ToUtf8(translated));
    EXPECT_EQ(requestFileAnswer(), std::string(kSequence) + ",0,001," + translated);
    for (const std::string& line : c.lines) expectLogged(std::string("Answer to request ") + kSequence + ": " + line);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerInAnotherVersion, ::testing::ValuesIn(kTranslatedAnswers),
                         [](const auto& i) { return std::string(i.param.name); });

// Every claim and answer the fixtures hold, through an insurer of its own version, each answer to a
// claim of the kind it answers: the insurer gets the claim's bytes, the office the answer's.
class SoundMessages : public WholeMessages, public ::testing::WithParamInterface<const char*> {};

std::vector<std::string> fixtureNames(const std::string& version)
{
    static const char* const kNames[] = {"01_groups",   "01_no_secondary", "01_shortest", "02_shortest", "03_groups",
                                         "03_shortest", "04_shortest",     "05_shortest", "06_shortest", "07_groups",
                                         "07_shortest", "08_groups",       "08_shortest", "09_groups",   "09_shortest",
                                         "11_groups",   "11_shortest",     "12_groups",   "12_shortest", "13_groups",
                                         "13_shortest", "14_groups",       "14_shortest", "15_groups",   "15_shortest",
                                         "16_groups",   "16_shortest",     "18_groups",   "18_shortest", "19_groups",
                                         "19_shortest", "21_groups",       "21_shortest", "23_groups",   "23_shortest",
                                         "24_shortest"};
    std::vector<std::string> names;
    for (const char* name : kNames) {
        const std::string path = "v" + version + "/" + name + ".txt";
        if (::access((fixtures::cdanetDir() + path).c_str(), R_OK) == 0) names.push_back(path);
    }
    return names;
}

// The code of a fixture named "vN/<code>_<form>.txt".
int codeOf(const std::string& name)
{
    return std::stoi(name.substr(3, 2));
}

// The shortest fixture of a code in a version ("v4", 15: "v4/15_shortest.txt").
std::string shortestOf(const std::string& version, int code)
{
    char name[32];
    std::snprintf(name, sizeof name, "v%s/%02d_shortest.txt", version.c_str(), code);
    return name;
}

// The response code that answers a claim of each request code (a request for outstanding
// transactions, 04, takes any), and the request code each response code answers (04 for those that
// come only from the mailbox).
int answerCodeOf(int claimCode)
{
    switch (claimCode) {
    case 1:
    case 4:
    case 7:
        return 11;
    default:
        return claimCode + 10;
    }
}
int claimCodeOf(int answerCode)
{
    switch (answerCode) {
    case 21:
        return 1;
    case 23:
        return 3;
    case 14:
    case 24:
        return 4;
    default:
        return answerCode - 10;
    }
}

TEST_P(SoundMessages, PassUnchanged)
{
    const std::string version = GetParam();
    std::vector<std::string> claims;
    std::vector<std::string> answers;
    for (const std::string& name : fixtureNames(version)) (codeOf(name) < 10 ? claims : answers).push_back(name);
    ASSERT_FALSE(claims.empty());
    ASSERT_FALSE(answers.empty());
    start();
    // The insurer answers in order, one reply per claim: first every claim gets the shortest answer
    // of its kind, then every answer goes to the shortest claim it answers.
    for (const std::string& name : claims) {
        const std::string answer = fixtures::readCdanet(shortestOf(version, answerCodeOf(codeOf(name))));
        insurer->pushReply(ScriptedReply::response("CDANET" + version, cp850ToUtf8(answer)));
    }
    for (const std::string& name : answers)
        insurer->pushReply(ScriptedReply::response("CDANET" + version, cp850ToUtf8(fixtures::readCdanet(name))));

    for (const std::string& name : claims) {
        SCOPED_TRACE(name);
        const std::string claim = fixtures::readCdanet(name);
        const std::string answer = fixtures::readCdanet(shortestOf(version, answerCodeOf(codeOf(name))));
        EXPECT_EQ(overRest(claim, version.c_str()), std::string(kSequence) + ",0,," + cp850ToUtf8(answer));
        ASSERT_FALSE(insurer->received().empty());
        EXPECT_EQ(utf8ToCp850(insurer->received().back().value), claim) << "the claim went out as the office wrote it";
    }
    for (const std::string& name : answers) {
        SCOPED_TRACE(name);
        const std::string claim = fixtures::readCdanet(shortestOf(version, claimCodeOf(codeOf(name))));
        EXPECT_EQ(overRest(claim, version.c_str()),
                  std::string(kSequence) + ",0,," + cp850ToUtf8(fixtures::readCdanet(name)));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SoundMessages, ::testing::Values("2", "3", "4"),
                         [](const auto& i) { return std::string("v") + i.param; });

} // namespace
