// tests/driver/msgzuv/msgzuv_test.cpp -- the response envelope's wire form, its header parsing and
// the properties it keeps for itself.
#include "driver/msgzuv.h"

#include "relay/msgpart/payload.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A payload whose generated text is fixed and which remembers what it was given to parse, so the
// envelope's choice of text is seen directly.
class RecordingPayload : public CPayload {
public:
    // The text given here is what every generate() call makes the payload's text, so each expected
    // envelope can end in a known message.
    explicit RecordingPayload(std::string wire) : CPayload(1, nullptr, nullptr, "out"), m_wire(std::move(wire)) {}
    using CPayload::parse;
    using CPayload::setProperty;
    // Returns 0 so the envelope sees success; `generated` counts the calls.
    unsigned long generate() override
    {
        ++generated;
        str(m_wire);
        return 0;
    }
    unsigned long parse() override
    {
        // Keeps exactly the text the envelope handed over before calling parse(), so a test can
        // check where the header ended.
        parsed = str();
        return parseResult;
    }
    void setProperty(const char* name, const char* value, int) override
    {
        // Keeps only the latest call as "name=value", so a test sees which property reached the
        // payload last.
        lastProperty = std::string(name) + "=" + value;
    }

    int generated = 0;
    std::string parsed = "<none>";
    std::string lastProperty;
    // Returned by parse(), so a test can make the payload fail and see whether the envelope passes
    // the code on.
    unsigned long parseResult = 0;

private:
    std::string m_wire;
};

struct GenerateCase {
    const char* name;
    const char* sequence;
    const char* status;
    const char* suffix;
    bool withPayload;
    std::string expected;
};

// Lets gtest print a failing case by its name rather than by its fields.
void PrintTo(const GenerateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each expected text is sequence, status and suffix joined by commas, then the message only when
// the status is exactly "0" and a payload is set. A sequence that is not all digits becomes "0"
// with status 1001, e.g. "12A" gives "0,1001,001,".
const GenerateCase kGenerateCases[] = {
    {"batch_success_carries_message", "7", "0", "002", true, "7,0,002,MSG"},
    {"failure_leaves_message_out", "7", "1001", "002", true, "7,1001,002,"},
    {"double_zero_is_not_success", "7", "00", "002", true, "7,00,002,"},
    {"blank_before_zero_is_not_success", "7", " 0", "002", true, "7, 0,002,"},
    {"rest_has_empty_suffix", "123", "0", "", true, "123,0,,MSG"},
    {"success_without_payload", "0", "0", "001", false, "0,0,001,"},
    // A sequence is digits only: anything else could move the status an office reads.
    {"sequence_with_commas_fails_with_sequence_0", "1,0,,X", "0", "001", true, "0,1001,001,"},
    {"sequence_with_commas_over_rest", "1,0,,X", "0", "", true, "0,1001,,"},
    {"sequence_with_a_letter_fails", "12A", "0", "001", true, "0,1001,001,"},
    {"sequence_with_a_blank_fails", " 12", "0", "001", true, "0,1001,001,"},
    {"empty_sequence_fails", "", "0", "001", true, "0,1001,001,"},
    {"long_digit_sequence_is_kept", "123456", "0", "001", true, "123456,0,001,MSG"},
};

class MsgZuvGenerate : public ::testing::TestWithParam<GenerateCase> {};

TEST_P(MsgZuvGenerate, WritesHeaderAndMessageOnlyOnSuccess)
{
    const GenerateCase& c = GetParam();
    RecordingPayload payload("MSG");
    CMsgZuv zuv(1, nullptr, nullptr, "zuv");
    // Without a payload, even a success ends in an empty message, as in "0,0,001,".
    if (c.withPayload) zuv.setPayload(&payload);
    zuv.setProperty("sequence", c.sequence, 0);
    zuv.setProperty("status", c.status, 0);
    zuv.setProperty("suffix", c.suffix, 0);

    // The second generate must rebuild the text rather than append to it.
    EXPECT_EQ(zuv.generate(), 0u);
    EXPECT_EQ(zuv.str(), c.expected);
    EXPECT_EQ(zuv.generate(), 0u);
    EXPECT_EQ(zuv.str(), c.expected) << "generating twice must give the same text";
}

// gtest needs each case name to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MsgZuvGenerate, ::testing::ValuesIn(kGenerateCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct ParseCase {
    const char* name;
    std::string text;
    unsigned long result;
    const char* sequence;
    const char* status;
    const char* suffix;
    std::string payloadText;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

// When the header does not split, the payload gets the text from index 3 on: "7,1001,002," hands
// over "001,002,". In "7,0,,AB,CD" the suffix comes back as "AB" and the payload gets ",CD".
const ParseCase kParseCases[] = {
    {"three_fields_and_message", "7,0,002,M", 0, "7", "0", "002", "M"},
    // Fewer than four pieces leave the fields empty and the header length at its last value (3).
    {"failure_without_message", "7,1001,002,", 0, "", "", "", "001,002,"},
    {"two_bytes_is_too_short", "7,", 6011, "", "", "", "<none>"},
    {"empty_suffix_takes_message_start", "7,0,,AB,CD", 0, "7", "0", "AB", ",CD"},
    {"header_only_found_in_first_20_bytes", "1234567890123456789,0,1,M", 0, "", "", "", "4567890123456789,0,1,M"},
};

class MsgZuvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MsgZuvParse, SplitsHeaderAndHandsRestToPayload)
{
    const ParseCase& c = GetParam();
    // Its generated text is never used here, so it is empty.
    RecordingPayload payload("");
    CMsgZuv zuv(1, nullptr, nullptr, "zuv");
    zuv.setPayload(&payload);

