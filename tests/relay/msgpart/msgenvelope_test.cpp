// tests/relay/msgpart/msgenvelope_test.cpp -- CMsgEnvelope: pass-through to the payload, the
// order and early end of the header/payload/footer steps, rebuilt text, erase of both parts.
#include "relay/msgpart/msgenvelope.h"
#include "relay/msgpart/payload.h"

#include "support/templog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A payload that generates a fixed text, parses by recording what it was given, and counts calls.
class ScriptedPayload : public CPayload {
public:
    // Session id 0 and no logger, so this payload writes to no log.
    ScriptedPayload() : CPayload(0, nullptr, nullptr, "payload") {}
    using CMsgPart::setProperty;
    using CPayload::parse;

    // Only "A02" at index 0 exists, which lets a test tell a call passed to the payload (1) from
    // the envelope's own neutral answer (0).
    int propertyExists(const char* name, int index) override { return std::string(name) == "A02" && index == 0; }
    void setProperty(const char* name, const char* value, int index) override
    {
        lastName = name;
        lastValue = value;
        lastIndex = index;
    }
    std::string getPropertyStr(const char* name, int /*index*/) override
    {
        return std::string(name) == "A02" ? "0042" : "";
    }
    // Reads only up to the first newline, so parsedLine shows whether the payload was given the
    // envelope's text from its start.
    unsigned long parse() override
    {
        std::getline(*this, parsedLine);
        return parseResult;
    }
    // The envelope must return this value unchanged; 3 differs from the base hook's 0.
    unsigned long validate() override { return 3; } // a count, as the CDAnet payload returns
    unsigned long generate() override
    {
        ++generateCalls;
        str(generatedText);
        // The first call returns firstGenerateResult and every later one generateResult, which
        // lets a test fail only the run the envelope makes before its hooks.
        const unsigned long rc = generateCalls == 1 ? firstGenerateResult : generateResult;
        return rc;
    }

    std::string lastName, lastValue, parsedLine, generatedText = "PAYLOAD";
    int lastIndex = -99;
    int generateCalls = 0;
    unsigned long parseResult = 0, generateResult = 0, firstGenerateResult = 0;
};

// Hooks return configured codes and note the order they ran in; header and footer append text.
class StepEnvelope : public CMsgEnvelope {
public:
    explicit StepEnvelope(CLogger* log = nullptr) : CMsgEnvelope(4, log, nullptr, "envelope") {}
    using CMsgPart::setProperty;

    // Each hook adds its letter to ran before returning, upper case for parse and lower case for
    // generate, so ran records exactly which steps ran and in what order.
    unsigned long parseHeader() override { return step('H', header); }
    unsigned long parsePayload() override
    {
        ran += 'P';
        const unsigned long base = CMsgEnvelope::parsePayload();
        // A nonzero payloadStep replaces the base result, so a case can fail the payload step even
        // though the scripted parse returned 0.
        return payloadStep != 0 ? payloadStep : base;
    }
    unsigned long parseFooter() override { return step('F', footer); }
    unsigned long generateHeader() override
    {
        // The header text is appended, and append leaves the write position back at the start,
        // which is why the default payload step then overwrites it.
        if (!headerText.empty()) append(headerText);
        return step('h', header);
    }
    unsigned long generatePayload() override
    {
        ran += 'p';
        // With appendPayload set, the payload is generated here and its text appended only when
        // generate returns 0, so it lands after the header instead of at the write position.
        if (appendPayload) {
            const unsigned long rc = getPayload()->generate();
            if (rc == 0) append(getPayload()->str());
            return payloadStep != 0 ? payloadStep : rc;
        }
        const unsigned long base = CMsgEnvelope::generatePayload();
        return payloadStep != 0 ? payloadStep : base;
    }
    unsigned long generateFooter() override
    {
        if (!footerText.empty()) append(footerText);
        return step('f', footer);
    }
    // Overrides only the text form: the std::string form must still arrive here.
    void setProperty(const char* name, const char* value, int index) override
    {
        seenByEnvelope = value;
        // Passing on to the base keeps the value reaching the payload; seenByEnvelope proves the
        // base's std::string overload was routed to this text form.
        CMsgEnvelope::setProperty(name, value, index);
    }

    unsigned long step(char id, unsigned long rc)
    {
        ran += id;
        return rc;
    }

    std::string ran, headerText, footerText, seenByEnvelope;
    unsigned long header = 0, payloadStep = 0, footer = 0;
    bool appendPayload = false;
};

class Envelope : public ::testing::Test {
protected:
    // One log is shared by every test in the suite; SetUp marks it so countFresh and fresh see
    // only lines written since the current test began.
    static void SetUpTestSuite() { log = std::make_unique<templog::TempLog>(6); }
    static void TearDownTestSuite() { log.reset(); }
    void SetUp() override { log->mark(); }

    static std::unique_ptr<templog::TempLog> log;
};
std::unique_ptr<templog::TempLog> Envelope::log;

