// Re-expressing messages of versions 2 and 4 in version 3: the rewrites, the lab fee sum that must
// never be cut, the rejection rule, and round trips through version 2.
#include "cdanet3_fixtures.h"

#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet3.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cdanet_fixture::errorCodes;
using cdanet_fixture::Fields;
using cdanet_fixture::SourceMsg;

// Any version but 2 reads the fixture's version 4 table.
const CDAnetFldDef* tableOf(int version)
{
    return version == 2 ? ZIVAnet2Msg::CDAnet2Flds : cdanet_fixture::kVersion4Flds;
}

// Builds a minimal source. It holds A01-A03, with A03 set to "02" or "04", and an A04 of "01" only
// when the extra fields bring none. F06 is "2", so the source declares two procedure lines. The
// extra fields follow in their given order, so a supplied A04 lands after F06.
Fields withHeader(int version, const Fields& extra)
{
    bool hasCode = false;
    // Any A04 among the extra fields suppresses the default transaction code.
    for (const auto& f : extra) hasCode = hasCode || f.id == "A04";
    Fields fields = {{"A01", "OFFICEPREFIX"}, {"A02", "7"}, {"A03", version == 2 ? "02" : "04"}};
    if (!hasCode) fields.push_back({"A04", "01"});
    fields.push_back({"F06", "2"});
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
}

class TranslationDay : public ::testing::Test {
protected:
    // Uses the same pinned day as the version 3 fixtures, so translated dates face the same
    // version 3 date rules.
    relayclock::ScopedNow m_now{cdanet_fixture::localNoon(v3fix::kYear, v3fix::kMonth, v3fix::kDay)};
};

// ---------------------------------------------------------------- rewrites, field by field

struct RewriteCase {
    const char* name;
    int sourceVersion;
    Fields source; // the source's fields besides its header (A03, A04 "01" unless given) and F06 "2"
    const char* id;
    // Which occurrence of the field to read, for example 1 for the second procedure line.
    int index;
    const char* expected; // the stored version 3 value
};
void PrintTo(const RewriteCase& c, std::ostream* os)
{
    *os << c.name;
}

const RewriteCase kRewrites[] = {
    {"header_states_version_3", 2, {}, "A03", 0, "03"},
    {"billing_provider_from_v2", 2, {{"B01", "123456789"}, {"B02", "0001"}}, "B03", 0, "123456789"},
    {"billing_office_from_v2", 2, {{"B01", "123456789"}, {"B02", "0001"}}, "B04", 0, "0001"},
    {"billing_provider_kept_from_v4", 4, {{"B01", "123456789"}, {"B03", "987654321"}}, "B03", 0, "987654321"},
    {"c09_0_to_4_from_v2", 2, {{"C09", "0"}}, "C09", 0, "4"},
    {"c09_1_kept_from_v2", 2, {{"C09", "1"}}, "C09", 0, "1"},
    {"c09_0_kept_from_v4", 4, {{"C09", "0"}}, "C09", 0, "0"},
    {"a08_kept_from_v2", 2, {{"A08", "1"}}, "A08", 0, "1"},
    {"c01_long_keeps_head", 4, {{"C01", "ABC123456789"}}, "C01", 0, "ABC12345"},
    {"d10_a_to_e_from_v4", 4, {{"D10", "A"}}, "D10", 0, "E"},
    {"d10_a_kept_from_v2", 2, {{"D10", "A"}}, "D10", 0, "A"},
    {"f01_4_to_0_from_v4", 4, {{"F01", "4"}}, "F01", 0, "0"},
    {"f15_x_takes_lower_o_to_y", 4, {{"F15", "X"}, {"F18", "O"}}, "F15", 0, "Y"},
    {"f15_x_takes_lower_n", 4, {{"F15", "X"}, {"F18", "N"}}, "F15", 0, "N"},
    {"f05_o_to_y", 4, {{"F05", "O"}}, "F05", 0, "Y"},
    {"f05_o_kept_from_v2", 2, {{"F05", "O"}}, "F05", 0, "O"},
    {"f13_adds_second_lab_fee", 4, {{"F13", "150"}, {"F36", "200"}}, "F13", 0, "000350"},
    {"f13_sum_per_line", 4, {{"F13", "150"}, {"F36", "200"}, {"F13", "1"}, {"F36", "2"}}, "F13", 1, "000003"},
    {"f13_kept_from_v2", 2, {{"F13", "150"}}, "F13", 0, "000150"},
    {"plan_fields_follow_lines", 4, {{"C12", "N"}, {"C13", "12"}}, "C13", 0, "012"},
    {"g02_form_04_is_certified", 4, {{"A04", "11"}, {"G42", "04"}}, "G02", 0, "Y"},
    {"g02_other_form_not_certified", 4, {{"A04", "23"}, {"G42", "07"}}, "G02", 0, "N"},
    {"g02_kept_from_v2", 2, {{"A04", "13"}, {"G02", "Y"}}, "G02", 0, "Y"},
    {"g09_mailbox_n_to_0", 4, {{"A04", "21"}, {"A11", "N"}}, "G09", 0, "0"},
    {"g09_mailbox_y_to_1", 4, {{"A04", "21"}, {"A11", "Y"}}, "G09", 0, "1"},
};

