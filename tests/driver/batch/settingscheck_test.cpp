// tests/driver/batch/settingscheck_test.cpp -- the start-up check that reads the configuration file
// again for its section headers: it holds the file to the limits the configuration's reader does.
#include "driver/settingscheck.h"

#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

namespace {

struct RereadCase {
    const char* name;
    std::string text; // the whole configuration file
    std::string why;  // after "Configuration file <path> "
};

void PrintTo(const RereadCase& c, std::ostream* os)
{
    *os << c.name;
}

// The file may have changed since the configuration read it: what the reader would refuse is
// refused here too, never taken for a daemon's section by what is left of it.
const RereadCase kRereadCases[] = {
    {"header_cut_by_a_nul_byte", std::string("[Main") + '\0' + "x]\n", "line 1: holds a NUL byte"},
    {"header_longer_than_kept", "[Destination " + std::string(116, 'n') + "]\n",
     "line 1: a section name has 128 bytes, more than the 127 allowed"},
    {"line_longer_than_kept", "[Main]\n#" + std::string(1500, 'x') + "\n",
     "line 2: has 1501 bytes, more than the 1023 allowed"},
};

class SettingsReread : public ::testing::TestWithParam<RereadCase> {
protected:
    testcerts::TempDir dir;
};

TEST_P(SettingsReread, RefusesWhatTheReaderRefuses)
{
    const std::string path = dir.file("vivaz.conf");
    std::ofstream(path, std::ios::binary) << GetParam().text;
    EXPECT_EQ(unknownConfigurationReason(path), "Configuration file " + path + " " + GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsReread, ::testing::ValuesIn(kRereadCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
