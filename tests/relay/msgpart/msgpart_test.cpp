// tests/relay/msgpart/msgpart_test.cpp -- CMsgPart: property forms reaching one override, numbers
// read from property texts, parse and translate over replaced text, error state and its log line.
#include "relay/msgpart/msgpart.h"
#include "relay/msgpart/payload.h"

#include "support/templog.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

// Overrides only the text forms, as a payload does; the rest must reach them through the base.
class TextPart : public CPayload {
public:
    // Defaults give session id 0, no logger and the name "part".
    TextPart(int sessionId = 0, CLogger* log = nullptr, const char* name = "part")
        : CPayload(sessionId, log, nullptr, name)
    {
    }
    using CMsgPart::parse;
    using CMsgPart::setProperty;

    // Records the last call so a test can check what the base turned each overload into.
    void setProperty(const char* name, const char* value, int index) override
    {
        lastName = name;
        lastValue = value;
        lastIndex = index;
    }
    // Returns propertyText for any name and index, recording which name and index were asked for.
    std::string getPropertyStr(const char* name, int index) override
    {
        lastName = name;
        lastIndex = index;
        return propertyText;
    }
    unsigned long parse() override
    {
        ++parseCalls;
        *this >> firstWord; // reads from the read position, which must be at the start
        // str() gives the whole text, so parsedText shows what parse was given, whatever the read
        // position.
        parsedText = str();
        return 0;
    }

    std::string lastName, lastValue, propertyText, firstWord, parsedText;
    int lastIndex = -99;
    int parseCalls = 0;
};

struct NumberCase {
    const char* name;
    const char* text;
    long asInt;
    unsigned long asUInt;
};

// Each text is read as both a signed and an unsigned number. Leading blanks are skipped, reading
// stops at the first non-digit, and text without digits gives 0, so "12abc" gives 12 and "1 2"
// gives 1. "-5" read as unsigned equals -5 cast to unsigned long, and a number too large for
// either type is clamped to LONG_MAX or ULONG_MAX.
const NumberCase kNumberCases[] = {
    {"empty", "", 0, 0},
    {"letters", "abc", 0, 0},
    {"digits_then_letters", "12abc", 12, 12},
    {"negative", "-5", -5, static_cast<unsigned long>(-5L)},
    {"leading_blanks", "  7", 7, 7},
    {"leading_zeros", "0042", 42, 42},
    {"blank_inside", "1 2", 1, 1},
    {"overflow_saturates", "99999999999999999999999", LONG_MAX, ULONG_MAX},
};

class PropertyNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PropertyNumbers, ReadFromTheTextForm)
{
    TextPart part;
    part.propertyText = GetParam().text;
    EXPECT_EQ(part.getPropertyInt("F", 2), GetParam().asInt);
    EXPECT_EQ(part.getPropertyUInt("F", 2), GetParam().asUInt);
    // Both numeric getters must go through getPropertyStr with the same name and index.
    EXPECT_EQ(part.lastName, "F");
    EXPECT_EQ(part.lastIndex, 2);
}

