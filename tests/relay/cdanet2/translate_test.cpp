// Re-expressing messages of versions 3 and 4 in version 2: the rewrites, the lab fee sum that must
// never be cut, the rejection rule, and round trips through version 3.
#include "cdanet2_fixtures.h"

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

// Version 3 uses the version 3 table; any other version uses the version 4 fixture table.
const CDAnetFldDef* tableOf(int version)
{
    return version == 3 ? ZIVAnet3Msg::CDAnet3Flds : cdanet_fixture::kVersion4Flds;
}

class TranslationDay : public ::testing::Test {
protected:
    // Same pinned day as the version 2 fixtures, so the source dates pass the date rules.
    relayclock::ScopedNow m_now{cdanet_fixture::localNoon(v2fix::kYear, v2fix::kMonth, v2fix::kDay)};
};

// ---------------------------------------------------------------- rewrites, field by field

struct RewriteCase {
    const char* name;
    int sourceVersion;
    Fields source; // the source's fields besides its header (A03, A04 "01" unless given) and F06 "2"
    const char* id;
    // Occurrence to read on the version 2 message.
    int index;
    const char* expected; // the stored version 2 value
};
void PrintTo(const RewriteCase& c, std::ostream* os)
{
    *os << c.name;
}

const RewriteCase kRewrites[] = {
    {"header_states_version_2", 4, {}, "A03", 0, "02"},
    {"a08_blank_to_0", 4, {{"A08", " "}}, "A08", 0, "0"},
    {"a08_e_to_1", 3, {{"A08", "E"}}, "A08", 0, "1"},
    {"a08_other_to_2", 4, {{"A08", "M"}}, "A08", 0, "2"},
    {"c01_long_keeps_tail", 4, {{"C01", "ABC123456789"}}, "C01", 0, "23456789"},
    {"c01_short_kept", 4, {{"C01", "POL1"}}, "C01", 0, "POL1    "},
    {"c01_inner_blank_keeps_head", 4, {{"C01", "ABC 23456789"}}, "C01", 0, "ABC 2345"},
    {"c02_long_keeps_tail_v3", 3, {{"C02", "SUB123456789"}}, "C02", 0, "UB123456789"},
    {"c02_long_keeps_tail_v4", 4, {{"C02", "SUB12345678X"}}, "C02", 0, "UB12345678X"},
    {"e02_long_keeps_tail", 4, {{"E02", "SEC123456789"}}, "E02", 0, "23456789"},
    {"e03_long_keeps_tail", 4, {{"E03", "SSUB12345678"}}, "E03", 0, "SUB12345678"},
    {"c09_4_to_0_from_v4", 4, {{"C09", "4"}}, "C09", 0, "0"},
    {"c09_4_kept_from_v3", 3, {{"C09", "4"}}, "C09", 0, "4"},
    {"d10_a_to_e_from_v4", 4, {{"D10", "A"}}, "D10", 0, "E"},
    {"d10_a_kept_from_v3", 3, {{"D10", "A"}}, "D10", 0, "A"},
    {"f01_4_to_0_from_v4", 4, {{"F01", "4"}}, "F01", 0, "0"},
    {"f01_4_kept_from_v3", 3, {{"F01", "4"}}, "F01", 0, "4"},
    {"f15_x_takes_lower_o_to_y", 4, {{"F15", "X"}, {"F18", "O"}}, "F15", 0, "Y"},
    {"f15_x_takes_lower_n", 4, {{"F15", "X"}, {"F18", "N"}}, "F15", 0, "N"},
    {"f15_x_with_lower_x_to_y", 4, {{"F15", "X"}, {"F18", "X"}}, "F15", 0, "Y"},
    {"f15_o_to_y", 4, {{"F15", "O"}}, "F15", 0, "Y"},
    {"f15_n_kept", 4, {{"F15", "N"}, {"F18", "Y"}}, "F15", 0, "N"},
    {"f15_x_kept_from_v3", 3, {{"F15", "X"}}, "F15", 0, "X"},
    {"f05_o_to_y", 4, {{"F05", "O"}}, "F05", 0, "Y"},
    {"f13_adds_second_lab_fee", 4, {{"F13", "150"}, {"F36", "200"}, {"F13", "1"}, {"F36", "2"}}, "F13", 0, "000350"},
    {"f13_sum_per_line", 4, {{"F13", "150"}, {"F36", "200"}, {"F13", "1"}, {"F36", "2"}}, "F13", 1, "000003"},
    {"f13_sum_just_fits", 4, {{"F13", "999998"}, {"F36", "1"}}, "F13", 0, "999999"},
    {"f13_kept_from_v3", 3, {{"F13", "150"}}, "F13", 0, "000150"},
    {"g02_form_04_is_certified", 4, {{"A04", "11"}, {"G42", "04"}}, "G02", 0, "Y"},
    {"g02_other_form_not_certified", 4, {{"A04", "13"}, {"G42", "06"}}, "G02", 0, "N"},
    {"g02_defaults_to_n_from_v3", 3, {{"A04", "23"}}, "G02", 0, "N"},
    {"g09_mailbox_n_to_0", 4, {{"A04", "21"}, {"A11", "N"}}, "G09", 0, "0"},
    {"g09_mailbox_y_to_1", 4, {{"A04", "21"}, {"A11", "Y"}}, "G09", 0, "1"},
};

