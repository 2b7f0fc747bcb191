// tests/relay/cdanet_fixtures/cross_version_test.cpp -- the fixture files through other versions:
// versions 2 and 3 through version 4 and back give the same wire except the fields version 4 cannot
// hold, version 4 through versions 2 and 3 and back loses exactly the fields those versions lack,
// and responses of version 4 keep their totals, results, notes and error codes in versions 2 and 3.
#include "fixture_files.h"
#include "support/fixture_dir.h"

#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace cdanet_files;

namespace {

std::vector<std::string> words(const char* text)
{
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

struct TripCase {
    const char* file;
    int version;         // of the file
    int via;             // the version translated into and back from
    const char* changed; // "F14.1 F14.3": the fields that do not come back, in dictionary order
};
void PrintTo(const TripCase& c, std::ostream* os)
{
    *os << c.file << " via " << c.via;
}

// Version 4 has no unit of time (F14); a version 3 plan's band, family and missing teeth (C13-C15)
// are not carried into version 4's plan record. Version 4's 23 is the explanation of benefits of a
// predetermination, which has no place for the acknowledgement's status, message and error lines.
// Every other value comes back, the older versions' out-of-domain values (A08 "1", C09 "0", F01 "1")
// through their version 4 forms.
const TripCase kOlderThroughVersion4[] = {
    {"v2/01_shortest.txt", 2, 4, ""},
    {"v2/01_groups.txt", 2, 4, "F14.1"},
    {"v2/02_shortest.txt", 2, 4, ""},
    {"v2/03_shortest.txt", 2, 4, ""},
    {"v2/03_groups.txt", 2, 4, "F14.1 F14.3"},
    {"v2/04_shortest.txt", 2, 4, ""},
    {"v2/11_shortest.txt", 2, 4, ""},
    {"v2/11_groups.txt", 2, 4, ""},
    {"v2/12_shortest.txt", 2, 4, ""},
    {"v2/12_groups.txt", 2, 4, ""},
    {"v2/13_shortest.txt", 2, 4, ""},
    {"v2/13_groups.txt", 2, 4, ""},
    {"v2/21_shortest.txt", 2, 4, ""},
    {"v2/21_groups.txt", 2, 4, ""},
    {"v2/23_shortest.txt", 2, 4, "G05.0 G07.0"},
    {"v2/23_groups.txt", 2, 4, "A07.0 F07.0 F07.1 G05.0 G06.0 G07.0 G08.0 G08.1"},
    {"v3/01_shortest.txt", 3, 4, "F14.0"},
    {"v3/01_groups.txt", 3, 4, "C13.0 C14.0 C15.0 F14.0 F14.1 F14.2"},
    {"v3/01_no_secondary.txt", 3, 4, "F14.0"},
    {"v3/03_shortest.txt", 3, 4, "F14.0"},
    {"v3/03_groups.txt", 3, 4, "C13.0 C14.0 C15.0 F14.0 F14.1 F14.2 F14.3"},
    {"v3/11_shortest.txt", 3, 4, ""},
    {"v3/11_groups.txt", 3, 4, ""},
    {"v3/13_shortest.txt", 3, 4, ""},
    {"v3/13_groups.txt", 3, 4, ""},
    {"v3/21_shortest.txt", 3, 4, ""},
    {"v3/21_groups.txt", 3, 4, ""},
    {"v3/23_shortest.txt", 3, 4, "G05.0 G07.0"},
    {"v3/23_groups.txt", 3, 4, "A07.0 F07.0 G05.0 G06.0 G07.0 G08.0"},
};

// What versions 2 and 3 lack, so that a version 4 message through them and back loses it:
// - both: A09 of a request; the secondary subscriber's name, address and language and E19; the
//   extracted teeth; the plan record (C18 and its forms); F18 and the orthodontic block; the second
//   lab fee, summed into F13, and both lab codes; display messages, G39/G40, E19 of 12, G27 and
//   the pages G46/G47 of 13, F01, G33 and the note flags G41 of 21 (G55 becomes G28 + G33 again);
//   their 23 is an acknowledgement, without any of version 4's predetermination results.
// - version 2 also: the billing provider B03/B04 (taken from B01/B02 again), the procedure types
//   F16, E06, A05 of 04, and C02's first character (it keeps the last 11 of 12).
// - version 3 keeps C13 and C14 of an "N" plan record but gives them back to no version 4 field.
const TripCase kVersion4ThroughOlder[] = {
    {"v4/01_shortest.txt", 4, 2, "A09.0 B03.0 B04.0 C02.0 F16.0 F18.0"},
    {"v4/01_groups.txt", 4, 2,
     "A07.0 A09.0 B03.0 B04.0 C02.0 C12.0 C13.0 C14.0 C18.0 E06.0 E08.0 E09.0 E11.0 E13.0 E14.0 E15.0 E16.0 "
     "E19.0 F13.1 F16.0 F16.1 F16.2 F16.3 F16.4 F16.5 F16.6 F18.0 F22.0 F23.0 F23.1 F24.0 F24.1 F34.1 F35.1 "
     "F36.1 P22.0"},
    {"v4/02_shortest.txt", 4, 2, "A09.0"},
    {"v4/03_shortest.txt", 4, 2, "A09.0 B03.0 B04.0 C02.0 F16.0 F18.0"},
    {"v4/03_groups.txt", 4, 2,
     "A07.0 A09.0 B03.0 B04.0 C02.0 C12.0 C18.0 E06.0 E08.0 E09.0 E11.0 E13.0 E14.0 E15.0 E16.0 E19.0 F13.1 "
     "F16.0 F16.1 F16.2 F18.0 F22.0 F23.0 F24.0 F25.0 F26.0 F27.0 F28.0 F29.0 F30.0 F31.0 F32.0 F34.1 F35.1 "
     "F36.1 F37.0 F39.0 F40.0 P18.0"},
    {"v4/04_shortest.txt", 4, 2, "A05.0 A09.0"},
    {"v4/11_shortest.txt", 4, 2, ""},
    {"v4/11_groups.txt", 4, 2, "A07.0 G31.0 G32.0 G32.1 G39.0 G40.0"},
    {"v4/12_shortest.txt", 4, 2, "E19.0"},
    {"v4/12_groups.txt", 4, 2, "A07.0 E19.0 G31.0 G32.0"},
    {"v4/13_shortest.txt", 4, 2, "G27.0 G46.0 G47.0"},
    {"v4/13_groups.txt", 4, 2, "A07.0 G27.0 G31.0 G32.0 G39.0 G40.0 G46.0 G47.0"},
    {"v4/21_shortest.txt", 4, 2, "F01.0 G33.0 G55.0"},
    {"v4/21_groups.txt", 4, 2, "A07.0 F01.0 G33.0 G39.0 G40.0 G41.0 G41.1 G55.0"},
    {"v4/23_shortest.txt", 4, 2,
     "A07.0 F06.0 F07.0 G02.0 G12.0 G13.0 G14.0 G15.0 G16.0 G17.0 G27.0 G28.0 G30.0 G43.0 G46.0 G47.0 G56.0 "
     "G57.0 G58.0 G59.0 G60.0 G61.0"},
    {"v4/01_shortest.txt", 4, 3, "A09.0 F18.0"},
    {"v4/01_groups.txt", 4, 3,
     "A07.0 A09.0 C13.0 C14.0 C18.0 E08.0 E09.0 E11.0 E13.0 E14.0 E15.0 E16.0 E19.0 F13.1 F18.0 F22.0 F23.0 "
     "F23.1 F24.0 F24.1 F34.1 F35.1 F36.1 P22.0"},
    {"v4/03_shortest.txt", 4, 3, "A09.0 F18.0"},
    {"v4/03_groups.txt", 4, 3,
     "A07.0 A09.0 C18.0 E08.0 E09.0 E11.0 E13.0 E14.0 E15.0 E16.0 E19.0 F13.1 F18.0 F22.0 F23.0 F24.0 F25.0 "
     "F26.0 F27.0 F28.0 F29.0 F30.0 F31.0 F32.0 F34.1 F35.1 F36.1 F37.0 F39.0 F40.0 P18.0"},
    {"v4/11_shortest.txt", 4, 3, ""},
    {"v4/11_groups.txt", 4, 3, "A07.0 G31.0 G32.0 G32.1 G39.0 G40.0"},
    {"v4/13_shortest.txt", 4, 3, "G27.0 G46.0 G47.0"},
    {"v4/13_groups.txt", 4, 3, "A07.0 G27.0 G31.0 G32.0 G39.0 G40.0 G46.0 G47.0"},
    {"v4/21_shortest.txt", 4, 3, "F01.0 G33.0 G55.0"},
    {"v4/21_groups.txt", 4, 3, "A07.0 F01.0 G33.0 G39.0 G40.0 G41.0 G41.1 G55.0"},
    {"v4/23_groups.txt", 4, 3,
     "A07.0 F06.0 F07.0 F07.1 G02.0 G02.1 G10.0 G11.0 G12.0 G12.1 G13.0 G13.1 G14.0 G14.1 G15.0 G15.1 G16.0 "
     "G16.1 G17.0 G17.1 G18.0 G19.0 G20.0 G21.0 G22.0 G23.0 G24.0 G25.0 G26.0 G27.0 G28.0 G30.0 G41.0 G43.0 "
     "G43.1 G44.0 G45.0 G46.0 G47.0 G56.0 G56.1 G57.0 G57.1 G58.0 G58.1 G59.0 G59.1 G60.0 G60.1 G61.0 G61.1"},
};

class ThroughAnotherVersion : public ::testing::TestWithParam<TripCase> {
protected:
    relayclock::ScopedNow m_now{fixtureDay()};
};

TEST_P(ThroughAnotherVersion, GivesBackTheWireExceptTheFieldsItCannotHold)
{
    const TripCase& c = GetParam();
    const std::string wire = fixtures::readCdanet(c.file);
    auto original = CPayloadCDAnet::newMessage(c.version);
    original->parse(wire.c_str());
    auto middle = CPayloadCDAnet::newMessage(c.via);
    middle->parse(original.get());
    ASSERT_GT(middle->getFieldCount(), 0u) << "the translation failed";
    auto back = CPayloadCDAnet::newMessage(c.version);
    back->parse(middle.get());

    const std::vector<std::string> changed = words(c.changed);
    EXPECT_EQ(changedFields(fieldsOf(*original), fieldsOf(*back)), changed);
    if (changed.empty()) {
        EXPECT_EQ(back->getWire(), wire);
    }
    // The carrier's error codes travel both ways.
    if (changed.empty() || c.version == 4) {
        EXPECT_EQ(errorList(*back), errorList(*original));
    }
}

INSTANTIATE_TEST_SUITE_P(OlderThroughVersion4, ThroughAnotherVersion, ::testing::ValuesIn(kOlderThroughVersion4),
                         [](const auto& i) {
                             std::string name = i.param.file;
                             name = name.substr(0, name.find('.'));
                             name[2] = '_';
                             return name;
                         });
INSTANTIATE_TEST_SUITE_P(Version4ThroughOlder, ThroughAnotherVersion, ::testing::ValuesIn(kVersion4ThroughOlder),
                         [](const auto& i) {
                             std::string name = i.param.file;
                             name = name.substr(0, name.find('.')) + "_via" + std::to_string(i.param.via);
                             name[2] = '_';
                             return name;
                         });

// ---------------------------------------------------------------- version 4 responses for older offices

struct AnswerCase {
    const char* file; // a version 4 response
    int version;      // of the office
    const char* kept; // ids whose every occurrence the older answer holds unchanged
};
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.file << " into " << c.version;
}

const char kAckFields[] = "A05 B01 B02 G01 G04 G05 G06 F07 G08";
const char kBenefitFields[] = "A05 B01 B02 G01 G03 G04 G27 F06 G10 G11 G28 G29 G30 F07 G12 G13 G14 G15 G16 G17 "
                              "G18 G19 G20 G21 G22 G23 G24 G25 G26";
const AnswerCase kAnswers[] = {
    {"v4/11_shortest.txt", 2, kAckFields},
    {"v4/11_groups.txt", 2, kAckFields},
    {"v4/12_groups.txt", 2, "A05 B01 B02 G01 G04 G05 G06 G07 G08"},
    {"v4/13_groups.txt", 2, kAckFields},
    {"v4/21_shortest.txt", 2, kBenefitFields},
    {"v4/21_groups.txt", 2, kBenefitFields},
    // An older 23 acknowledges a predetermination: of version 4's results only the total fits.
    {"v4/23_groups.txt", 2, "A05 B01 B02 G01 G04"},
    {"v4/11_groups.txt", 3, kAckFields},
    {"v4/13_groups.txt", 3, kAckFields},
    {"v4/21_groups.txt", 3, kBenefitFields},
    {"v4/23_groups.txt", 3, "A05 B01 B02 G01 G04"},
};

class Version4Answer : public ::testing::TestWithParam<AnswerCase> {
protected:
    relayclock::ScopedNow m_now{fixtureDay()};
};

TEST_P(Version4Answer, KeepsTotalsResultsNotesAndErrorCodesInAnOlderVersion)
{
    const AnswerCase& c = GetParam();
    auto insurer = CPayloadCDAnet::newMessage(4);
    insurer->parse(fixtures::readCdanet(c.file).c_str());
    auto office = CPayloadCDAnet::newMessage(c.version);
    office->parse(insurer.get());
    ASSERT_GT(office->getFieldCount(), 0u) << "the translation failed";

    for (const std::string& id : words(c.kept)) {
        for (int i = 0; insurer->fieldExists(id.c_str(), i); ++i) {
            SCOPED_TRACE(id + "." + std::to_string(i));
            ASSERT_TRUE(office->fieldExists(id.c_str(), i));
            EXPECT_EQ(office->getFieldValue(id.c_str(), i), insurer->getFieldValue(id.c_str(), i));
        }
    }
    EXPECT_EQ(errorList(*office), errorList(*insurer));
    // What the office receives reads back as it was written.
    auto reread = CPayloadCDAnet::newMessage(c.version);
    reread->parse(office->getWire().c_str());
    EXPECT_EQ(reread->getWire(), office->getWire());
    EXPECT_EQ(errorList(*reread), errorList(*insurer));
}

INSTANTIATE_TEST_SUITE_P(Cdanet, Version4Answer, ::testing::ValuesIn(kAnswers), [](const auto& i) {
    std::string name = i.param.file;
    name = name.substr(3, name.find('.') - 3) + "_into_v" + std::to_string(i.param.version);
    return name;
});

} // namespace