class Version3Rewrite : public TranslationDay, public ::testing::WithParamInterface<RewriteCase> {};

// Each rewrite must record no error. A07 must equal the length of the regenerated wire in four
// digits: 10000 plus the size, with the leading 1 dropped, so 446 characters give 10446 and then
// 0446.
TEST_P(Version3Rewrite, StoresTheVersion3Value)
{
    const RewriteCase& c = GetParam();
    SourceMsg source(c.sourceVersion, tableOf(c.sourceVersion), withHeader(c.sourceVersion, c.source));
    ZIVAnet3Msg msg;
    msg.parse(&source);
    EXPECT_EQ(msg.getFieldValue(c.id, c.index), c.expected);
    EXPECT_EQ(msg.getErrorCount(), 0);
    EXPECT_EQ(msg.getFieldValue("A07", 0), std::to_string(10000 + msg.getWire().size()).substr(1));
}

INSTANTIATE_TEST_SUITE_P(Translation, Version3Rewrite, ::testing::ValuesIn(kRewrites),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- sums that do not fit

struct OverflowCase {
    const char* name;
    const char* tx;
    const char* fee;
    const char* secondFee;
};
void PrintTo(const OverflowCase& c, std::ostream* os)
{
    *os << c.name;
}

// F13 holds six digits, so 999999 + 1 = 1000000 and 999999 + 999999 = 1999998 both need seven.
const OverflowCase kOverflows[] = {
    {"claim_one_over", "01", "999999", "1"},
    {"predetermination_both_full", "03", "999999", "999999"},
};

class Version3LabFeeOverflow : public TranslationDay, public ::testing::WithParamInterface<OverflowCase> {};

// The sum is never cut to six digits. The translation leaves no fields and an empty wire, and it
// records no error, so the field count is the only sign.
TEST_P(Version3LabFeeOverflow, LeavesTheMessageEmptyInsteadOfCuttingTheAmount)
{
    const OverflowCase& c = GetParam();
    SourceMsg source(4, cdanet_fixture::kVersion4Flds,
                     withHeader(4, {{"A04", c.tx}, {"C12", "N"}, {"F13", c.fee}, {"F36", c.secondFee}}));
    ZIVAnet3Msg msg;
    msg.parse(&source);
    EXPECT_EQ(msg.getFieldCount(), 0u);
    EXPECT_EQ(msg.getWire(), "");
    EXPECT_EQ(msg.getErrorCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Translation, Version3LabFeeOverflow, ::testing::ValuesIn(kOverflows),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- rejection rule

struct RejectionCase {
    const char* name;
    int version;    // of the source request
    // Picks which acknowledgement, 11 or 13, the version 3 message answers with.
    int answerCode; // preset on the version 3 message
};
void PrintTo(const RejectionCase& c, std::ostream* os)
{
    *os << c.name;
}

const RejectionCase kRejections[] = {
    {"ack11_from_v4", 4, 11},
    {"ack13_from_v2", 2, 13},
};

class Version3Rejection : public TranslationDay, public ::testing::WithParamInterface<RejectionCase> {};

// The source request carries two recorded errors and a G06 of 5. The answer ignores that G06 and
// counts the errors itself, giving 02, and marks itself rejected with G05 R.
TEST_P(Version3Rejection, ListsTheSourceErrorsAsARejection)
{
    const RejectionCase& c = GetParam();
    SourceMsg request(c.version, tableOf(c.version), withHeader(c.version, {{"G06", "5"}}));
    request.setTransactionCode(1);
    request.addError(36, 0, 2);
    request.addError(44, 1, 0); // in front
    ZIVAnet3Msg msg;
    msg.setTransactionCode(c.answerCode);
    msg.parse(&request);

    EXPECT_EQ(msg.getFieldValue("G05", 0), "R");
    EXPECT_EQ(msg.getFieldValue("G06", 0), "02");
    const std::string wire = msg.getWire();
    // The last 8 characters are the two error lines, each an F07 followed by a three-digit G08: 0
    // with 044, then 2 with 036. So the third argument of addError ends up as F07.
    EXPECT_EQ(wire.substr(wire.size() - 8), "00442036");
    EXPECT_EQ(errorCodes(msg), (std::vector<int>{44, 36}));
}

INSTANTIATE_TEST_SUITE_P(Translation, Version3Rejection, ::testing::ValuesIn(kRejections),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- through version 2

struct ThroughCase {
    const char* name;
    std::function<Fields()> make;
    std::vector<const char*> changed; // fields whose value the two rewrites do not give back
};
void PrintTo(const ThroughCase& c, std::ostream* os)
{
    *os << c.name;
}

// F16 is listed twice for the claim because each of its two lines loses its procedure type.
const ThroughCase kThrough[] = {
    // Version 2 lacks the billing provider (it becomes the treating one), the secondary relationship
    // and the procedure types; its subscriber number keeps the last 11 characters and its e-mail
    // flag turns a blank A08 into "0".
    {"claim", [] { return v3fix::treatment(true, 2); }, {"A08", "B03", "B04", "C02", "E06", "F16", "F16"}},
    {"predetermination", [] { return v3fix::treatment(false, 1); }, {"A08", "B03", "B04", "C02", "E06", "F16"}},
    {"ack11",
     [] {
         return v3fix::acknowledgement("11", {"036", "042"});
     },
     {}},
    {"ack13", [] { return v3fix::acknowledgement("13", {"009"}); }, {}},
    {"answer23", [] { return v3fix::acknowledgement("23", {"049"}); }, {}},
    {"benefits", [] { return v3fix::benefits(2, 1, 3); }, {}},
};

class Version3ThroughVersion2 : public TranslationDay, public ::testing::WithParamInterface<ThroughCase> {};

// A version 3 message goes through version 2 and back. The length must come back whole even where
// field values differ, and the error codes must survive both rewrites.
TEST_P(Version3ThroughVersion2, GivesBackTheSameFields)
{
    const Fields fields = GetParam().make();
    const std::string wire = cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, fields);
    ZIVAnet3Msg original;
    original.parse(wire.c_str());
    ZIVAnet2Msg middle;
    middle.parse(&original);
    ZIVAnet3Msg back;
    back.parse(&middle);

    EXPECT_EQ(back.getWire().size(), wire.size());
    EXPECT_EQ(cdanet_fixture::differingFields(original, back, fields),
              std::vector<std::string>(GetParam().changed.begin(), GetParam().changed.end()));
    EXPECT_EQ(errorCodes(back), errorCodes(original));
}

INSTANTIATE_TEST_SUITE_P(Translation, Version3ThroughVersion2, ::testing::ValuesIn(kThrough),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
