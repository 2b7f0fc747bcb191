// Version 3 messages: round trips of every transaction, the layout rules and their error codes.
#include "cdanet3_fixtures.h"

#include "relay/cdanet/cdanet3.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cdanet_fixture::Fields;

using cdanet_fixture::errorCodes;
using cdanet_fixture::errorInstance;

// Pins the clock to noon on the fixture day, 2024-06-15, so the date rules give the same answer on
// every run: 20240616 counts as tomorrow and 20230615 as 366 days back.
class PinnedDay : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{cdanet_fixture::localNoon(v3fix::kYear, v3fix::kMonth, v3fix::kDay)};
};

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    const char* name;
    std::function<Fields()> make;
    size_t length;            // from the layout's length formula
    std::vector<int> carried; // error codes that the response itself carries
};
// Makes GoogleTest print only the case name when a parameterised case fails, not the raw bytes of
// the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

// Lengths follow from the field widths: 402 plus 44 per claim line, 387 plus 36 per
// predetermination line, and 19 more for C13-C15, so 7 claim lines with plan fields give 402 + 308
// + 19 = 729. Answers start at 145. Each error line adds 4 (F07 and a three-digit G08), and G27
// adds 1 on an 11, so 145 + 1 + 4 = 150 and 145 + 2 * 4 = 153.
const RoundTripCase kRoundTrips[] = {
    {"claim_1_line", [] { return v3fix::treatment(true, 1); }, 402 + 44, {}},
    {"claim_7_lines_plan_fields", [] { return v3fix::treatment(true, 7, true); }, 402 + 7 * 44 + 19, {}},
    {"predetermination_2_lines", [] { return v3fix::treatment(false, 2); }, 387 + 2 * 36, {}},
    {"predetermination_plan_fields", [] { return v3fix::treatment(false, 1, true); }, 387 + 36 + 19, {}},
    {"ack11_one_error", [] { return v3fix::acknowledgement("11", {"036"}); }, 150, {36}},
    {"ack13_two_errors",
     [] {
         return v3fix::acknowledgement("13", {"036", "042"});
     },
     153,
     {36, 42}},
    {"answer23_no_errors", [] { return v3fix::acknowledgement("23", {}); }, 145, {}},
    {"benefits_2_1_3", [] { return v3fix::benefits(2, 1, 3); }, 414, {}},
};

class Version3RoundTrip : public PinnedDay, public ::testing::WithParamInterface<RoundTripCase> {};

// The length is asserted first, so a fixture of the wrong size ends the case before the parser
// runs. A clean parse reports only the codes the response carries in its own error lines, and
// regeneration must match byte for byte.
TEST_P(Version3RoundTrip, ParsesCleanAndRegeneratesTheSameBytes)
{
    const std::string wire = cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, GetParam().make());
    ASSERT_EQ(wire.size(), GetParam().length);
    ZIVAnet3Msg msg;
    msg.parse(wire.c_str());
    EXPECT_EQ(errorCodes(msg), GetParam().carried);
    EXPECT_EQ(msg.getWire(), wire);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Version3RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PinnedDay, ErrorLineOfAcknowledgementFollowsTheLanguage)
{
    const std::string wire = cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, v3fix::acknowledgement("11", {"036"}));
    // An answer with no errors is 145 characters long, so index 145 holds the G27 of an 11 and
    // index 146 starts the first error line.
    EXPECT_EQ(wire[145], 'F'); // G27
    EXPECT_EQ(wire[146], '1'); // F07 of the error line
    ZIVAnet3Msg msg;
    msg.parse(wire.c_str());
    EXPECT_EQ(errorInstance(msg, 36), 1);
}

// ---------------------------------------------------------------- rules and their errors

struct Override {
    const char* id;
    std::string value;
    // Which occurrence of the field to override, 0 for the first procedure line.
    int index;
};

