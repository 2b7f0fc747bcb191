// Randomized reading of arbitrary and mutated bytes: parsing, translating and regenerating must never
// crash, read outside the wire or break the message's invariants (run under ASan/UBSan in CI).
#include "support/cdanet_test_message.h"
#include "relay/string_utils/clock.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The seed is fixed, so every run draws the same inputs and any failure repeats.
class RandomInput : public ::testing::Test {
protected:
    std::mt19937 rng{20240615};

    // Returns a value in [0, n). With n of 0 it returns 0 directly, because n - 1 would wrap to
    // the largest size_t.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
    char anyByte() { return static_cast<char>(below(256)); }
    // Half the time a decimal digit, so numeric fields often read as numbers and the parser gets
    // past them.
    char digitOrByte() { return below(2) != 0 ? static_cast<char>('0' + below(10)) : anyByte(); }

    // Builds 0 to 159 bytes. One in four is any byte and the rest go through digitOrByte, so
    // roughly three in eight positions are digits.
    std::string randomBytes()
    {
        std::string s(below(160), '\0');
        for (char& c : s) c = below(4) == 0 ? anyByte() : digitOrByte();
        return s;
    }

    // Applies one to four edits: overwrite a byte, overwrite with a digit, insert a byte, erase up
    // to eight bytes (std::string clamps this at the end) or truncate. On an empty string only
    // insert and truncate have any effect.
    std::string mutate(std::string s)
    {
        for (size_t n = 1 + below(4); n > 0; --n) {
            switch (below(5)) {
            case 0:
                if (!s.empty()) s[below(s.size())] = anyByte();
                break;
            case 1:
                if (!s.empty()) s[below(s.size())] = static_cast<char>('0' + below(10));
                break;
            case 2:
                s.insert(below(s.size() + 1), 1, digitOrByte());
                break;
            case 3:
                if (!s.empty()) s.erase(below(s.size()), 1 + below(8));
                break;
            default:
                s.resize(below(s.size() + 1));
                break;
            }
        }
        return s;
    }

    std::vector<std::string> seeds()
    {
        using namespace cdanet_test;
        return {request01(1, "20240601", "abc"),
                request01(7, "19991231"),
                response11("0361"
                           "100 ",
                           2),
                header("04", "24"),
                header("03", "11") + "0028"
                                     "00",
                header("02", "05")};
    }

    // Checks that there are at most ten errors, each with a nonzero code and French text. When any
    // field exists, the wire length must equal the record length. Every stored occurrence of the
    // listed ids must have a value exactly as long as its length.
    static void expectSound(ZIVAnetMsg& msg)
    {
        EXPECT_LE(msg.getErrorCount(), 10);
        for (unsigned i = 0; i < static_cast<unsigned>(msg.getErrorCount()); ++i) {
            const char* text = nullptr;
            EXPECT_NE(msg.getError(i, nullptr, &text, nullptr, 'F'), 0);
            EXPECT_NE(text, nullptr);
        }
        const long length = msg.getRecordLength();
        const std::string& wire = msg.getWire();
        if (msg.getFieldCount() > 0) {
            EXPECT_EQ(static_cast<long>(wire.size()), length);
        }
        for (const char* id : {"A01", "A07", "C06", "D09", "F07", "F47", "G08"}) {
            // Walks occurrences 0, 1, 2 and so on, until getField returns null.
            for (int i = 0; const ZIVAnetFld* f = msg.getField(id, i); ++i)
                EXPECT_EQ(f->getValue().size(), static_cast<size_t>(f->getLength()));
        }
    }

    // Randomises the setup before parsing: constructor argument 2 to 4, direction, version string
    // and transaction code. It then checks that parse returns the error count and that the message
    // is sound. Last it checks a second message translated from the first, and the first after
    // parsing a null wire.
    void parseEveryWay(const std::string& wire)
    {
        static const char* const kDirections[] = {"REQUEST", "RESPONSE", ""};
        CDAnetTestMsg msg(static_cast<int>(2 + below(3)));
        msg.setDirection(kDirections[below(3)]);
        if (below(4) == 0) msg.setValidVersions(randomBytes().substr(0, 4));
        if (below(4) == 0) msg.setTransactionCode(static_cast<int>(below(26)));
        msg.setWire(wire);
        const int errors = msg.parse();
        EXPECT_EQ(errors, msg.getErrorCount());
        expectSound(msg);

        CDAnetTestMsg translated(static_cast<int>(2 + below(3)));
        translated.parse(&msg);
        expectSound(translated);
        msg.parse(static_cast<const char*>(nullptr));
        expectSound(msg);
    }
};

// The clock is held at a fixed time, so checks that depend on today give the same results on every
// run.
TEST_F(RandomInput, ArbitraryBytesNeverBreakTheParser)
{
    relayclock::ScopedNow pin(1718452800); // 2024-06-15
    for (int i = 0; i < 3000; ++i) parseEveryWay(randomBytes());
}

// Mutating well-formed seeds keeps most inputs close to a valid message, unlike fully random
// bytes.
TEST_F(RandomInput, MutatedMessagesNeverBreakTheParser)
{
    relayclock::ScopedNow pin(1718452800);
    const std::vector<std::string> valid = seeds();
    for (int i = 0; i < 5000; ++i) parseEveryWay(mutate(valid[below(valid.size())]));
}

} // namespace
