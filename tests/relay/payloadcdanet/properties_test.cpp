// Named properties of the CDAnet payload: reads before a version exists, writes and reads by name
// and occurrence, versions and their acceptance, transaction codes, errors and the wire.
#include "payload_test_util.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using payload_test::makePayload;

// ---------------------------------------------------------------- before a version is set

struct NoMessageCase {
    const char* name;
    const char* property;
    const char* traceLine; // logged once by the read
};

void PrintTo(const NoMessageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every read without a message logs the same getPropertyStr trace, whether the name is a stored
// setting like ValidVersions or a field id like A01.
const NoMessageCase kNoMessageCases[] = {
    {"valid_versions", "ValidVersions", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
    {"direction", "MessageDirection", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
    {"local_provider", "LocalProviderNumber", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
    {"error_messages", "ErrorMessages", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
    {"error_details", "ErrorDetails", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
    {"notes_details", "NotesDetails", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
    {"field_id", "A01", "CPayloadCDAnet::getPropertyStr(): CDAnetMsg NULL!"},
};

class ReadWithoutMessage : public ::testing::TestWithParam<NoMessageCase> {};

// Stored texts are set but must not show while there is no message.
TEST_P(ReadWithoutMessage, TextIsEmptyAndTraced)
{
    payload_test::RecordingLog log;
    auto payload = makePayload("REQUEST", &log);
    // Both writes are made while there is no message, so the reads below show that stored text
    // stays hidden.
    payload->setProperty("LocalProviderNumber", "PREFIX", 0);
    payload->setProperty("A01", "IGNORED", 0);
    // Clearing the log leaves only the lines from the two reads.
    log.clear();
    EXPECT_EQ(payload->getPropertyStr(GetParam().property, 0), "");
    EXPECT_EQ(payload->getProperty(GetParam().property, 0), "");
    // getProperty and getPropertyStr each log the getPropertyStr line once, giving two.
    EXPECT_EQ(log.countExact(logTrace, payload_test::kSessionId, GetParam().traceLine), 2);
    EXPECT_EQ(payload->getCDAnetMsg(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Payload, ReadWithoutMessage, ::testing::ValuesIn(kNoMessageCases),
                         [](const auto& i) { return std::string(i.param.name); });

// With no message, writes to Error and Wire have no effect, number reads give 0, and existence and
// validation report nothing.
TEST(ReadWithoutMessageNumbers, ZeroAndTraced)
{
    payload_test::RecordingLog log;
    auto payload = makePayload("", &log);
    payload->setProperty("Error", "44", 0);
    payload->setProperty("Wire", "PREFIX", 0);
    log.clear();
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), 0);
    EXPECT_EQ(log.count("CPayloadCDAnet::getPropertyInt(): CDAnetMsg NULL!"), 1);
    // propertyExists is traced under the fieldExists name.
    EXPECT_EQ(payload->propertyExists("A01", 0), 0);
    EXPECT_EQ(log.count("CPayloadCDAnet::fieldExists(): CDAnetMsg NULL!"), 1);
    EXPECT_EQ(payload->getPropertyInt("Version", 0), 0);
    EXPECT_EQ(payload->getPropertyInt("TransactionCode", 0), 0);
    EXPECT_EQ(payload->getErrorMessages(), "");
    // validate() with no message returns 0 errors.
    EXPECT_EQ(payload->validate(), 0u);
}

// ---------------------------------------------------------------- writes and reads with a message

struct PropertyCase {
    const char* name;
    const char* property; // written
    const char* value;
    // The occurrence to write. A negative value instead sets the field width for this write, at
    // occurrence 0: -4 pads "AB" to "AB  ".
    int index;
    const char* readAs; // read back as text
    int readIndex;
    const char* text; // expected text
    long number;      // expected getPropertyInt of readAs
};

void PrintTo(const PropertyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fields are padded to their width: numbers with leading zeros (A02 "17" to "000017", G04 "12500"
// to "0012500") and text with trailing blanks (A01 to 12 characters). Names match without case,
// and unknown ids like Z99 are ignored. Version, Wire, Error and TransactionCode read as empty
// text, though Version and TransactionCode still read as numbers.
const PropertyCase kPropertyCases[] = {
    {"number_padded", "A02", "17", 0, "A02", 0, "000017", 17},
    {"text_padded", "A01", "PFX", 0, "A01", 0, "PFX         ", 0},
    {"name_without_case", "a02", "5", 0, "A02", 0, "000005", 5},
    {"read_name_without_case", "A02", "5", 0, "a02", 0, "000005", 5},
    {"negative_index_sets_width", "A01", "AB", -4, "A01", 0, "AB  ", 0},
    {"negative_index_number", "F12", "7", -3, "F12", 0, "007", 7},
    {"first_write_of_higher_index_is_occurrence_0", "F12", "100", 2, "F12", 0, "000100", 100},
    {"missing_occurrence_reads_empty", "F12", "100", 0, "F12", 1, "", 0},
    {"unknown_id_ignored", "Z99", "42", 0, "Z99", 0, "", 0},
    {"amount_reads_as_whole_number", "G04", "12500", 0, "G04", 0, "0012500", 12500},
    {"valid_versions_stored", "ValidVersions", "43", 0, "ValidVersions", 0, "43", 43},
    {"direction_stored", "messagedirection", "RESPONSE", 0, "MessageDirection", 0, "RESPONSE", 0},
    {"local_provider_stored", "LocalProviderNumber", "PRE-123", 0, "LocalProviderNumber", 0, "PRE-123", 0},
    {"version_is_no_text", "Version", "4", 0, "Version", 0, "", 4},
    {"wire_is_no_text", "Wire", "123", 0, "Wire", 0, "", 0},
    {"error_is_no_text", "Error", "44", 0, "Error", 0, "", 0},
    {"transaction_code_is_no_text", "TransactionCode", "11", 0, "TransactionCode", 0, "", 11},
};

class PropertyWithMessage : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyWithMessage, WrittenThenRead)
{
    const PropertyCase& c = GetParam();
    auto payload = makePayload();
    // setVersion creates the message. Without it the field writes below would be dropped, as the
    // no-message tests show.
    ASSERT_EQ(payload->setVersion(4), 0u);
    payload->setProperty(c.property, c.value, c.index);
    EXPECT_EQ(payload->getPropertyStr(c.readAs, c.readIndex), c.text);
    EXPECT_EQ(payload->getPropertyInt(c.readAs, c.readIndex), c.number);
}

INSTANTIATE_TEST_SUITE_P(Payload, PropertyWithMessage, ::testing::ValuesIn(kPropertyCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(PropertyWithMessage, NumberFormsReachTheTextForm)
{
    payload_test::RecordingLog log;
    auto payload = makePayload("", &log);
    payload->setVersion(4);
    // The long, unsigned long and std::string overloads all reach the text form, so padding
    // applies as it does for text writes.
    payload->setProperty("A02", 42L, 0);
    EXPECT_EQ(payload->getPropertyStr("A02", 0), "000042");
    payload->setProperty("F12", 250UL, 0);
    EXPECT_EQ(payload->getPropertyUInt("F12", 0), 250u);
    payload->setProperty("A01", std::string("STR"), 0);
    EXPECT_EQ(payload->getPropertyStr("A01", 0), "STR         ");
    log.clear();
    payload->setProperty("A05", 610099L, 0);
    // The trace shows the long value written in decimal.
    EXPECT_EQ(log.count("CPayloadCDAnet::setProperty(A05, 610099)"), 1);
}

TEST(PropertyWithMessage, OccurrencesAndExistence)
{
    auto payload = makePayload();
    payload->setVersion(4);
    payload->setProperty("F12", "100", 0);
    payload->setProperty("F12", "200", 1);
    payload->setProperty("F12", "300", 0); // an existing occurrence is replaced, not appended
    EXPECT_EQ(payload->getPropertyInt("F12", 0), 300);
    EXPECT_EQ(payload->getPropertyInt("F12", 1), 200);
    // Occurrence 1 exists and the name matches without case. Occurrence 2 was never written.
    EXPECT_NE(payload->propertyExists("f12", 1), 0);
    EXPECT_EQ(payload->propertyExists("F12", 2), 0);
    // ValidVersions is a payload setting, not a field, so propertyExists reports 0 for it.
    EXPECT_EQ(payload->propertyExists("ValidVersions", 0), 0);
}

TEST(PropertyWithMessage, NullNameAndValueAreHarmless)
{
    auto payload = makePayload();
    payload->setVersion(4);
    // A null name writes nothing, and a null value leaves A01 as twelve blanks.
    payload->setProperty(nullptr, "x", 0);
    payload->setProperty("A01", static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(payload->getPropertyStr("A01", 0), std::string(12, ' '));
    EXPECT_EQ(payload->getPropertyStr(nullptr, 0), "");
    EXPECT_EQ(payload->getPropertyInt(nullptr, 0), 0);
    EXPECT_EQ(payload->propertyExists(nullptr, 0), 0);
}

// ---------------------------------------------------------------- versions

TEST(PayloadVersion, SameVersionKeepsTheMessage)
{
    payload_test::RecordingLog log;
    auto payload = makePayload("", &log);
    // Writing Version through the property creates the message, just as setVersion does.
    payload->setProperty("Version", "3", 0);
    payload->setProperty("A02", "12", 0);
    const ZIVAnetMsg* first = payload->getCDAnetMsg();
    log.clear();
    // Asking again for version 3 logs the reuse and keeps the same object, so A02 keeps "000012".
    payload->setProperty("Version", "3", 0);
    EXPECT_EQ(log.count("Reusing existing version object"), 1);
    EXPECT_EQ(payload->getCDAnetMsg(), first);
    EXPECT_EQ(payload->getPropertyStr("A02", 0), "000012");
}

TEST(PayloadVersion, AnotherVersionReplacesTheMessage)
{
    payload_test::RecordingLog log;
    auto payload = makePayload("", &log);
    payload->setProperty("Version", "3", 0);
    payload->setProperty("A02", "12", 0);
    log.clear();
    // A different version logs both the deletion and the creation. The new message starts without
    // the old fields, so A02 reads empty.
    EXPECT_EQ(payload->setVersion(2), 0u);
    EXPECT_EQ(log.count("Deleting existing version object"), 1);
    EXPECT_EQ(log.count("Created new version object"), 1);
    EXPECT_EQ(payload->getCDAnetMsg()->getVersion(), 2);
    EXPECT_EQ(payload->getPropertyStr("A02", 0), "");
}

TEST(PayloadVersion, RejectedVersionKeepsTheMessageAndReadsZero)
{
    payload_test::RecordingLog log;
    auto payload = makePayload("", &log);
    payload->setVersion(4);
    const ZIVAnetMsg* message = payload->getCDAnetMsg();
    log.clear();
    // 6012 is returned and the version 4 message stays in place, yet the Version property then
    // reads 0.
    EXPECT_EQ(payload->setVersion(5), 6012u);
    EXPECT_EQ(log.count("Invalid version 5"), 1);
    EXPECT_EQ(payload->getCDAnetMsg(), message);
    EXPECT_EQ(payload->getPropertyInt("Version", 0), 0);
}

TEST(PayloadVersion, ValidVersionsRestrictOnlyAnExistingMessage)
{
    auto payload = makePayload();
    payload->setProperty("ValidVersions", "2", 0);
    EXPECT_EQ(payload->setVersion(4), 0u); // nothing to replace yet
    EXPECT_EQ(payload->getCDAnetMsg()->getValidVersions(), "2");
    // Now that a message exists, its list "2" refuses 3 and allows 2.
    EXPECT_EQ(payload->setVersion(3), 6012u);
    EXPECT_EQ(payload->setVersion(2), 0u);
    payload->setProperty("ValidVersions", "43", 0);
    EXPECT_EQ(payload->getCDAnetMsg()->getValidVersions(), "2"); // only the next message gets them
}

struct VersionCase {
    const char* name;
    const char* value; // written to "Version" on a payload without a message
    unsigned long rc;  // of setVersion with the same number, or 0 when value is not a number
    int version;       // read back
};

void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The value is read as a leading number, so " 4" and "4x" give 4. 5, 0 and -4 are refused with
// 6012 and leave no message, and texts with no leading number make none either.
const VersionCase kVersionCases[] = {
    {"two", "2", 0, 2},
    {"three", "3", 0, 3},
    {"four", "4", 0, 4},
    {"leading_blank", " 4", 0, 4},
    {"trailing_text", "4x", 0, 4},
    {"five", "5", 6012, 0},
    {"zero", "0", 6012, 0},
    {"negative", "-4", 6012, 0},
    {"not_a_number", "four", 0, 0},
    {"empty", "", 0, 0},
};

class VersionProperty : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionProperty, CreatesOrRefuses)
{
    auto payload = makePayload();
    payload->setProperty("Version", GetParam().value, 0);
    EXPECT_EQ(payload->getPropertyInt("Version", 0), GetParam().version);
    // A message exists exactly when a nonzero version is read back.
    EXPECT_EQ(payload->getCDAnetMsg() != nullptr, GetParam().version != 0);
    if (GetParam().version != 0) {
        EXPECT_EQ(payload->getCDAnetMsg()->getVersion(), GetParam().version);
    }
    int number = 0;
    // Reads the value the same way to get a number for setVersion. "four" and "" give none, so
    // their rc is never checked.
    if (std::sscanf(GetParam().value, "%d", &number) == 1) {
        auto other = makePayload();
        EXPECT_EQ(other->setVersion(number), GetParam().rc);
    }
}

INSTANTIATE_TEST_SUITE_P(Payload, VersionProperty, ::testing::ValuesIn(kVersionCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct AcceptanceCase {
    const char* name;
    const char* validVersions;
    int version;
    int valid;
    int defaultVersion;
};

void PrintTo(const AcceptanceCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only single digits in the list count, so 43 and 32 are refused from "432". The default is the
// first character when it is a digit (4 for "432"), and 0 when the list is empty or starts with
// "x", though "x4" still accepts 4.
const AcceptanceCase kAcceptanceCases[] = {
    {"listed", "432", 3, 1, 4},
    {"not_listed", "432", 5, 0, 4},
    {"two_digits_inside_the_list", "432", 43, 0, 4},
    {"two_digits_at_the_end", "432", 32, 0, 4},
    {"zero_not_listed", "432", 0, 0, 4},
    {"negative", "432", -4, 0, 4},
    {"single", "2", 2, 1, 2},
    {"empty_list", "", 4, 0, 0},
    {"list_not_beginning_with_a_digit", "x4", 4, 1, 0},
};

class VersionAcceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(VersionAcceptance, SingleListedDigitsOnly)
{
    auto payload = makePayload();
    payload->setProperty("ValidVersions", GetParam().validVersions, 0);
    EXPECT_EQ(payload->isValidVersion(GetParam().version), GetParam().valid);
    EXPECT_EQ(payload->getDefaultVersion(), GetParam().defaultVersion);
}

INSTANTIATE_TEST_SUITE_P(Payload, VersionAcceptance, ::testing::ValuesIn(kAcceptanceCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- transaction code, errors, wire

TEST(TransactionCodeProperty, HandedToTheMessage)
{
    auto payload = makePayload();
    payload->setProperty("TransactionCode", "11", 0); // no message yet: kept for later reads
    EXPECT_EQ(payload->getPropertyInt("TransactionCode", 0), 11);
    payload->setVersion(4);
    // Once a message exists the code is handed to it, and 1 is a code the message keeps.
    payload->setProperty("TransactionCode", "1", 0);
    EXPECT_EQ(payload->getCDAnetMsg()->getTransactionCode(), 1);
    payload->setProperty("TransactionCode", "99", 0); // no such code: the message drops it
    EXPECT_EQ(payload->getCDAnetMsg()->getTransactionCode(), 0);
    // The property still reads the 99 held by the payload, not the message's 0.
    EXPECT_EQ(payload->getPropertyInt("TransactionCode", 0), 99);
}

TEST(TransactionCodeProperty, UnsetCodeIsTakenFromA04Once)
{
    auto payload = makePayload();
    payload->setVersion(4);
    // "abc" is not a number and leaves the code unset, so the next A04 write supplies it.
    payload->setProperty("TransactionCode", "abc", 0);
    payload->setProperty("A04", "21", 0);
    EXPECT_EQ(payload->getPropertyInt("TransactionCode", 0), 21);
    payload->setProperty("A04", "23", 0);
    EXPECT_EQ(payload->getPropertyInt("TransactionCode", 0), 21); // the member now holds a code
}

// One write to the Error property: the code text and the occurrence, which is recorded as the
// instance.
struct ErrorWrite {
    const char* value;
    int index;
};

struct ErrorCase {
    const char* name;
    ErrorWrite writes[3]; // ended by a null value unless all three are used
    int count;
    // Expected ErrorDetails: code, description, field id and instance joined by colons, with the
    // instance empty for index 0.
    const char* details;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

// "44" at index 0 ends with an empty instance, while "36" at index 2 ends with 2. An empty value
// clears the list, and a repeated code and instance is kept once. 154, which has no row, and "x44"
// are ignored, and "007" is read as code 7.
const ErrorCase kErrorCases[] = {
    {"one_code", {{"44", 0}, {nullptr, 0}}, 1, "44:Message Length Field did not match length of message received:A07:"},
    {"index_is_the_instance", {{"36", 2}, {nullptr, 0}}, 1, "36:Missing/Invalid Date of Service:F09:2"},
    {"empty_clears", {{"44", 0}, {"", 0}, {nullptr, 0}}, 0, ""},
    {"same_code_and_instance_once",
     {{"36", 1}, {"36", 1}, {nullptr, 0}},
     1,
     "36:Missing/Invalid Date of Service:F09:1"},
    {"code_without_row_ignored", {{"154", 0}, {nullptr, 0}}, 0, ""},
    {"not_a_number_ignored", {{"x44", 0}, {nullptr, 0}}, 0, ""},
    {"leading_zeros", {{"007", 0}, {nullptr, 0}}, 1, "7:Missing/Invalid Dentist Provider Number:B01:"},
};

class ErrorProperty : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorProperty, RecordsOrClears)
{
    auto payload = makePayload();
    payload->setVersion(4);
    // The loop stops at the first null value, so unused slots in writes are skipped.
    for (const ErrorWrite& w : GetParam().writes) {
        if (w.value == nullptr) break;
        payload->setProperty("Error", w.value, w.index);
    }
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), GetParam().count);
    EXPECT_EQ(payload->getPropertyStr("ErrorDetails", 0), GetParam().details);
}

INSTANTIATE_TEST_SUITE_P(Payload, ErrorProperty, ::testing::ValuesIn(kErrorCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ErrorProperty, NullValueClears)
{
    auto payload = makePayload();
    payload->setVersion(4);
    payload->setProperty("Error", "44", 0);
    // The cast selects the const char* overload. A null value clears the errors just as an empty
    // one does.
    payload->setProperty("Error", static_cast<const char*>(nullptr), 0);
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), 0);
}

TEST(WireProperty, ReplacesFieldsAndErrors)
{
    auto payload = makePayload();
    payload->setVersion(4);
    payload->setProperty("A02", "12", 0);
    payload->setProperty("Error", "44", 0);
    // Writing Wire drops the field and error set above and stores the text unchanged as the
    // message's wire.
    payload->setProperty("Wire", "SOMEWIRE", 0);
    EXPECT_EQ(payload->propertyExists("A02", 0), 0);
    EXPECT_EQ(payload->getPropertyInt("errorCount", 0), 0);
    EXPECT_EQ(payload->getCDAnetMsg()->getWire(), "SOMEWIRE");
}

} // namespace
