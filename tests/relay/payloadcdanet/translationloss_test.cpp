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
    const char* answer;  // the insurer's: a fixture of its version, or the name of what `build` makes
    int office;          // the office's version
    const char* refused; // verdict, benefits or amounts the office's layout has no place for
    const char* dropped; // fields the office's version lacks, or neither verdict nor benefits
    const char* folded = "";          // amounts the office holds within another of its amounts
    const char* holding = "";         // "G12.0=006500": the office's amounts that hold them, as they read
    const char* unfit = "";           // the sums the office's amount cannot hold, joined by "; "
    std::string (*build)() = nullptr; // makes the answer instead of the fixture
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.answer << " into " << c.office;
}

// A version 4 21 whose first line states the amounts of its two lab procedures (eligible 20.00 and
// 10.00, deductible 1.50 and 0.75, benefit 13.60 and 8.00, percentages 80 and 50) beside its own
// (35.00, 0.00, 28.00), whose carrier-issued procedure states a second eligible amount (0.50 beside
// 1.00), with no payment adjustment and the total benefit payable; its second line has no lab.
cdanet4_test::Overrides labAmounts()
{
    return {{"G33", "0"},    {"G55", "1000"}, {"G43", "2000"}, {"G56", "150"}, {"G57", "80"}, {"G58", "1360"},
            {"G02", "1000"}, {"G59", "75"},   {"G60", "50"},   {"G61", "800"}, {"G44", "50"}};
}

std::string v4Benefits(int code, cdanet4_test::Overrides overrides)
{
    cdanet4_test::ResponseShape shape;
    shape.lines = 2;
    shape.additional = 1;
    shape.notes = 1;
    return cdanet4_test::benefits(code, shape, overrides).str();
}

std::string withOverrides(std::initializer_list<std::pair<const std::string, std::string>> changes)
{
    cdanet4_test::Overrides overrides = labAmounts();
    for (const auto& change : changes) overrides[change.first] = change.second;
    return v4Benefits(21, overrides);
}

std::string v4LabAmounts()
{
    return v4Benefits(21, labAmounts());
}
// An adjustment of 2.50, the total payable being the total benefit plus it: versions 2 and 3 state
// no amount payable but the total benefit.
std::string v4Adjustment()
{
    return withOverrides({{"G33", "250"}, {"G55", "1250"}});
}
// A total payable other than the total benefit plus the adjustment.
std::string v4OtherTotalPayable()
{
    return withOverrides({{"G55", "1200"}});
}
// The first line's eligible amount, 9990.00, and its labs' sum to more than six digits.
std::string v4EligibleOverflow()
{
    return withOverrides({{"G12", "999000"}});
}
// A lab benefit that is no amount.
std::string v4LabBenefitNoAmount()
{
    return withOverrides({{"G58", "13 60"}});
}
std::string v4PredeterminationLabAmounts()
{
    return v4Benefits(23, labAmounts());
}

constexpr const char* kLabsFolded = "G02 G43 G44 G55 G56 G58 G59 G61";
constexpr const char* kLabsHeld = "G12.0=006500 G13.0=00225 G15.0=004960 G20.0=000150 G12.1=003500";
constexpr const char* kLabsDropped = "A11 F01 G41 G42 G45 G57 G60";
// A sum that does not fit leaves the line's amount as the insurer stated it.
constexpr const char* kOverflowHeld = "G12.0=999000 G13.0=00225 G15.0=004960 G20.0=000150";

