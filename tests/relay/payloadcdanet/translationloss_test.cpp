// What an insurer's answer keeps, drops and cannot lose when it is re-expressed in the office's
// version: one row for every response code and every pair of versions, each from the fixture that
// fills the most of its layout.
#include "payload_test_util.h"

#include "relay/payloadcdanet/translationloss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using payload_test::makePayload;

std::vector<std::string> words(const char* text)
{
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string word; in >> word;) list.push_back(word);
    return list;
}

// Not translated: a code that one of the two versions keeps as its header alone (12 in version 3,
// 14 to 19 in versions 2 and 3, 24 in every version) has fields for nothing more.
constexpr const char* kNoLayout = "no layout";

struct LossCase {
    const char* answer; // the insurer's, a fixture of its version
    int office;         // the office's version
    const char* refused; // verdict or benefits the office's layout has no place for
    const char* dropped; // fields the office's version lacks, or neither verdict nor benefits
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.answer << " into " << c.office;
}

// Everything of an answer that holds something and is not listed here carries over unchanged.
// - Versions 2 and 3 lay out the same answers, field for field.
// - Their G02 is the employer's certification, a field version 4 lacks (its G02 is an amount).
// - Version 4 alone has the display lines (G31/G32), the embedded answer (G39/G40), the form (G42),
//   the secondary counter (E19) and pages of 12 and 13, the payee (F01), note numbers and flags
//   (G41, G45), the adjustment and total payable (G33, G55) of 21; the mailbox indicator (A11) and the
//   insured's language (G27) the older versions have, but not in these answers.
// - The 23 is a version 4 predetermination's explanation of benefits but an older version's
//   acknowledgement: neither has a place for the other's verdict or benefits, and an accepted
//   acknowledgement (G05 "A" with its message) is refused as a rejection is.
const LossCase kLossCases[] = {
    {"v2/11_groups.txt", 3, "", ""},
    {"v2/11_groups.txt", 4, "", "G02"},
    {"v3/11_groups.txt", 2, "", ""},
    {"v3/11_groups.txt", 4, "", "G02"},
    {"v4/11_groups.txt", 2, "", "A11 G31 G32 G39 G40 G42"},
    {"v4/11_groups.txt", 3, "", "A11 G31 G32 G39 G40 G42"},
    {"v2/12_groups.txt", 3, kNoLayout, ""},
    {"v2/12_groups.txt", 4, "", ""},
    {"v4/12_groups.txt", 2, "", "A11 E19 G31 G32"},
    {"v4/12_groups.txt", 3, kNoLayout, ""},
    {"v2/13_groups.txt", 3, "", ""},
    {"v2/13_groups.txt", 4, "", "G02"},
    {"v3/13_groups.txt", 2, "", ""},
    {"v3/13_groups.txt", 4, "", "G02"},
    {"v4/13_groups.txt", 2, "", "A11 G27 G31 G32 G39 G40 G42 G46 G47"},
    {"v4/13_groups.txt", 3, "", "A11 G27 G31 G32 G39 G40 G42 G46 G47"},
    {"v2/21_groups.txt", 3, "", ""},
    {"v2/21_groups.txt", 4, "", ""},
    {"v3/21_groups.txt", 2, "", ""},
    {"v3/21_groups.txt", 4, "", ""},
    {"v4/21_groups.txt", 2, "", "A11 F01 G33 G39 G40 G41 G42 G45 G55"},
    {"v4/21_groups.txt", 3, "", "A11 F01 G33 G39 G40 G41 G42 G45 G55"},
    {"v2/23_groups.txt", 3, "", ""},
    {"v2/23_groups.txt", 4, "F07 G05 G06 G07 G08", "G02"},
    {"v2/23_shortest.txt", 4, "G05 G07", "G02"},
    {"v3/23_groups.txt", 2, "", ""},
    {"v3/23_groups.txt", 4, "F07 G05 G06 G07 G08", "G02"},
    {"v4/23_groups.txt", 2, "F06 F07 G10 G11 G12 G14 G15 G16 G18 G19 G20 G22 G23 G26 G28",
     "A11 G27 G30 G41 G42 G45 G46 G47"},
    {"v4/23_groups.txt", 3, "F06 F07 G10 G11 G12 G14 G15 G16 G18 G19 G20 G22 G23 G26 G28",
     "A11 G27 G30 G41 G42 G45 G46 G47"},
    {"v4/14_groups.txt", 2, kNoLayout, ""},
    {"v4/14_groups.txt", 3, kNoLayout, ""},
    {"v4/15_groups.txt", 2, kNoLayout, ""},
    {"v4/15_groups.txt", 3, kNoLayout, ""},
    {"v4/16_groups.txt", 2, kNoLayout, ""},
    {"v4/16_groups.txt", 3, kNoLayout, ""},
    {"v4/18_groups.txt", 2, kNoLayout, ""},
    {"v4/18_groups.txt", 3, kNoLayout, ""},
    {"v4/19_groups.txt", 2, kNoLayout, ""},
    {"v4/19_groups.txt", 3, kNoLayout, ""},
    {"v4/24_shortest.txt", 2, kNoLayout, ""},
    {"v4/24_shortest.txt", 3, kNoLayout, ""},
};