TEST_F(Envelope, WithoutPayloadEveryOperationIsNeutral)
{
    // No payload is ever set, so each call below exercises the envelope's own fallback answers.
    CMsgEnvelope envelope(9, log->logger(), nullptr, "bare");
    envelope << "leftover";
    EXPECT_EQ(envelope.parse(), 0u);
    EXPECT_EQ(log->countFresh("[9] CMsgEnvelope::parse()"), 1);
    EXPECT_EQ(log->countFresh("> "), 1) << log->fresh(); // the trace is the only line
    EXPECT_EQ(envelope.generate(), 0u);
    // Generate with no payload still empties the text: the eight bytes of "leftover" are gone and
    // nothing replaces them.
    EXPECT_EQ(envelope.length(), 0u);
    envelope.setProperty("A02", 5L, 0);
    // The earlier setProperty had nowhere to go, so no value was kept.
    EXPECT_EQ(envelope.getPropertyStr("A02", 0), "");
    EXPECT_EQ(envelope.propertyExists("A02", 0), 0);
    EXPECT_EQ(envelope.validate(), 0u);
    envelope.erase();
    EXPECT_EQ(envelope.getPayload(), nullptr);
}

TEST_F(Envelope, PropertiesAndValidatePassToThePayload)
{
    ScriptedPayload payload;
    StepEnvelope envelope;
    envelope.setPayload(&payload);

    // The long 42 reaches the payload already turned into the text "42", with index 2 unchanged.
    envelope.setProperty("G40", 42L, 2);
    EXPECT_EQ(payload.lastValue, "42");
    EXPECT_EQ(payload.lastIndex, 2);
    envelope.setProperty("G41", 7UL, 1);
    EXPECT_EQ(payload.lastName, "G41");
    EXPECT_EQ(payload.lastValue, "7");
    envelope.setProperty("A01", std::string("ABC"), 0);
    EXPECT_EQ(envelope.seenByEnvelope, "ABC"); // the string form went through the text form
    EXPECT_EQ(payload.lastValue, "ABC");

    // getProperty and getPropertyInt both read through the payload's getPropertyStr, and "0042"
    // reads as the number 42.
    EXPECT_EQ(envelope.getProperty("A02", 0), "0042");
    EXPECT_EQ(envelope.getPropertyInt("A02", 0), 42);
    EXPECT_EQ(envelope.propertyExists("A02", 0), 1);
    EXPECT_EQ(envelope.propertyExists("A02", 1), 0);
    EXPECT_EQ(envelope.validate(), 3u);
}

struct StepCase {
    const char* name;
    unsigned long header, payload, footer;
    unsigned long expected;
    const char* parseOrder;
    const char* generateOrder;
};

// Columns are the header, payload and footer results, then the expected result and the letters
// that must run. A failing step stops the later ones, so a payload failure leaves out the footer
// letter, while a footer failure still shows all three letters and returns 6014. With both payload
// and footer set to fail, only the payload's code comes back.
const StepCase kStepCases[] = {
    {"all_succeed", 0, 0, 0, 0, "HPF", "hpf"},
    {"header_fails", 6011, 0, 0, 6011, "H", "h"},
    {"payload_fails", 0, 6012, 0, 6012, "HP", "hp"},
    {"footer_fails", 0, 0, 6014, 6014, "HPF", "hpf"},
    {"first_failure_wins", 0, 6012, 6014, 6012, "HP", "hp"},
};

class EnvelopeSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(EnvelopeSteps, ParseRunsEachStepWhileTheOneBeforeSucceeded)
{
    const StepCase& c = GetParam();
    ScriptedPayload payload;
    StepEnvelope envelope;
    envelope.setPayload(&payload);
    envelope.header = c.header;
    envelope.payloadStep = c.payload;
    envelope.footer = c.footer;
    // Two lines are appended; the scripted payload parses only the first.
    envelope.append("line one\nline two");
    EXPECT_EQ(envelope.parse(), c.expected);
    EXPECT_EQ(envelope.ran, c.parseOrder);
}

TEST_P(EnvelopeSteps, GenerateRunsEachStepWhileTheOneBeforeSucceeded)
{
    const StepCase& c = GetParam();
    ScriptedPayload payload;
    StepEnvelope envelope;
    envelope.setPayload(&payload);
    envelope.header = c.header;
    envelope.payloadStep = c.payload;
    envelope.footer = c.footer;
    // No text is set beforehand, since generate builds the text itself.
    EXPECT_EQ(envelope.generate(), c.expected);
    EXPECT_EQ(envelope.ran, c.generateOrder);
}

