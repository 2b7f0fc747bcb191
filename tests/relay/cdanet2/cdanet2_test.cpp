// Version 2 messages: round trips of every transaction, the layout rules and their error codes.
#include "cdanet2_fixtures.h"

#include "relay/cdanet/cdanet2.h"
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

// Pins the clock to local noon of the fixtures' day, 2024-06-15, so every fixture date is valid
// and the date rules give the same result on every run.
class PinnedDay : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{cdanet_fixture::localNoon(v2fix::kYear, v2fix::kMonth, v2fix::kDay)};
};

// ---------------------------------------------------------------- round trips

struct RoundTripCase {
    const char* name;
    std::function<Fields()> make;
    size_t length;            // from the layout's length formula
    std::vector<int> carried; // error codes that the response itself carries
};
// gtest finds this overload and prints a case by its name instead of dumping the bytes of the
// std::function.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

const RoundTripCase kRoundTrips[] = {
    {"claim_1_line", [] { return v2fix::treatment(true, 1); }, 370 + 37, {}},
    {"claim_7_lines", [] { return v2fix::treatment(true, 7); }, 370 + 7 * 37, {}},
    {"reversal", [] { return v2fix::reversal(); }, 133, {}},
    {"predetermination_2_lines", [] { return v2fix::treatment(false, 2); }, 355 + 2 * 29, {}},
    {"pended_request", [] { return v2fix::pendedRequest(); }, 42, {}},
    {"ack11_no_errors", [] { return v2fix::acknowledgement("11", {}); }, 146, {}},
    {"ack11_two_errors",
     [] {
         return v2fix::acknowledgement("11", {"036", "042"});
     },
     146 + 8,
     {36, 42}},
    {"ack12_one_error", [] { return v2fix::acknowledgement("12", {"009"}); }, 144 + 3, {9}},
    {"ack13_two_errors",
     [] {
         return v2fix::acknowledgement("13", {"036", "042"});
     },
     145 + 8,
     {36, 42}},
    {"answer23_one_error", [] { return v2fix::acknowledgement("23", {"049"}); }, 145 + 4, {49}},
    {"benefits_2_1_3", [] { return v2fix::benefits(2, 1, 3); }, 414, {}},
    {"benefits_empty", [] { return v2fix::benefits(0, 0, 0); }, 103, {}},
};

class Version2RoundTrip : public PinnedDay, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(Version2RoundTrip, ParsesCleanAndRegeneratesTheSameBytes)
{
    // Asserted first so a wrong fixture stops the case before parsing.
    const std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, GetParam().make());
    ASSERT_EQ(wire.size(), GetParam().length);
    ZIVAnet2Msg msg;
    msg.parse(wire.c_str());
    // A valid response still reports its G08 codes as errors, which is what the carried list
    // holds.
    EXPECT_EQ(errorCodes(msg), GetParam().carried);
    EXPECT_EQ(msg.getWire(), wire);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Version2RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- rules and their errors

struct Override {
    const char* id;
    std::string value;
    // Occurrence of the field to overwrite, counted from 0.
    int index;
};

struct RuleCase {
    const char* name;
    const char* tx; // "01", "02" or "03"
    std::vector<Override> overrides;
    std::vector<int> errors; // in recorded order
    // Procedure line of the first error: 0 for single fields, 1 when F09 at index 0 is overridden,
    // 2 for index 1.
    int instanceOfFirst;     // instance of the first error, -1 when not checked
};
void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Transaction 02 is a reversal; anything else is a two-line treatment, a claim only for 01.
Fields requestOf(const std::string& tx)
{
    if (tx == "02") return v2fix::reversal();
    return v2fix::treatment(tx == "01", 2);
}