struct RuleCase {
    const char* name;
    bool claim; // 01, else 03
    std::vector<Override> overrides;
    std::vector<int> errors; // in recorded order
    int instanceOfFirst;     // instance of the first error, -1 when not checked
};
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case starts from a two-line fixture. The recorded instance of a line field is one above the
// override index, so F09 at index 1 gives instance 2, while header fields give 0. A patient born
// 20050614 is 19 on the pinned day. Because 2024 is a leap year, 20230615 lies 366 days back.
const RuleCase kRules[] = {
    {"no_secondary_coverage_is_all_errors",
     true,
     {{"E01", "0", 0}, {"E02", "", 0}, {"E03", "", 0}, {"E06", "0", 0}, {"E04", "0", 0}},
     {26, 27, 29, 71, 30},
     0},
    {"secondary_plan_inner_blank", true, {{"E02", "12 45", 0}}, {27}, 0},
    {"c01_inner_blank", false, {{"C01", "1234 678", 0}}, {9}, 0},
    {"billing_provider_missing", true, {{"B03", "", 0}}, {62}, 0},
    {"relationship_out_of_range_predetermination", false, {{"C03", "6", 0}}, {12}, 0},
    {"exception_0_out_of_range", true, {{"C09", "0", 0}}, {17}, 0},
    {"exception_4_passes", true, {{"C09", "4", 0}}, {}, -1},
    {"student_over_18_needs_school", true, {{"C09", "1", 0}, {"C05", "20050614", 0}}, {18}, 0},
    {"patient_born_tomorrow", true, {{"C05", "20240616", 0}}, {14}, 0},
    {"language_a_without_version4", true, {{"D10", "A", 0}}, {24}, 0},
    {"payee_1_with_blank_address_is_no_error", true, {{"D05", "", 0}, {"D07", "", 0}, {"D08", "", 0}}, {}, -1},
    {"accident_tomorrow", false, {{"F02", "20240616", 0}}, {33}, 0},
    {"initial_placement_o", true, {{"F15", "O", 0}}, {57}, 0},
    {"replacement_needs_date", false, {{"F15", "N", 0}}, {39}, 0},
    {"orthodontic_o_predetermination", false, {{"F05", "O", 0}}, {40}, 0},
    {"service_tomorrow", true, {{"F09", "20240616", 1}}, {74}, 2},
    {"service_366_days_old", true, {{"F09", "20230615", 0}}, {75}, 1},
    {"service_impossible_date", true, {{"F09", "20240231", 0}}, {36}, 1},
    {"procedure_types_each_known", true, {{"F16", "AB", 0}}, {}, -1},
    {"procedure_type_unknown", true, {{"F16", "Q", 1}}, {72}, 2},
    {"procedure_type_blank", false, {{"F16", "", 0}}, {72}, 1},
    {"fee_optional_on_claim", true, {{"F12", "0", 0}}, {}, -1},
    {"fee_mandatory_on_predetermination", false, {{"F12", "0", 1}}, {41}, 2},
    {"procedure_code_may_hold_letters", true, {{"F08", "A1101", 0}}, {}, -1},
};

class Version3Rules : public PinnedDay, public ::testing::WithParamInterface<RuleCase> {};

// Whatever errors the rules find, the faulty values are kept as read, so the wire still
// regenerates unchanged.
TEST_P(Version3Rules, RecordsTheErrorsOfTheRule)
{
    Fields fields = v3fix::treatment(GetParam().claim, 2);
    for (const Override& o : GetParam().overrides) cdanet_fixture::set(fields, o.id, o.value, o.index);
    const std::string wire = cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, fields);
    ZIVAnet3Msg msg;
    msg.parse(wire.c_str());
    const std::vector<int> codes = errorCodes(msg);
    EXPECT_EQ(codes, GetParam().errors);
    // A case marked -1, or one that found no error, skips the instance check.
    if (GetParam().instanceOfFirst >= 0 && !codes.empty()) {
        EXPECT_EQ(errorInstance(msg, codes[0]), GetParam().instanceOfFirst);
    }
    EXPECT_EQ(msg.getWire(), wire);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Version3Rules, ::testing::ValuesIn(kRules),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- reading edge cases

struct RefusedCase {
    const char* name;
    const char* wire;
};
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}
const RefusedCase kRefused[] = {
    {"reversal_02", "OFFICEPREFIX00012303020000"},
    {"pended_request_04", "OFFICEPREFIX00012303040000"},
};

// No clock is pinned, since these wires hold only a header.
class Version3Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Version3Refused, RequestWithoutLayoutIsRefused)
{
    ZIVAnet3Msg msg;
    msg.parse(GetParam().wire);
    ASSERT_GE(msg.getErrorCount(), 1);
    // The first recorded error must be 124, the refusal of a transaction with no layout.
    EXPECT_EQ(msg.getError(0, nullptr, nullptr, nullptr, 'E'), 124);
    // Only the four header fields survive, and nothing past the header is kept.
    EXPECT_EQ(msg.getFieldCount(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Version3Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& i) { return std::string(i.param.name); });

// The fixture is built with C13-C15 and then C12 is blanked, so the wire still ends with their 19
// characters. Parsing stops after the last line without an error, and the regenerated message
// lacks that tail.
TEST_F(PinnedDay, BlankPlanFlagEndsTheClaimAfterTheLastLine)
{
    // The same bytes with C13-C15 appended are read only when C12 is not blank.
    Fields fields = v3fix::treatment(true, 1, true);
    cdanet_fixture::set(fields, "C12", "");
    const std::string wire = cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, fields);
    ZIVAnet3Msg msg;
    msg.parse(wire.c_str());
    EXPECT_FALSE(msg.fieldExists("C13", 0));
    EXPECT_EQ(msg.getErrorCount(), 0); // A07 counts the 19 characters, which nobody reads
    EXPECT_EQ(msg.getWire(), wire.substr(0, wire.size() - 19));
}

} // namespace