INSTANTIATE_TEST_SUITE_P(Results, EnvelopeSteps, ::testing::ValuesIn(kStepCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Envelope, ParsePayloadHandsThePayloadTheWholeText)
{
    ScriptedPayload payload;
    // The payload starts with text of its own, which parsing must replace entirely.
    payload.append("stale payload text");
    CMsgEnvelope envelope(0, nullptr, nullptr, "env");
    envelope.setPayload(&payload);
    envelope.append("first line\nsecond");
    std::string word;
    envelope >> word; // the envelope's read position must not matter
    payload.parseResult = 6012;
    // The envelope returns the payload's parse result unchanged.
    EXPECT_EQ(envelope.parse(), 6012u);
    EXPECT_EQ(payload.parsedLine, "first line");
    // The stale payload text is gone, replaced by the envelope's whole text, including the word
    // already read from the envelope.
    EXPECT_EQ(payload.str(), "first line\nsecond");
}

TEST_F(Envelope, GenerateRebuildsTheTextFromEmpty)
{
    ScriptedPayload payload;
    CMsgEnvelope envelope(0, nullptr, nullptr, "env");
    envelope.setPayload(&payload);
    // The old text is 40 bytes and the payload gives 7; str must be exactly "PAYLOAD", so no tail
    // of the old text may survive.
    envelope << "old text that is longer than the payload";
    EXPECT_EQ(envelope.generate(), 0u);
    EXPECT_EQ(envelope.str(), "PAYLOAD");
    // A second generate must give the same text again, not the payload text twice.
    EXPECT_EQ(envelope.generate(), 0u);
    EXPECT_EQ(envelope.str(), "PAYLOAD");
    EXPECT_EQ(payload.generateCalls, 4); // once before the hooks, once in generatePayload
}

TEST_F(Envelope, FirstPayloadGenerateDoesNotDecide)
{
    ScriptedPayload payload;
    payload.firstGenerateResult = 6012; // only the early run fails
    CMsgEnvelope envelope(0, nullptr, nullptr, "env");
    envelope.setPayload(&payload);
    // The early generate fails with 6012, but the one in the payload step returns 0, and only that
    // later result is returned.
    EXPECT_EQ(envelope.generate(), 0u);
    EXPECT_EQ(envelope.str(), "PAYLOAD");
}

TEST_F(Envelope, FailingPayloadGenerateLeavesItsTextOut)
{
    ScriptedPayload payload;
    payload.generateResult = 6012;
    payload.firstGenerateResult = 6012;
    CMsgEnvelope envelope(0, nullptr, nullptr, "env");
    envelope.setPayload(&payload);
    // Both generate runs fail, so the envelope returns 6012 and none of the payload's text enters
    // the envelope.
    EXPECT_EQ(envelope.generate(), 6012u);
    EXPECT_EQ(envelope.str(), "");
}

TEST_F(Envelope, AppendedHeaderNeedsAnAppendedPayload)
{
    ScriptedPayload payload;
    payload.generatedText = "ab";
    StepEnvelope appending;
    appending.setPayload(&payload);
    appending.headerText = "HDR:";
    appending.footerText = ";END";
    appending.appendPayload = true;
    // Header "HDR:", payload "ab" and footer ";END" are all appended, in that order.
    EXPECT_EQ(appending.generate(), 0u);
    EXPECT_EQ(appending.str(), "HDR:ab;END");

    // The default payload step writes at the write position, which append left at the start.
    StepEnvelope writing;
    writing.setPayload(&payload);
    writing.headerText = "HDR:";
    EXPECT_EQ(writing.generate(), 0u);
    // The header appends "HDR:" and leaves the write position at 0; the default payload step
    // writes "ab" there over "HD", giving "abR:", and no footer text is set.
    EXPECT_EQ(writing.str(), "abR:");
}

TEST_F(Envelope, EraseClearsBothErrorStatesAndKeepsBothTexts)
{
    auto payload = std::make_unique<ScriptedPayload>();
    payload->append("payload text");
    payload->setError(6012, "bad");
    {
        CMsgEnvelope envelope(0, log->logger(), nullptr, "env");
        envelope.setPayload(payload.get());
        envelope.append("envelope text");
        // The envelope has an error of its own too, so erase must clear both.
        envelope.setError(6011, "");
        envelope.erase();
        EXPECT_EQ(envelope.getError(), 0u);
        EXPECT_EQ(envelope.getErrorMsg(), "");
        EXPECT_EQ(envelope.str(), "envelope text");
    } // destroying the envelope leaves the payload alone
    // Erase on the envelope also cleared the payload's error and argument, while the payload's
    // text stayed.
    EXPECT_EQ(payload->getError(), 0u);
    EXPECT_EQ(payload->getErrorMsgArg(), "");
    EXPECT_EQ(payload->str(), "payload text");
}

TEST_F(Envelope, SetPayloadReplacesWithoutTouchingTheEarlierOne)
{
    ScriptedPayload first, second;
    first.setError(6012, "");
    CMsgEnvelope envelope(0, nullptr, nullptr, "env");
    envelope.setPayload(&first);
    envelope.setPayload(&second);
    EXPECT_EQ(envelope.getPayload(), &second);
    envelope.erase();
    // Erase reaches only the current payload; the replaced one keeps its error.
    EXPECT_EQ(first.getError(), 6012u);
}

} // namespace
