// The three texts of a payload's recorded errors and notes (ErrorMessages, ErrorDetails,
// NotesDetails) and the lines validate() logs.
#include "payload_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using payload_test::makePayload;

// The texts of codes 36, 44 and 31; the cases below build every expected string from these, so one
// text change updates all three forms at once.
const char kText36[] = "Missing/Invalid Date of Service";
const char kText44[] = "Message Length Field did not match length of message received";
const char kText31[] =
    "Claim should be submitted to the Secondary Carrier first. (The secondary is the primary carrier)";

// One run per case: the errors recorded, then ErrorMessages, ErrorDetails and validate()'s log
// lines as the payload must give them.
struct ErrorTextCase {
    const char* name;
    std::vector<std::pair<const char*, int>> errors; // code and instance, recorded in this order
    std::string messages;
    std::string details;
    std::vector<std::string> logged; // validate()'s lines after "CDAnet message errors:"
};

// Lets gtest name a failing case by its name rather than print the struct's bytes.
void PrintTo(const ErrorTextCase& c, std::ostream* os)
{
    *os << c.name;
}

// In ErrorDetails an instance of 0 leaves the last part empty ("44:…:A07:"), while the log still
// prints it as "0"; one code recorded twice gives one ErrorMessages line but two details entries
// and two log lines.
const ErrorTextCase kErrorTextCases[] = {
    {"two_codes",
     {{"36", 2}, {"44", 0}},
     std::string("036: ") + kText36 + "\n044: " + kText44 + "\n",
     std::string("36:") + kText36 + ":F09:2|44:" + kText44 + ":A07:",
     {std::string("  2:036: ") + kText36, std::string("  0:044: ") + kText44}},
    {"one_code_on_two_lines_gives_one_message",
     {{"36", 1}, {"36", 2}},
     std::string("036: ") + kText36 + "\n",
     std::string("36:") + kText36 + ":F09:1|36:" + kText36 + ":F09:2",
     {std::string("  1:036: ") + kText36, std::string("  2:036: ") + kText36}},
    {"code_without_fields",
     {{"31", 0}},
     std::string("031: ") + kText31 + "\n",
     std::string("31:") + kText31 + "::",
     {std::string("  0:031: ") + kText31}},
    {"none", {}, "", "", {}},
};

class ErrorTexts : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(ErrorTexts, ThreeFormsAndValidateLines)
{
    const ErrorTextCase& c = GetParam();
    payload_test::RecordingLog log;
    auto payload = makePayload("", &log);
    payload->setVersion(4);
    // Errors are recorded in the case's order, and the details and log follow that order.
    for (const auto& error : c.errors) payload->setProperty("Error", error.first, error.second);
    EXPECT_EQ(payload->getPropertyStr("ErrorMessages", 0), c.messages);
    EXPECT_EQ(payload->getPropertyStr("ErrorDetails", 0), c.details);

    // Clears what earlier steps logged, so the count and search below see only validate()'s lines.
    log.clear();
    // validate() returns one per recorded error; the "none" case expects 0 and no heading line.
    EXPECT_EQ(payload->validate(), c.errors.size());
    EXPECT_EQ(log.countExact(logDebug, payload_test::kSessionId, "CDAnet message errors:"), c.errors.empty() ? 0 : 1);
    const std::string fresh = log.text();
    size_t at = 0;
    for (const std::string& line : c.logged) {
        // The search resumes from the previous match, so the lines must appear in order; the
        // appended newline makes each match end where a line ends.
        at = fresh.find(line + "\n", at); // whole lines, in order
        EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << fresh;
    }
}

INSTANTIATE_TEST_SUITE_P(Payload, ErrorTexts, ::testing::ValuesIn(kErrorTextCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ErrorTexts, LengthErrorOfAParseComesFirst)
{
    // Pins the clock to the fixture's day for the claim built and parsed below.
    relayclock::ScopedNow now{payload_test::fixtureDay()};
    cdanet4_test::ClaimShape shape;
    shape.procedures = 1;
    auto payload = makePayload("REQUEST");
    // A07 "00001" states a length other than the message's, so the parse records 44 before the 36
    // set afterwards, as the expected details show.
    payload->parse(cdanet4_test::claim(shape, {{"A07", "00001"}}).str());
    payload->setProperty("Error", "36", 1);
    EXPECT_EQ(payload->getErrorDetails(), std::string("44:") + kText44 + ":A07:|36:" + kText36 + ":F09:1");
}

TEST(ErrorTexts, CarrierCodesOfAResponse)
{
    auto payload = makePayload("RESPONSE");
    // The acknowledgement fixture carries codes 36 and 51, read from the response itself rather
    // than set by the test.
    payload->parse(payload_test::v4Acknowledgement(2));
    EXPECT_EQ(payload->getErrorDetails(),
              std::string("36:") + kText36 + ":F09:1|51:Predetermination number not found:F03:2");
    EXPECT_EQ(payload->getErrorMessages(),
              std::string("036: ") + kText36 + "\n051: Predetermination number not found\n");
}

struct NoteCase {
    const char* name;
    std::string wire;
    const char* direction;
    std::string notes;
};

void PrintTo(const NoteCase& c, std::ostream* os)
{
    *os << c.name;
}

// Version 4 notes give two numbered parts before the text; version 2 leaves both parts empty; a
// request without G11 gives no entries.
const NoteCase kNoteCases[] = {
    {"version_4_numbered_notes", payload_test::v4Benefits(2), "RESPONSE",
     "1:1:Remarque \x82"
     "1|1:2:Remarque \x82"
     "2"},
    {"version_4_no_notes", payload_test::v4Benefits(0), "RESPONSE", ""},
    {"version_2_text_only", payload_test::v2Benefits(2), "RESPONSE", "::NOTE LINE 1|::NOTE LINE 2"},
    {"request_without_g11", payload_test::v4Claim(1), "REQUEST", ""},
};

class NoteDetails : public ::testing::TestWithParam<NoteCase> {
protected:
    // Pins the clock for every parameter of the suite.
    relayclock::ScopedNow m_now{payload_test::fixtureDay()};
};

TEST_P(NoteDetails, OneEntryPerNoteLine)
{
    auto payload = makePayload(GetParam().direction);
    ASSERT_EQ(payload->parse(GetParam().wire), 0u);
    EXPECT_EQ(payload->getPropertyStr("NotesDetails", 0), GetParam().notes);
}

INSTANTIATE_TEST_SUITE_P(Payload, NoteDetails, ::testing::ValuesIn(kNoteCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(NoteDetailsCount, WideCountStopsAtTheLargestTwoDigitCount)
{
    auto payload = makePayload();
    payload->setVersion(4);
    // With a G11 count far past two digits, the result stops at 99 entries: the G26 text first,
    // then 98 separators.
    payload->setProperty("G11", "999999999", -9);
    payload->setProperty("G26", "ONLY", 0);
    const std::string notes = payload->getNoteDetails();
    EXPECT_EQ(notes.substr(0, 7), "::ONLY|");
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '|'), 98);
}

} // namespace