// Student age follows the day-after rule: born 2005-06-15 is 18 on the pinned day and needs no
// school, while 2005-06-14 is 19 and gives 18. A service date 366 days back, 2023-06-15, gives 75;
// 365 days back is accepted.
const RuleCase kRules[] = {
    {"c01_inner_blank_claim", "01", {{"C01", "1234 678", 0}}, {9}, 0},
    {"c01_inner_blank_reversal", "02", {{"C01", "1234 678", 0}}, {9}, 0},
    {"c01_inner_blank_predetermination", "03", {{"C01", "1234 678", 0}}, {9}, 0},
    {"no_secondary_blank_fields", "01", {{"E01", "000000", 0}}, {}, -1},
    {"secondary_needs_plan_number", "01", {{"E01", "123", 0}, {"E03", "SEC1", 0}, {"E04", "19790202", 0}}, {27}, 0},
    {"secondary_all_missing", "01", {{"E01", "123", 0}}, {27, 29, 30}, 0},
    {"blank_carrier_is_secondary",
     "01",
     {{"E01", "      ", 0}, {"E03", "SEC1", 0}, {"E04", "19790202", 0}},
     {26, 27},
     0},
    {"secondary_plan_inner_blank",
     "01",
     {{"E01", "123", 0}, {"E02", "12 45", 0}, {"E03", "SEC1", 0}, {"E04", "19790202", 0}},
     {27},
     0},
    {"secondary_birthday_future",
     "01",
     {{"E01", "123", 0}, {"E02", "SEC1", 0}, {"E03", "SEC1", 0}, {"E04", "20250101", 0}},
     {30},
     0},
    {"relationship_out_of_range_claim", "01", {{"C03", "6", 0}}, {12}, 0},
    {"relationship_unchecked_predetermination", "03", {{"C03", "6", 0}}, {}, -1},
    {"patient_sex_unknown", "01", {{"C04", "X", 0}}, {13}, 0},
    {"patient_born_tomorrow", "01", {{"C05", "20240616", 0}}, {14}, 0},
    {"patient_older_than_150", "01", {{"C05", "18730101", 0}}, {14}, 0},
    {"subscriber_born_tomorrow", "01", {{"D01", "20240616", 0}}, {25}, 0},
    {"exception_out_of_range", "01", {{"C09", "4", 0}}, {17}, 0},
    {"student_over_18_needs_school", "01", {{"C09", "1", 0}, {"C05", "20050614", 0}}, {18}, 0},
    {"student_19_today_counts_as_18", "01", {{"C09", "1", 0}, {"C05", "20050615", 0}}, {}, -1},
    {"student_with_school", "01", {{"C09", "1", 0}, {"C05", "20000101", 0}, {"C10", "OTTAWA U", 0}}, {}, -1},
    {"province_unknown", "01", {{"D08", "ZZ", 0}}, {53}, 0},
    {"postal_code_of_other_province", "01", {{"D09", "V6B1A1", 0}}, {23}, 0},
    {"language_a_without_version4", "01", {{"D10", "A", 0}}, {24}, 0},
    {"language_unknown", "01", {{"D10", "Z", 0}}, {24}, 0},
    {"payee_1_with_blank_address_is_no_error", "01", {{"D05", "", 0}, {"D07", "", 0}, {"D08", "", 0}}, {}, -1},
    {"accident_tomorrow", "01", {{"F02", "20240616", 0}}, {33}, 0},
    {"accident_impossible_date", "03", {{"F02", "20240231", 0}}, {33}, 0},
    {"initial_placement_x", "01", {{"F15", "X", 0}}, {57}, 0},
    {"initial_placement_o", "03", {{"F15", "O", 0}}, {57}, 0},
    {"initial_placement_blank", "01", {{"F15", "", 0}}, {57}, 0},
    {"replacement_needs_date", "01", {{"F15", "N", 0}}, {39}, 0},
    {"replacement_with_past_date", "01", {{"F15", "N", 0}, {"F04", "20200101", 0}}, {}, -1},
    {"placement_date_in_future", "01", {{"F04", "20240701", 0}}, {39}, 0},
    {"orthodontic_o_without_version4", "01", {{"F05", "O", 0}}, {40}, 0},
    {"orthodontic_unchecked_predetermination", "03", {{"F05", "O", 0}}, {}, -1},
    {"service_tomorrow", "01", {{"F09", "20240616", 1}}, {74}, 2},
    {"service_366_days_old", "01", {{"F09", "20230615", 0}}, {75}, 1},
    {"service_365_days_old", "01", {{"F09", "20230616", 0}}, {}, -1},
    {"service_impossible_date", "01", {{"F09", "20240231", 0}}, {36}, 1},
    {"surface_unknown", "01", {{"F11", "MOX", 1}}, {38}, 2},
    {"line_number_out_of_range", "03", {{"F07", "8", 0}}, {50}, 1},
    {"procedure_code_missing", "01", {{"F08", "", 1}}, {35}, 2},
    {"software_id_pattern", "02", {{"A06", "A11", 0}}, {6}, 0},
};

