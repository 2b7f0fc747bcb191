// Version 3 messages through version 4 and back: what the two translations give back and what they
// lose, with the real version 4 layouts.
#include "cdanet3_fixtures.h"

#include "relay/cdanet/cdanet3.h"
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
    relayclock::ScopedNow m_now{cdanet_fixture::localNoon(v3fix::kYear, v3fix::kMonth, v3fix::kDay)};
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

const ThroughCase kThrough[] = {
    // Version 4 has no units of time.
    {"claim", [] { return v3fix::treatment(true, 2); }, {"F14", "F14"}},
    // Version 4 carries the band and family numbers and the missing-teeth map in its own plan record,
    // which it fills from no version 3 field.
    {"claim_plan_fields", [] { return v3fix::treatment(true, 1, true); }, {"F14", "C13", "C14", "C15"}},
    {"predetermination", [] { return v3fix::treatment(false, 1); }, {"F14"}},
    {"ack11",
     [] {
         return v3fix::acknowledgement("11", {"036", "042"});
     },
     {}},
    {"ack13", [] { return v3fix::acknowledgement("13", {"009"}); }, {}},
    // Version 4's 23 is the explanation of benefits of a predetermination: the acknowledgement's
    // status, message and error lines have no place in it.
    {"answer23", [] { return v3fix::acknowledgement("23", {"049"}); }, {"A07", "G05", "G06", "G07", "F07", "G08"}},
    // Version 4 states the e-mail flag as its mailbox indicator, which an older source never sets.
    {"benefits", [] { return v3fix::benefits(2, 1, 3); }, {"G09"}},
};

class Version3ThroughVersion4 : public Version4Day, public ::testing::WithParamInterface<ThroughCase> {};

TEST_P(Version3ThroughVersion4, GivesBackTheSameFields)
{
    const Fields fields = GetParam().make();
    const std::string wire = cdanet_fixture::wire(ZIVAnet3Msg::CDAnet3Flds, fields);
    ZIVAnet3Msg original;
    original.parse(wire.c_str());
    ZIVAnet4Msg middle;
    middle.parse(&original);
    ZIVAnet3Msg back;
    back.parse(&middle);

    EXPECT_EQ(cdanet_fixture::differingFields(original, back, fields),
              std::vector<std::string>(GetParam().changed.begin(), GetParam().changed.end()));
    if (GetParam().changed.empty()) {
        EXPECT_EQ(back.getWire().size(), wire.size());
        EXPECT_EQ(errorCodes(back), errorCodes(original));
    }
}

INSTANTIATE_TEST_SUITE_P(Translation, Version3ThroughVersion4, ::testing::ValuesIn(kThrough),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