// Everything of an answer that holds something and is not listed here carries over unchanged.
// - Versions 2 and 3 lay out the same answers, field for field.
// - Their G02 is the employer's certification, a field version 4 lacks (its G02 is an amount).
// - Version 4 alone has the display lines (G31/G32), the embedded answer (G39/G40), the form (G42),
//   the secondary counter (E19) and pages of 12 and 13, the payee (F01), note numbers and flags
//   (G41, G45) and the lab percentages (G57, G60) of 21; the mailbox indicator (A11) and the
//   insured's language (G27) the older versions have, but not in these answers.
// - No amount is dropped. Versions 2 and 3 bill a procedure's lab on its line, and their 21 holds
//   version 4's lab amounts within the line's (G12 + G43 + G02, G13 + G56 + G59, G15 + G58 + G61,
//   and G20 + G44 of a carrier-issued procedure); they state no payable amount but the total benefit
//   G28, which holds version 4's total payable G55 only where the adjustment G33 is zero.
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
    {"v4/21_groups.txt", 2, "G33", "A11 F01 G39 G40 G41 G42 G45", "G55"},
    {"v4/21_groups.txt", 3, "G33", "A11 F01 G39 G40 G41 G42 G45", "G55"},
    {"v4/21_lab_amounts", 2, "", kLabsDropped, kLabsFolded, kLabsHeld, "", v4LabAmounts},
    {"v4/21_lab_amounts", 3, "", kLabsDropped, kLabsFolded, kLabsHeld, "", v4LabAmounts},
    {"v4/21_adjustment", 2, "G33", kLabsDropped, kLabsFolded, kLabsHeld, "", v4Adjustment},
    {"v4/21_adjustment", 3, "G33", kLabsDropped, kLabsFolded, kLabsHeld, "", v4Adjustment},
    {"v4/21_other_total_payable", 2, "G55", kLabsDropped, "G02 G43 G44 G56 G58 G59 G61", kLabsHeld, "",
     v4OtherTotalPayable},
    {"v4/21_eligible_overflow", 2, "", kLabsDropped, "G44 G55 G56 G58 G59 G61", kOverflowHeld,
     "G12 + G43 + G02 of line 1", v4EligibleOverflow},
    {"v4/21_eligible_overflow", 3, "", kLabsDropped, "G44 G55 G56 G58 G59 G61", kOverflowHeld,
     "G12 + G43 + G02 of line 1", v4EligibleOverflow},
    {"v4/21_lab_benefit_no_amount", 2, "", kLabsDropped, "G02 G43 G44 G55 G56 G59",
     "G12.0=006500 G13.0=00225 G15.0=002800 G20.0=000150", "G15 + G58 + G61 of line 1", v4LabBenefitNoAmount},
    {"v2/23_groups.txt", 3, "", ""},
    {"v2/23_groups.txt", 4, "F07 G05 G06 G07 G08", "G02"},
    {"v2/23_shortest.txt", 4, "G05 G07", "G02"},
    {"v3/23_groups.txt", 2, "", ""},
    {"v3/23_groups.txt", 4, "F07 G05 G06 G07 G08", "G02"},
    {"v4/23_groups.txt", 2, "F06 F07 G10 G11 G12 G14 G15 G16 G18 G19 G20 G22 G23 G26 G28",
     "A11 G27 G30 G41 G42 G45 G46 G47"},
    {"v4/23_groups.txt", 3, "F06 F07 G10 G11 G12 G14 G15 G16 G18 G19 G20 G22 G23 G26 G28",
     "A11 G27 G30 G41 G42 G45 G46 G47"},
    {"v4/23_lab_amounts", 2, "F06 F07 G02 G10 G11 G12 G14 G15 G16 G18 G19 G20 G22 G23 G26 G28 G43 G44 G56 G58 G59 G61",
     "A11 G27 G30 G41 G42 G45 G46 G47 G57 G60", "", "", "", v4PredeterminationLabAmounts},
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
    ASSERT_EQ(answer->parse(c.build != nullptr ? c.build() : fixtures::readCdanet(c.answer)), 0u);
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
    EXPECT_EQ(loss.folded, words(c.folded));
    std::string unfit;
    for (const std::string& sum : loss.unfit) unfit += (unfit.empty() ? "" : "; ") + sum;
    EXPECT_EQ(unfit, c.unfit);
    EXPECT_EQ(loss.refusesAnswer(), *c.refused != '\0' || *c.unfit != '\0');

    // The office's amounts that hold the folded ones, as they read.
    std::vector<std::string> holding;
    for (const std::string& entry : words(c.holding)) {
        const size_t dot = entry.find('.');
        const size_t equals = entry.find('=');
        const std::string id = entry.substr(0, dot);
        const int occurrence = std::stoi(entry.substr(dot + 1, equals - dot - 1));
        SCOPED_TRACE(entry);
        EXPECT_EQ(to.getFieldValue(id.c_str(), occurrence), entry.substr(equals + 1));
        holding.push_back(entry.substr(0, equals));
    }

    // What is neither refused, dropped nor folded carries over: every occurrence, the same value,
    // except the version and length the header states anew and the amounts holding folded ones.
    std::vector<std::string> lost = loss.refused;
    lost.insert(lost.end(), loss.dropped.begin(), loss.dropped.end());
    lost.insert(lost.end(), loss.folded.begin(), loss.folded.end());
    for (const std::string& sum : loss.unfit)
        for (const std::string& term : words(sum.c_str()))
            if (term.size() == 3 && term[0] == 'G') lost.push_back(term); // "G12 + G43 + G02 of line 1"
    for (const CDAnetFldDef* field = from.fieldTable(); field->id != nullptr; ++field) {
        const std::string id = field->id;
        if (id == "A03" || id == "A07" || std::find(lost.begin(), lost.end(), id) != lost.end()) continue;
        for (int i = 0; from.fieldExists(field->id, i); ++i) {
            const std::string value = from.getFieldValue(field->id, i);
            const std::string occurrence = id + "." + std::to_string(i);
            if (value.find_first_not_of(" 0") == std::string::npos ||
                std::find(holding.begin(), holding.end(), occurrence) != holding.end())
                continue;
            SCOPED_TRACE(occurrence);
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
    // The loss of the fixture's answer in the office's version, and the texts of it.
    void translate(const char* file, int version) { translateAnswer(fixtures::readCdanet(file), version); }
    void translateAnswer(const std::string& answer, int version)
    {
        m_answer->setProperty("TransactionCode", "0", 0);
        ASSERT_EQ(m_answer->parse(answer), 0u);
        ASSERT_EQ(m_office->setVersion(version), 0u);
        m_office->setProperty("TransactionCode", "0", 0);
        ASSERT_EQ(m_office->translate(m_answer.get()), 0u);
        const translationloss::Loss loss = translationloss::lossOf(*m_answer->getCDAnetMsg(), *m_office->getCDAnetMsg());
        refusal = translationloss::refusalText(loss, *m_office->getCDAnetMsg());
        drop = translationloss::dropText(loss, *m_answer->getCDAnetMsg(), *m_office->getCDAnetMsg());
        fold = translationloss::foldText(loss, *m_answer->getCDAnetMsg(), *m_office->getCDAnetMsg());
    }

    std::string refusal;
    std::string drop;
    std::string fold;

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

    translateAnswer(v4LabAmounts(), 3);
    EXPECT_EQ(fold, "G02, G43, G44, G55, G56, G58, G59, G61 of the insurer's version 4 21 are held within other "
                    "amounts in version 3");
}

// A sum the office's amount cannot hold names the amounts and their line.
TEST_F(TranslationLossText, NamesTheSumsThatDoNotFit)
{
    translateAnswer(withOverrides({{"G33", "250"}, {"G55", "1250"}, {"G12", "999000"}, {"G20", "999999"}}), 2);
    EXPECT_EQ(refusal, "a version 2 21 has no place for the insurer's G33; the insurer's G12 + G43 + G02 of line 1 "
                       "do not fit a version 2 21; the insurer's G20 + G44 of line 1 do not fit a version 2 21");
}

} // namespace
