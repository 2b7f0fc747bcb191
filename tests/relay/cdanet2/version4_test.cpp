// Version 2 messages through version 4 and back: what the two translations give back and what they
// lose, with the real version 4 layouts.
#include "cdanet2_fixtures.h"

#include "relay/cdanet/cdanet2.h"
#include "relay/cdanet/cdanet4.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using cdanet_fixture::errorCodes;
using cdanet_fixture::Fields;

class Version4Day : public ::testing::Test {
protected:
    relayclock::ScopedNow m_now{cdanet_fixture::localNoon(v2fix::kYear, v2fix::kMonth, v2fix::kDay)};
};

struct ThroughCase {
    const char* name;
    std::function<Fields()> make;
    std::vector<const char*> changed; // fields whose value the two translations do not give back
};
void PrintTo(const ThroughCase& c, std::ostream* os)
{
    *os << c.name;
}

Fields claimWithTimeUnits()
{
    Fields f = v2fix::treatment(true, 2);
    cdanet_fixture::set(f, "F14", "30", 1);
    return f;
}

const ThroughCase kThrough[] = {
    // Version 4 has no units of time.
    {"claim", claimWithTimeUnits, {"F14"}},
    {"predetermination", [] { return v2fix::treatment(false, 1); }, {}},
    {"reversal", [] { return v2fix::reversal(); }, {}},
    {"pended_request", [] { return v2fix::pendedRequest(); }, {}},
    {"ack11",
     [] {
         return v2fix::acknowledgement("11", {"036", "042"});
     },
     {}},
    {"ack12", [] { return v2fix::acknowledgement("12", {"009"}); }, {}},
    {"ack13", [] { return v2fix::acknowledgement("13", {"009"}); }, {}},
    // Version 4's 23 is the explanation of benefits of a predetermination: the acknowledgement's
    // status, message and error lines have no place in it.
    {"answer23", [] { return v2fix::acknowledgement("23", {"049"}); }, {"A07", "G05", "G06", "G07", "F07", "G08"}},
    // Version 4 states the e-mail flag as its mailbox indicator, which an older source never sets.
    {"benefits", [] { return v2fix::benefits(2, 1, 3); }, {"G09"}},
    {"benefits_no_mail",
     [] {
         Fields f = v2fix::benefits(1, 0, 2);
         cdanet_fixture::set(f, "G09", "0");
         return f;
     },
     {}},
};

class Version2ThroughVersion4 : public Version4Day, public ::testing::WithParamInterface<ThroughCase> {};

TEST_P(Version2ThroughVersion4, GivesBackTheSameFields)
{
    const Fields fields = GetParam().make();
    const std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields);
    ZIVAnet2Msg original;
    original.parse(wire.c_str());
    ZIVAnet4Msg middle;
    middle.parse(&original);
    ZIVAnet2Msg back;
    back.parse(&middle);

    EXPECT_EQ(cdanet_fixture::differingFields(original, back, fields),
              std::vector<std::string>(GetParam().changed.begin(), GetParam().changed.end()));
    if (GetParam().changed.empty()) {
        EXPECT_EQ(back.getWire().size(), wire.size());
        EXPECT_EQ(errorCodes(back), errorCodes(original));
    }
}

INSTANTIATE_TEST_SUITE_P(Translation, Version2ThroughVersion4, ::testing::ValuesIn(kThrough),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace

namespace {

// A version 4 claim of the fixture's two lines (read from the version 2 fixture), with both lab
// fees of its first line set.
void setLabFees(ZIVAnet4Msg& claim, const char* first, const char* second)
{
    claim.setFieldValue("F13", first, 0);
    claim.setFieldValue("F36", second, 0);
}

TEST_F(Version4Day, ClaimOfVersion4CarriesBothLabFeesOrFails)
{
    const std::string wire = cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, v2fix::treatment(true, 2));
    ZIVAnet2Msg office;
    office.parse(wire.c_str());
    ZIVAnet4Msg claim;
    claim.parse(&office);
    ASSERT_TRUE(claim.fieldExists("F36", 1));

    setLabFees(claim, "150", "200");
    ZIVAnet2Msg insurer;
    insurer.parse(&claim);
    EXPECT_EQ(insurer.getFieldValue("F13", 0), "000350");
    EXPECT_EQ(insurer.getFieldValue("F13", 1), "000000");
    EXPECT_EQ(insurer.getWire().size(), wire.size());

    setLabFees(claim, "600000", "400000");
    insurer.parse(&claim);
    EXPECT_EQ(insurer.getFieldCount(), 0u);
    EXPECT_EQ(insurer.getWire(), "");
}

TEST_F(Version4Day, RejectionOfAFaultyVersion4Request)
{
    // A version 4 claim whose second date of service lies in the future.
    ZIVAnet2Msg office;
    Fields fields = v2fix::treatment(true, 2);
    cdanet_fixture::set(fields, "F09", "20240616", 1);
    office.parse(cdanet_fixture::wire(ZIVAnet2Msg::CDAnet2Flds, fields).c_str());
    ZIVAnet4Msg translated;
    translated.parse(&office);
    ZIVAnet4Msg faulty;
    faulty.parse(translated.getWire().c_str());
    // Besides the date (74), version 4 finds the fields version 2 never had.
    ASSERT_GT(faulty.getErrorCount(), 1);

    ZIVAnet2Msg answer;
    answer.setTransactionCode(11);
    answer.parse(&faulty);
    EXPECT_EQ(answer.getFieldValue("G05", 0), "R");
    EXPECT_EQ(errorCodes(answer), errorCodes(faulty));
}

} // namespace