class Version2Rules : public PinnedDay, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(Version2Rules, RecordsTheErrorsOfTheRule)
{
    Fields fields = requestOf(GetParam().tx);
    // Overrides go onto the field list before the wire is built, so the message reads them exactly
    // as sent.
    for (const Override& o : GetParam().overrides) cdanet_fixture::set(fields, o.id, o.value, o.index);
    const std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields);
    ZIVAnet2Msg msg;
    msg.parse(wire.c_str());
    const std::vector<int> codes = errorCodes(msg);
    EXPECT_EQ(codes, GetParam().errors);
    // Skipped for rows with -1 or no errors, because errorInstance looks up the first recorded
    // code.
    if (GetParam().instanceOfFirst >= 0 && !codes.empty()) {
        EXPECT_EQ(errorInstance(msg, codes[0]), GetParam().instanceOfFirst);
    }
    // The rules check; they never change what an office sent.
    EXPECT_EQ(msg.getWire(), wire);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Version2Rules, ::testing::ValuesIn(kRules),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- reading edge cases

TEST_F(PinnedDay, UnlaidRequestIsRefusedWithItsHeaderOnly)
{
    ZIVAnet2Msg msg;
    // Version 2 header with code 05, for which version 2 has no layout: error 124 comes first and
    // only the four header fields are kept.
    msg.parse("OFFICEPREFIX00012302050000");
    ASSERT_GE(msg.getErrorCount(), 1);
    EXPECT_EQ(msg.getError(0, nullptr, nullptr, nullptr, 'E'), 124);
    EXPECT_EQ(msg.getFieldCount(), 4u);
}

TEST_F(PinnedDay, CountBeyondItsRangeStillReadsEveryLine)
{
    Fields fields = v2fix::treatment(true, 9);
    const std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields);
    ZIVAnet2Msg msg;
    msg.parse(wire.c_str());
    EXPECT_EQ(errorCodes(msg), (std::vector<int>{34, 50, 50}));
    EXPECT_TRUE(msg.fieldExists("F14", 8));
    EXPECT_EQ(msg.getWire(), wire);
}

TEST_F(PinnedDay, WrongLengthIsReportedFirst)
{
    Fields fields = v2fix::treatment(true, 1);
    cdanet_fixture::set(fields, "C04", "X");
    std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields);
    // Trailing bytes make the stated length wrong, and that 44 is recorded before the field error
    // 13.
    wire += "EXTRA";
    ZIVAnet2Msg msg;
    msg.parse(wire.c_str());
    EXPECT_EQ(errorCodes(msg), (std::vector<int>{44, 13}));
}

TEST_F(PinnedDay, PostalCodeIsStoredNormalised)
{
    Fields fields = v2fix::treatment(true, 1);
    cdanet_fixture::set(fields, "D09", "k1a0b1");
    ZIVAnet2Msg msg;
    msg.parse(cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields).c_str());
    // A lower-case postal code is accepted and stored upper-case.
    EXPECT_EQ(msg.getErrorCount(), 0);
    EXPECT_EQ(msg.getFieldValue("D09", 0), "K1A0B1");
}

} // namespace