// Builds the source field list: header with A02 "7" and A03 by version, A04 "01" unless the case
// gives one, then F06 "2", then the case's fields.
Fields withHeader(int version, const Fields& extra)
{
    bool hasCode = false;
    // The default A04 is left out when the case supplies its own, so the message never holds two.
    for (const auto& f : extra) hasCode = hasCode || f.id == "A04";
    Fields fields = {{"A01", "OFFICEPREFIX"}, {"A02", "7"}, {"A03", version == 3 ? "03" : "04"}};
    if (!hasCode) fields.push_back({"A04", "01"});
    fields.push_back({"F06", "2"});
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
}

class Version2Rewrite : public TranslationDay, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(Version2Rewrite, StoresTheVersion2Value)
{
    const RewriteCase& c = GetParam();
    // SourceMsg pairs the version with its table and the field list.
    SourceMsg source(c.sourceVersion, tableOf(c.sourceVersion), withHeader(c.sourceVersion, c.source));
    ZIVAnet2Msg msg;
    msg.parse(&source);
    EXPECT_EQ(msg.getFieldValue(c.id, c.index), c.expected);
    // A translated message keeps no reading errors of its own, and states its real length.
    EXPECT_EQ(msg.getErrorCount(), 0);
    // Adding 10000 and dropping the first digit zero-pads to four: a 444-character wire gives
    // "10444", then "0444".
    EXPECT_EQ(msg.getFieldValue("A07", 0), std::to_string(10000 + msg.getWire().size()).substr(1));
}

