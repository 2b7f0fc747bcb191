// tests/relay/string_utils/uuid_test.cpp -- random UUIDs: text form, version and variant.
#include "relay/string_utils/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Uppercase digits fail this check, so it also confirms the text is lowercase.
bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(GenerateUUID, HasVersionFourTextForm)
{
    for (int round = 0; round < 64; ++round) {
        const std::string id = generateUUID();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t i = 0; i < id.size(); ++i) {
            // Hyphens at these indices give the 8-4-4-4-12 grouping.
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(id[i], '-') << id;
            else
                EXPECT_TRUE(isLowerHex(id[i])) << id;
        }
        // Index 14 holds the version digit and index 19 the variant digit; a random UUID has
        // version 4 and variant 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    }
}

TEST(GenerateUUID, NeverRepeats)
{
    std::set<std::string> ids;
    // The set drops duplicates, so any repeat leaves fewer than 1000 entries.
    for (int i = 0; i < 1000; ++i) ids.insert(generateUUID());
    EXPECT_EQ(ids.size(), 1000u);
}

} // namespace