    // Each case is checked through the envelope's own properties and through the text the payload
    // was given.
    EXPECT_EQ(zuv.parse(c.text), c.result);
    EXPECT_EQ(zuv.getPropertyStr("sequence", 0), c.sequence);
    EXPECT_EQ(zuv.getPropertyStr("status", 0), c.status);
    EXPECT_EQ(zuv.getPropertyStr("suffix", 0), c.suffix);
    EXPECT_EQ(payload.parsed, c.payloadText);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgZuvParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MsgZuv, ParseSetsHeaderLengthFromFields)
{
    CMsgZuv zuv(1, nullptr, nullptr, "zuv");
    ASSERT_EQ(zuv.parse("7,0,002,M"), 0u);
    // 8 is the length of "7,0,002," (1+1+1+1+3+1), the trailing comma included.
    EXPECT_EQ(zuv.getHeaderLength(), 8);
}

TEST(MsgZuv, PayloadParseErrorIsReturned)
{
    RecordingPayload payload("");
    payload.parseResult = 6012;
    CMsgZuv zuv(1, nullptr, nullptr, "zuv");
    zuv.setPayload(&payload);
    // The payload's own error comes back from the envelope unchanged.
    EXPECT_EQ(zuv.parse("7,0,002,M"), 6012u);
}

TEST(MsgZuv, OwnNamesIgnoreCaseAndOthersReachPayload)
{
    RecordingPayload payload("MSG");
    CMsgZuv zuv(1, nullptr, nullptr, "zuv");
    zuv.setPayload(&payload);
    zuv.setProperty("SEQUENCE", "42", 0);
    // A numeric status of 0 comes out as "0" on the wire, as the expected "42,0,,MSG" shows.
    zuv.setProperty("Status", 0L, 0);
    zuv.setProperty("destination", "ins1", 0);
    zuv.setProperty("Version", "4", 0);

    // Upper, lower and mixed case all reach the same property.
    EXPECT_EQ(zuv.getPropertyStr("Sequence", 0), "42");
    EXPECT_EQ(zuv.getPropertyStr("DESTINATION", 0), "ins1");
    EXPECT_EQ(payload.lastProperty, "Version=4");
    ASSERT_EQ(zuv.generate(), 0u);
    EXPECT_EQ(zuv.str(), "42,0,,MSG") << "destination is not part of the wire form";
}

} // namespace