INSTANTIATE_TEST_SUITE_P(Translation, Version2Rewrite, ::testing::ValuesIn(kRewrites),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- sums that do not fit

struct OverflowCase {
    const char* name;
    const char* tx;
    const char* secondLine13;
    const char* secondLine36;
};
void PrintTo(const OverflowCase& c, std::ostream* os)
{
    *os << c.name;
}

const OverflowCase kOverflows[] = {
    {"claim_one_over", "01", "999999", "1"},
    {"claim_both_full", "01", "999999", "999999"},
    {"predetermination", "03", "500000", "500000"},
};

class Version2LabFeeOverflow : public TranslationDay, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(Version2LabFeeOverflow, LeavesTheMessageEmptyInsteadOfCuttingTheAmount)
{
    const OverflowCase& c = GetParam();
    SourceMsg source(4, cdanet_fixture::kVersion4Flds,
                     withHeader(4, {{"A04", c.tx},
                                    {"F13", "100"},
                                    {"F36", "0"},
                                    {"F13", c.secondLine13},
                                    {"F36", c.secondLine36}}));
    ZIVAnet2Msg msg;
    msg.parse(&source);
    // Instead of storing a cut sum, the translation leaves no fields, an empty wire and no errors.
    EXPECT_EQ(msg.getFieldCount(), 0u);
    EXPECT_EQ(msg.getWire(), "");
    EXPECT_EQ(msg.getErrorCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Translation, Version2LabFeeOverflow, ::testing::ValuesIn(kOverflows),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(TranslationDay, MessageReadAgainAfterAFailedTranslationIsComplete)
{
    SourceMsg bad(4, cdanet_fixture::kVersion4Flds, withHeader(4, {{"F13", "999999"}, {"F36", "1"}}));
    SourceMsg good(4, cdanet_fixture::kVersion4Flds, withHeader(4, {{"F13", "1"}, {"F36", "1"}}));
    ZIVAnet2Msg msg;
    msg.parse(&bad);
    // The failed translation must leave nothing behind that spoils this one.
    msg.parse(&good);
    // 1 + 1 gives "000002", and the wire has the full two-line claim length, 370 + 2 × 37 = 444.
    EXPECT_EQ(msg.getFieldValue("F13", 0), "000002");
    EXPECT_EQ(msg.getWire().size(), 370u + 2 * 37);
}

// ---------------------------------------------------------------- rejection rule

struct RejectionCase {
    const char* name;
    int version;     // of the source request
    int answerCode;  // preset on the version 2 message
    // Expected F07 and G08 values in order; joined together they must end the wire.
    Fields expected; // the error lines appended after the single fields
};
void PrintTo(const RejectionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Error 36 on instance 2 and 44 on instance 0 become the lines "2"/"036" and "0"/"044";
// transaction 12 carries G08 only.
const RejectionCase kRejections[] = {
    {"ack11_from_v4", 4, 11, {{"F07", "2"}, {"G08", "036"}, {"F07", "0"}, {"G08", "044"}}},
    {"ack12_from_v4", 4, 12, {{"G08", "036"}, {"G08", "044"}}},
    {"ack13_from_v3", 3, 13, {{"F07", "2"}, {"G08", "036"}, {"F07", "0"}, {"G08", "044"}}},
};

class Version2Rejection : public TranslationDay, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(Version2Rejection, ListsTheSourceErrorsAsARejection)
{
    const RejectionCase& c = GetParam();
    SourceMsg request(c.version, tableOf(c.version), withHeader(c.version, {{"G06", "0"}}));
    // The source is a request 01 with errors, while the version 2 message is preset to another
    // code; together they trigger the rejection.
    request.setTransactionCode(1);
    // The last argument is the instance, as the final instance check shows.
    request.addError(36, 0, 2);
    request.addError(44, 0, 0);
    ZIVAnet2Msg msg;
    msg.setTransactionCode(c.answerCode);
    msg.parse(&request);

    EXPECT_EQ(msg.getFieldValue("A04", 0), std::to_string(c.answerCode));
    EXPECT_EQ(msg.getFieldValue("G05", 0), "R");
    // The two error lines, counted in two digits.
    EXPECT_EQ(msg.getFieldValue("G06", 0), "02");
    const std::string wire = msg.getWire();
    std::string lines;
    for (const auto& f : c.expected) lines += f.value;
    ASSERT_GE(wire.size(), lines.size());
    // The error lines must be the last bytes of the wire.
    EXPECT_EQ(wire.substr(wire.size() - lines.size()), lines);
    // The carrier codes are what the rejection carries.
    EXPECT_EQ(errorCodes(msg), (std::vector<int>{36, 44}));
    // Transaction 12 has no line numbers, so 36 reports instance 0 there.
    EXPECT_EQ(cdanet_fixture::errorInstance(msg, 36), c.answerCode == 12 ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(Translation, Version2Rejection, ::testing::ValuesIn(kRejections),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(TranslationDay, RejectionNeedsAFaultySourceOfAnotherCode)
{
    // Without errors in the request: an ordinary acknowledgement.
    SourceMsg clean(4, cdanet_fixture::kVersion4Flds, withHeader(4, {{"G05", "A"}}));
    clean.setTransactionCode(1);
    ZIVAnet2Msg msg;
    msg.setTransactionCode(11);
    msg.parse(&clean);
    EXPECT_EQ(msg.getFieldValue("G05", 0), "A");
    // Same 146 characters as the error-free acknowledgement 11 round trip.
    EXPECT_EQ(msg.getWire().size(), 146u);

    // Transaction 23 has no rejection rule.
    SourceMsg faulty(4, cdanet_fixture::kVersion4Flds, withHeader(4, {{"G05", "A"}}));
    faulty.setTransactionCode(1);
    faulty.addError(36, 0, 1);
    ZIVAnet2Msg answer;
    answer.setTransactionCode(23);
    answer.parse(&faulty);
    EXPECT_EQ(answer.getFieldValue("G05", 0), "A");
    // No rejection: G05 stays "A" and the source error is not carried.
    EXPECT_EQ(answer.getErrorCount(), 0);
}

// ---------------------------------------------------------------- through version 3

struct ThroughCase {
    const char* name;
    std::function<Fields()> make;
    std::vector<const char*> changed; // fields whose value the two rewrites do not give back
};
void PrintTo(const ThroughCase& c, std::ostream* os)
{
    *os << c.name;
}

const ThroughCase kThrough[] = {
    // Version 3 has no "no exception" 0 (it becomes 4, which version 2 keeps) and its e-mail flag
    // "0" is no materials code, which version 2 reads as "2".
    {"claim", [] { return v2fix::treatment(true, 2); }, {"A08", "C09"}},
    {"predetermination", [] { return v2fix::treatment(false, 1); }, {"A08", "C09"}},
    {"ack11",
     [] {
         return v2fix::acknowledgement("11", {"036", "042"});
     },
     {}},
    {"ack13", [] { return v2fix::acknowledgement("13", {"009"}); }, {}},
    {"answer23", [] { return v2fix::acknowledgement("23", {"049"}); }, {}},
    {"benefits", [] { return v2fix::benefits(2, 1, 3); }, {}},
};

class Version2ThroughVersion3 : public TranslationDay, public ::testing::WithParamInterface<ThroughCase> {};

// Each case goes version 2, then version 3, then version 2 again, and is compared field by field
// with the original.
TEST_P(Version2ThroughVersion3, GivesBackTheSameFields)
{
    const Fields fields = GetParam().make();
    const std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields);
    ZIVAnet2Msg original;
    original.parse(wire.c_str());
    ZIVAnet3Msg middle;
    middle.parse(&original);
    ZIVAnet2Msg back;
    back.parse(&middle);

    // The twice-translated wire keeps the original length even where values change.
    EXPECT_EQ(back.getWire().size(), wire.size());
    // Field by field, so that a difference names its field.
    EXPECT_EQ(cdanet_fixture::differingFields(original, back, fields),
              std::vector<std::string>(GetParam().changed.begin(), GetParam().changed.end()));
    // Carrier codes such as 36 and 42 of the acknowledgement must come through both translations.
    EXPECT_EQ(errorCodes(back), errorCodes(original));
}

INSTANTIATE_TEST_SUITE_P(Translation, Version2ThroughVersion3, ::testing::ValuesIn(kThrough),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
