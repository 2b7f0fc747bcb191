// Whether a claim is the whole message its layout reads, and whether an insurer's answer is the
// whole answer to the claim: judged from the text itself, whatever error codes the carrier lists;
// and the answers whose code has no layout, which pass only as they stand.
#include "payload_test_util.h"

#include "relay/payloadcdanet/wholemessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fixtures::readCdanet;
using payload_test::makePayload;

// Where A07 sits: in a version 4 claim, in a version 2 or 3 claim, in an answer with A05 (all but
// the version 4 reconciliations).
struct LengthField {
    size_t offset;
    size_t width;
};
constexpr LengthField kV4Claim{32, 5};
constexpr LengthField kV2Claim{31, 4};
constexpr LengthField kV4Answer{28, 5};
// B01 and B02 of a version 4 acknowledgement or explanation of benefits.
constexpr size_t kV4AnswerB01 = 34;
constexpr size_t kV4AnswerB02 = 43;
// The first G08 of v4/11_groups.txt.
constexpr size_t kFirstCarrierCode = 306;

std::string replaced(std::string wire, size_t offset, const std::string& text)
{
    return wire.replace(offset, text.size(), text);
}

// The wire followed by `extra`, its A07 made to count it.
std::string countedTail(const std::string& wire, const std::string& extra, LengthField a07)
{
    const std::string length = std::to_string(wire.size() + extra.size());
    return replaced(wire + extra, a07.offset, std::string(a07.width - length.size(), '0') + length);
}

std::string carrierListing044()
{
    return replaced(readCdanet("v4/11_groups.txt"), kFirstCarrierCode, "044");
}

std::string faultsOfClaim(const std::string& claim)
{
    auto payload = makePayload("REQUEST");
    EXPECT_EQ(payload->parse(claim), 0u);
    return wholemessage::joined(wholemessage::framingFaults(*payload));
}

std::string faultsOfAnswer(const std::string& answer, const std::string& claim)
{
    auto request = makePayload("REQUEST");
    EXPECT_EQ(request->parse(claim), 0u);
    auto response = makePayload("RESPONSE");
    EXPECT_EQ(response->parse(answer), 0u);
    return wholemessage::joined(wholemessage::answerFaults(*response, *request));
}

class WholeMessage : public payload_test::OnFixtureDay {};

// Every fixture is whole, and every answer fixture answers the claim of its own kind.
TEST_F(WholeMessage, EveryFixtureIsWholeAndAnswersItsClaim)
{
    const char* const kAnswers[][2] = {
        {"v2/11_groups", "v2/01_groups"},     {"v2/12_groups", "v2/02_shortest"},
        {"v2/13_groups", "v2/03_groups"},     {"v2/21_groups", "v2/01_shortest"},
        {"v2/23_groups", "v2/03_shortest"},   {"v3/11_groups", "v3/01_groups"},
        {"v3/13_shortest", "v3/03_groups"},   {"v3/21_groups", "v3/01_no_secondary"},
        {"v3/23_shortest", "v3/03_shortest"}, {"v4/11_groups", "v4/07_groups"},
        {"v4/12_groups", "v4/02_shortest"},   {"v4/13_groups", "v4/03_groups"},
        {"v4/14_groups", "v4/04_shortest"},   {"v4/15_groups", "v4/05_shortest"},
        {"v4/16_groups", "v4/06_shortest"},   {"v4/18_groups", "v4/08_groups"},
        {"v4/19_groups", "v4/09_groups"},     {"v4/21_groups", "v4/07_shortest"},
        {"v4/23_shortest", "v4/03_shortest"}, {"v4/24_shortest", "v4/04_shortest"},
    };
    for (const auto& pair : kAnswers) {
        const std::string answer = readCdanet(std::string(pair[0]) + ".txt");
        const std::string claim = readCdanet(std::string(pair[1]) + ".txt");
        EXPECT_EQ(faultsOfClaim(claim), "") << pair[1];
        EXPECT_EQ(faultsOfAnswer(answer, claim), "") << pair[0] << " to " << pair[1];
    }
}

// Which codes each version lays out beyond the header: the others are read as the header alone.
TEST(Layouts, EachVersionLaysOutItsOwnTransactions)
{
    const std::vector<int> kLaidOut[] = {
        {1, 2, 3, 4, 11, 12, 13, 21, 23},
        {1, 3, 11, 13, 21, 23},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 18, 19, 21, 23},
    };
    for (int version = 2; version <= 4; ++version) {
        std::vector<int> found;
        for (int code = -1; code <= 30; ++code)
            if (CPayloadCDAnet::hasLayout(version, code)) found.push_back(code);
        EXPECT_EQ(found, kLaidOut[version - 2]) << "version " << version;
    }
    EXPECT_FALSE(CPayloadCDAnet::hasLayout(5, 1));
}

// ---------------------------------------------------------------- claims