INSTANTIATE_TEST_SUITE_P(Texts, PropertyNumbers, ::testing::ValuesIn(kNumberCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct SetFormCase {
    const char* name;
    void (*call)(CMsgPart& part);
    const char* expected;
    int index;
};

// Each overload must reach the text override with its value as text and the index unchanged, even
// a negative one; 4000000000 checks that the unsigned form prints as unsigned.
const SetFormCase kSetFormCases[] = {
    {"long", [](CMsgPart& p) { p.setProperty("G40", 42L, 0); }, "42", 0},
    {"negative_long", [](CMsgPart& p) { p.setProperty("G40", -7L, 1); }, "-7", 1},
    {"unsigned_long", [](CMsgPart& p) { p.setProperty("G40", 4000000000UL, 3); }, "4000000000", 3},
    {"string", [](CMsgPart& p) { p.setProperty("G40", std::string("text"), -3); }, "text", -3},
    {"c_string", [](CMsgPart& p) { p.setProperty("G40", "plain", 0); }, "plain", 0},
};

class PropertyForms : public ::testing::TestWithParam<SetFormCase> {};

TEST_P(PropertyForms, EveryFormReachesTheTextOverride)
{
    TextPart part;
    GetParam().call(part);
    EXPECT_EQ(part.lastName, "G40");
    EXPECT_EQ(part.lastValue, GetParam().expected);
    EXPECT_EQ(part.lastIndex, GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Forms, PropertyForms, ::testing::ValuesIn(kSetFormCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MsgPart, GetPropertyReadsThroughGetPropertyStr)
{
    TextPart part;
    part.propertyText = "value";
    EXPECT_EQ(part.getProperty("A02", 1), "value");
    EXPECT_EQ(part.lastIndex, 1);
}

TEST(MsgPart, BaseHooksAreNeutral)
{
    // A plain CMsgPart with no overrides, so each hook shows its base behaviour.
    CMsgPart part(1, nullptr, nullptr, "plain");
    part.setProperty("X", "1", 0);
    EXPECT_EQ(part.propertyExists("X", 0), 0);
    EXPECT_EQ(part.getPropertyStr("X", 0), "");
    EXPECT_EQ(part.getPropertyInt("X", 0), 0);
    // parse with a text stores that text and returns the base parse result, 0 here.
    EXPECT_EQ(part.parse("text"), 0u);
    EXPECT_EQ(part.validate(), 0u);
    EXPECT_EQ(part.generate(), 0u);
    EXPECT_EQ(part.str(), "text"); // parse(text) keeps the text it was given
}

TEST(MsgPart, ParseTextReplacesTheTextAndRestartsReading)
{
    TextPart part;
    part << "old words here";
    std::string skipped;
    // Reading three words leaves the stream at end of stream with its fail state set.
    part >> skipped >> skipped >> skipped; // at end of stream now
    // parse must replace the text and restart reading at its start; otherwise the read into
    // firstWord would fail and keep the old word.
    EXPECT_EQ(part.parse(std::string("new")), 0u);
    EXPECT_EQ(part.parsedText, "new");
    EXPECT_EQ(part.firstWord, "new");
    // The C-string form behaves the same, and each parse call runs the override exactly once.
    EXPECT_EQ(part.parse("again two"), 0u);
    EXPECT_EQ(part.firstWord, "again");
    EXPECT_EQ(part.parseCalls, 2);
}

TEST(MsgPart, TranslateParsesTheSourcesWholeText)
{
    TextPart source;
    source.append("first second");
    std::string word;
    source >> word; // the source's read position must not matter
    TextPart target;
    target << "stale";
    // translate hands the target the source's whole text: "stale" is replaced, and the word
    // already read from the source is still included.
    EXPECT_EQ(target.translate(&source), 0u);
    EXPECT_EQ(target.parsedText, "first second");
    EXPECT_EQ(target.firstWord, "first");
}

TEST(MsgPart, NameIsCutToItsBuffer)
{
    const std::string longName(40, 'n');
    CMsgPart part(0, nullptr, nullptr, longName.c_str());
    // The 40-character name is cut to maxNameLength characters, and a null name gives an empty
    // one.
    EXPECT_EQ(std::string(part.getName()), longName.substr(0, CMsgPart::maxNameLength));
    CMsgPart unnamed(0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(unnamed.getName(), "");
}

struct ErrorCase {
    const char* name;
    unsigned long code;
    const char* arg;
    const char* message;
    const char* traceLine; // nullptr: no line
};

// Each row gives a code, the argument, the message getErrorMsg must build and a piece of the trace
// line. The message is "Error" or "Warning", the code in brackets and the code's text, with the
// argument taking part, as "Listener 2 disabled" shows. A code with no text gives an empty
// message, and code 0 writes no trace line yet keeps the argument.
const ErrorCase kErrorCases[] = {
    {"framework_error", 6003, "", "Error (6003): Cannot connect to remote server",
     "[7] CMsgPart::setError(6003, \"\")"},
    {"warning_with_argument", 5002, "Listener 2", "Warning (5002): Listener 2 disabled",
     "[7] CMsgPart::setError(5002, \"Listener 2\")"},
    {"socket_code", 19005, "", "Error (19005): Read timeout.", "CMsgPart::setError(19005, \"\")"},
    {"code_without_text", 6500, "x", "", "CMsgPart::setError(6500, \"x\")"},
    {"zero_keeps_argument", 0, "kept", "", nullptr},
};

class MsgPartErrors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { log = std::make_unique<templog::TempLog>(6); }
    static void TearDownTestSuite() { log.reset(); }
    void SetUp() override { log->mark(); }

    static std::unique_ptr<templog::TempLog> log;
};
std::unique_ptr<templog::TempLog> MsgPartErrors::log;

class MsgPartErrorTable : public MsgPartErrors, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MsgPartErrorTable, RecordsCodeTextArgumentAndTrace)
{
    const ErrorCase& c = GetParam();
    CMsgPart part(7, log->logger(), nullptr, "part");
    // setError returns the code it was given.
    EXPECT_EQ(part.setError(c.code, c.arg), c.code);
    EXPECT_EQ(part.getError(), c.code);
    EXPECT_EQ(part.getErrorMsg(), c.message);
    EXPECT_EQ(part.getErrorMsgArg(), c.arg);
    // countFresh matches part of a line, so the shorter patterns leave the session id prefix
    // unchecked.
    if (c.traceLine != nullptr)
        EXPECT_EQ(log->countFresh(c.traceLine), 1) << log->fresh();
    else
        EXPECT_EQ(log->fresh(), "");
}

INSTANTIATE_TEST_SUITE_P(Codes, MsgPartErrorTable, ::testing::ValuesIn(kErrorCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(MsgPartErrors, EraseClearsTheErrorStateButNotTheText)
{
    TextPart part(3, log->logger());
    part << "message text";
    part.setError(6011, "detail");
    // Erase clears the code, message and argument but keeps the 12-byte text; the later parse
    // still replaces it.
    part.erase();
    EXPECT_EQ(part.getError(), 0u);
    EXPECT_EQ(part.getErrorMsg(), "");
    EXPECT_EQ(part.getErrorMsgArg(), "");
    EXPECT_EQ(part.length(), 12u);
    EXPECT_EQ(part.str(), "message text");
    part.parse("short");
    EXPECT_EQ(part.parsedText, "short");
}

TEST_F(MsgPartErrors, LaterErrorReplacesTheEarlierOne)
{
    CMsgPart part(0, log->logger(), nullptr, "part");
    // Each setError writes its own trace line, and the second replaces code, message and argument.
    part.setError(6012, "");
    part.setError(6036, "v");
    EXPECT_EQ(part.getError(), 6036u);
    EXPECT_EQ(part.getErrorMsg(), "Error (6036): Payload validation error");
    EXPECT_EQ(log->countFresh("> CMsgPart::setError(60"), 2); // session id 0 shows no "[0] "
}

TEST(MsgPart, WithoutLoggerErrorsAreStillRecorded)
{
    CMsgPart part(5, nullptr, nullptr, "quiet");
    // With no logger the error is still recorded and its message built.
    EXPECT_EQ(part.setError(6013, ""), 6013u);
    EXPECT_EQ(part.getErrorMsg(), "Error (6013): Unexpected client response");
    // Writing to the log with no logger attached must simply return.
    part.writeLog(logError, "nowhere", nullptr);
}

} // namespace