class TranslationLoss : public payload_test::OnFixtureDay, public ::testing::WithParamInterface<LossCase> {};

TEST_P(TranslationLoss, KeepsTheVerdictAndBenefitsOrNamesWhatIsLost)
{
    const LossCase& c = GetParam();
    auto answer = makePayload("RESPONSE");
    ASSERT_EQ(answer->parse(fixtures::readCdanet(c.answer)), 0u);
    auto office = makePayload("RESPONSE");
    ASSERT_EQ(office->setVersion(c.office), 0u);
    const unsigned long rc = office->translate(answer.get());
    if (std::string(c.refused) == kNoLayout) {
        EXPECT_NE(rc, 0u);
        EXPECT_EQ(office->length(), 0u);
        return;
    }
    ASSERT_EQ(rc, 0u);
    const ZIVAnetMsg& from = *answer->getCDAnetMsg();
    const ZIVAnetMsg& to = *office->getCDAnetMsg();

    const translationloss::Loss loss = translationloss::lossOf(from, to);
    EXPECT_EQ(loss.refused, words(c.refused));
    EXPECT_EQ(loss.dropped, words(c.dropped));

    // What is neither refused nor dropped carries over: every occurrence, the same value, except
    // the version and length the header states anew.
    std::vector<std::string> lost = loss.refused;
    lost.insert(lost.end(), loss.dropped.begin(), loss.dropped.end());
    for (const CDAnetFldDef* field = from.fieldTable(); field->id != nullptr; ++field) {
        const std::string id = field->id;
        if (id == "A03" || id == "A07" || std::find(lost.begin(), lost.end(), id) != lost.end()) continue;
        for (int i = 0; from.fieldExists(field->id, i); ++i) {
            const std::string value = from.getFieldValue(field->id, i);
            if (value.find_first_not_of(" 0") == std::string::npos) continue;
            SCOPED_TRACE(id + "." + std::to_string(i));
            EXPECT_EQ(to.getFieldValue(field->id, i), value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCodeAndPair, TranslationLoss, ::testing::ValuesIn(kLossCases), [](const auto& i) {
    std::string name = i.param.answer;
    name = name.substr(0, name.find('.')) + "_into_v" + std::to_string(i.param.office);
    name[2] = '_';
    return name;
});

// The texts the log gives: the fault of a refused answer and the line naming what is dropped.
class TranslationLossText : public payload_test::OnFixtureDay {
protected:
    // The loss of the fixture's answer in the office's version, and both texts of it.
    void translate(const char* file, int version)
    {
        ASSERT_EQ(m_answer->parse(fixtures::readCdanet(file)), 0u);
        ASSERT_EQ(m_office->setVersion(version), 0u);
        ASSERT_EQ(m_office->translate(m_answer.get()), 0u);
        const translationloss::Loss loss = translationloss::lossOf(*m_answer->getCDAnetMsg(), *m_office->getCDAnetMsg());
        refusal = translationloss::refusalText(loss, *m_office->getCDAnetMsg());
        drop = translationloss::dropText(loss, *m_answer->getCDAnetMsg(), *m_office->getCDAnetMsg());
    }

    std::string refusal;
    std::string drop;

private:
    std::unique_ptr<CPayloadCDAnet> m_answer = makePayload("RESPONSE");
    std::unique_ptr<CPayloadCDAnet> m_office = makePayload("RESPONSE");
};

TEST_F(TranslationLossText, NamesTheFieldsOfBothVersions)
{
    translate("v2/23_groups.txt", 4);
    EXPECT_EQ(refusal, "a version 4 23 has no place for the insurer's F07, G05, G06, G07, G08");
    EXPECT_EQ(drop, "G02 of the insurer's version 2 23 has no place in version 4 and is dropped");

    translate("v4/11_groups.txt", 2);
    EXPECT_EQ(drop, "A11, G31, G32, G39, G40, G42 of the insurer's version 4 11 have no place in version 2 and are "
                    "dropped");
}

} // namespace