struct ClaimCase {
    const char* name;
    std::function<std::string()> claim;
    const char* faults; // as joined
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

const ClaimCase kClaimCases[] = {
    {"v4_three_characters_counted", [] { return countedTail(readCdanet("v4/01_shortest.txt"), "XYZ", kV4Claim); },
     "3 characters follow the last field its layout reads"},
    {"v2_three_characters_counted", [] { return countedTail(readCdanet("v2/01_groups.txt"), "XYZ", kV2Claim); },
     "3 characters follow the last field its layout reads"},
    {"v4_three_characters_uncounted", [] { return readCdanet("v4/01_shortest.txt") + "XYZ"; },
     "044: Message Length Field did not match length of message received; "
     "3 characters follow the last field its layout reads"},
    {"v4_cut_to_200", [] { return readCdanet("v4/01_shortest.txt").substr(0, 200); },
     "044: Message Length Field did not match length of message received"},
    {"v4_lines_cut_length_made_to_match",
     [] { return replaced(readCdanet("v4/01_groups.txt").substr(0, 444), kV4Claim.offset, "00444"); },
     "the text ends before the fields its layout announces (444 bytes)"},
    {"v2_code_without_layout", [] { return replaced(readCdanet("v2/04_shortest.txt"), 20, "05"); },
     "transaction 05 has no layout in version 2"},
    {"a04_a_response_code", [] { return replaced(readCdanet("v4/01_shortest.txt"), 20, "11"); },
     "A04 \"11\" is not a request transaction code"},
    {"a04_not_a_number", [] { return replaced(readCdanet("v4/01_shortest.txt"), 20, "x1"); },
     "A04 \"x1\" is not a request transaction code"},
    {"trailing_line_ends_are_not_text", [] { return readCdanet("v4/01_shortest.txt") + "\r\n"; }, ""},
};

class ClaimFraming : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimFraming, FaultsAreJudgedFromTheText)
{
    EXPECT_EQ(faultsOfClaim(GetParam().claim()), GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(Payload, ClaimFraming, ::testing::ValuesIn(kClaimCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- answers

struct AnswerCase {
    const char* name;
    const char* claim; // fixture
    std::function<std::string()> answer;
    const char* faults; // as joined
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kV4Claim01 = "v4/01_shortest.txt";
const char* const kV4Outstanding = "v4/04_shortest.txt";
const char* const kV2Outstanding = "v2/04_shortest.txt";

const AnswerCase kAnswerCases[] = {
    // The carrier's 044 is its verdict on the claim and passes; the answer's own length is judged all
    // the same, as is its own version.
    {"carrier_lists_044", kV4Claim01, carrierListing044, ""},
    {"carrier_lists_044_a07_states_999", kV4Claim01,
     [] { return replaced(carrierListing044(), kV4Answer.offset, "00999"); },
     "044: Message Length Field did not match length of message received"},
    {"carrier_lists_044_three_characters_after", kV4Claim01, [] { return carrierListing044() + "XYZ"; },
     "044: Message Length Field did not match length of message received; "
     "3 characters follow the last field its layout reads"},
    {"carrier_lists_003_a03_unreadable", kV4Claim01,
     [] { return replaced(replaced(carrierListing044(), kFirstCarrierCode, "003"), 18, "4X"); },
     "003: Missing/Invalid Version Number"},
    {"benefits_three_characters_counted", kV4Claim01,
     [] { return countedTail(readCdanet("v4/21_groups.txt"), "XYZ", kV4Answer); },
     "3 characters follow the last field its layout reads"},
    // The answer is one the claim can have, about the claim's provider and office.
    {"reversal_response_to_a_claim", kV4Claim01, [] { return readCdanet("v4/12_shortest.txt"); },
     "transaction 12 does not answer a request 01"},
    {"claim_acknowledgement_to_a_reversal", "v4/02_shortest.txt", [] { return readCdanet("v4/11_shortest.txt"); },
     "transaction 11 does not answer a request 02"},
    {"email_to_a_claim", kV4Claim01, [] { return readCdanet("v4/24_shortest.txt"); },
     "transaction 24 does not answer a request 01"},
    {"another_provider", kV4Claim01,
     [] { return replaced(readCdanet("v4/11_shortest.txt"), kV4AnswerB01, "987654321"); },
     "B01 \"987654321\" is not the claim's \"123456789\""},
    {"another_office", kV4Claim01, [] { return replaced(readCdanet("v4/21_shortest.txt"), kV4AnswerB02, "0002"); },
     "B02 \"0002\" is not the claim's \"0001\""},
    {"payment_reconciliation_for_another_office", "v4/05_shortest.txt",
     [] { return replaced(readCdanet("v4/15_groups.txt"), 28, "0002"); }, "B02 \"0002\" is not the claim's \"0001\""},
    {"another_sequence", kV4Claim01, [] { return fixtures::withSequence(readCdanet("v4/11_shortest.txt"), "000018"); },
     "A02 \"000018\" is not the claim's sequence \"000017\""},
    // The mailbox (04) hands over earlier transactions: their own codes, sequences and providers.
    {"outstanding_earlier_transaction", kV4Outstanding,
     [] {
         const std::string other = replaced(readCdanet("v4/21_shortest.txt"), kV4AnswerB01, "987654321");
         return fixtures::withSequence(other, "000003");
     },
     ""},
    // Only the header of a code its version does not lay out is read: it passes as it stands to an
    // office of the same version, never into another version.
    {"email_with_text_same_version", kV4Outstanding,
     [] { return readCdanet("v4/24_shortest.txt") + "00052 MESSAGE FROM THE CARRIER"; }, ""},
    {"v2_header_only_with_text_same_version", kV2Outstanding,
     [] { return replaced(readCdanet("v2/11_shortest.txt"), 20, "14"); }, ""},
    {"email_into_another_version", kV2Outstanding, [] { return readCdanet("v4/24_shortest.txt") + "TEXT"; },
     "transaction 24 has no layout in version 4: its text cannot be re-expressed in version 2"},
    {"no_layout_in_the_offices_version", kV2Outstanding, [] { return readCdanet("v4/14_shortest.txt"); },
     "transaction 14 has no layout in version 2, the office's: its text would be lost"},
};

class AnswerFit : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerFit, FaultsAreJudgedFromTheAnswerAndItsClaim)
{
    EXPECT_EQ(faultsOfAnswer(GetParam().answer(), readCdanet(GetParam().claim)), GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(Payload, AnswerFit, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
