// tests/relay/config/config_file_test.cpp -- what a configuration file says, read back through
// getValueStr: syntax, sections, inheritance, the global section and environment references.
#include "relay/config/config.h"
#include "support/padded_config.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_config_dir.h"

namespace {

// The file text is written to a temporary file and read, then getValueStr(section, key) must equal
// expected. An absent key reads as "".
struct LookupCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};

// Header names keep everything after "[" except trailing blanks and brackets, which is why "[Main]
// x" names "Main] x". A repeated header, in any case, continues the same section, so keys from
// both blocks are kept. "[]" returns to the global section. Only a line starting with ";" or "#"
// after blanks is a comment, and the same holds inside a header.
const LookupCase kSyntaxCases[] = {
    {"key_before_header_is_global", "a=1\n[Main]\nb=2\n", "Main", "a", "1"},
    {"global_alias_any_case", "a=1\n[Main]\n", "GlObAl", "a", "1"},
    {"missing_section_reads_global", "a=1\n", "Nowhere", "a", "1"},
    {"names_ignore_case", "[Main]\nLogLevel=4\n", "mAIN", "LOGLEVEL", "4"},
    {"blanks_around_names_and_values", "  [  Main  ]  \n   key   =    some value   \n", "Main", "key", "some value"},
    {"header_twice_keeps_first_block", "[L]\na=1\n[M]\nx=0\n[L]\nb=2\n", "L", "a", "1"},
    {"header_twice_adds_second_block", "[L]\na=1\n[M]\nx=0\n[l]\nb=2\n", "L", "b", "2"},
    {"last_value_wins", "[L]\nk=1\nK=2\n", "L", "k", "2"},
    {"missing_closing_bracket", "[Main\nk=v\n", "Main", "k", "v"},
    {"text_after_bracket_is_name", "[Main] x\nk=v\n", "Main] x", "k", "v"},
    {"text_after_bracket_not_main", "[Main] x\nk=v\n", "Main", "k", ""},
    {"trailing_brackets_and_blanks_cut", "[Main ] ]]\nk=v\n", "Main", "k", "v"},
    {"empty_header_back_to_global", "[Main]\n[]\nk=v\n", "Other", "k", "v"},
    {"equals_inside_header", "[a=b]\nk=v\n", "a=b", "k", "v"},
    {"semicolon_comment", "; k=v\n", "", "k", ""},
    {"hash_comment", "   # k=v\n", "", "k", ""},
    {"commented_header_ignored", "[M]\n[ ;x]\nk=v\n", "M", "k", "v"},
    {"semicolon_later_is_text", "k = value ; note\n", "", "k", "value ; note"},
    {"carriage_return_is_blank", "[Main]\r\nk = v\r\n", "Main", "k", "v"},
    {"line_without_equals_ignored", "[Main]\njustText\nk=v\n", "Main", "justText", ""},
    {"empty_key", "= v\n", "", "", "v"},
    {"first_equals_splits", "k = a=b\n", "", "k", "a=b"},
    {"quotes_kept", "k = \"a b\"\n", "", "k", "\"a b\""},
    {"last_line_without_newline", "[M]\nk=v", "M", "k", "v"},
    {"absent_everywhere", "[M]\nk=v\n", "M", "other", ""},
};

// A parent named by as many characters as a section name may have.
const std::string kParentOf127 =
    "[A]\nInheritSection = " + std::string(127, 'P') + "\n[" + std::string(127, 'P') + "]\nk = p\n";

// Lookup order is the section, then its InheritSection chain, then global. A key present with an
// empty value ends the search with "". A chain that revisits a section stops and falls back to
// global, but values met on the chain before the repeat are still found.
const LookupCase kInheritCases[] = {
    {"reads_parent", "[A]\nInheritSection = B\n[B]\nk=b\n", "A", "k", "b"},
    {"own_value_first", "[A]\nInheritSection=B\nk=a\n[B]\nk=b\n", "A", "k", "a"},
    {"chain_of_three", "[A]\nInheritSection=B\n[B]\nInheritSection=C\n[C]\nk=c\n", "A", "k", "c"},
    {"chain_then_global", "k=G\n[A]\nInheritSection=B\n[B]\nInheritSection=C\n[C]\n", "A", "k", "G"},
    {"parent_names_ignore_case", "[A]\ninheritsection=b\n[B]\nk=b\n", "a", "k", "b"},
    {"parent_named_global", "k=G\n[A]\nInheritSection=Global\n", "A", "k", "G"},
    {"missing_parent_reads_global", "k=G\n[A]\nInheritSection=Nowhere\n", "A", "k", "G"},
    {"empty_value_stops_global", "k=G\n[A]\nk =\n", "A", "k", ""},
    {"empty_value_in_chain_stops", "k=G\n[A]\nInheritSection=B\n[B]\nk=\n[C]\nk=c\n", "A", "k", ""},
    {"empty_parent_name_reads_global", "k=G\n[A]\nInheritSection=\n", "A", "k", "G"},
    {"cycle_of_two_reads_global", "k=G\n[A]\nInheritSection=B\n[B]\nInheritSection=a\n", "A", "k", "G"},
    {"cycle_to_self_reads_global", "k=G\n[A]\nInheritSection=A\n", "A", "k", "G"},
    {"cycle_deeper_in_chain", "k=G\n[A]\nInheritSection=B\n[B]\nInheritSection=C\n[C]\nInheritSection=B\n", "A", "k",
     "G"},
    {"cycle_absent_everywhere", "[A]\nInheritSection=B\n[B]\nInheritSection=A\n", "A", "k", ""},
    {"parent_named_by_127_characters", kParentOf127.c_str(), "A", "k", "p"},
    {"cycle_value_on_chain_found", "[A]\nInheritSection=B\n[B]\nInheritSection=A\nk=b\n", "A", "k", "b"},
};

// Lets gtest print a failing parameter by its case name rather than as raw struct bytes.
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.name;
}

// Values of the environment references; the unset name is never set by the tests.
const char kSetVar[] = "CONFIG_TEST_HOME";
// A reference to an unset variable expands to nothing, as in "/x".
const char kUnsetVar[] = "CONFIG_TEST_NEVER_SET";

// $(NAME) in a value is replaced by the variable's value, only the first reference is replaced, an
// unclosed reference stays literal, and keys are never expanded.
const LookupCase kEnvironmentCases[] = {
    {"set_variable", "p = $(CONFIG_TEST_HOME)/x\n", "", "p", "/home/u/x"},
    {"unset_variable", "p = $(CONFIG_TEST_NEVER_SET)/x\n", "", "p", "/x"},
    {"inside_text", "p = a$(CONFIG_TEST_HOME)b\n", "", "p", "a/home/ub"},
    {"only_first_replaced", "p = $(CONFIG_TEST_HOME):$(CONFIG_TEST_HOME)\n", "", "p", "/home/u:$(CONFIG_TEST_HOME)"},
    {"no_closing_parenthesis", "p = $(CONFIG_TEST_HOME/x\n", "", "p", "$(CONFIG_TEST_HOME/x"},
    {"parenthesis_before_reference", "p = )$(CONFIG_TEST_HOME\n", "", "p", ")$(CONFIG_TEST_HOME"},
    {"empty_name", "p = a$()b\n", "", "p", "ab"},
    {"key_not_expanded", "$(CONFIG_TEST_HOME) = v\n", "", "$(CONFIG_TEST_HOME)", "v"},
};

class ConfigLookup : public ::testing::TestWithParam<LookupCase> {
protected:
    // Runs before every case; overwrite = 1 replaces any inherited value, and the unset removes
    // kUnsetVar in case the environment defines it.
    void SetUp() override
    {
        ::setenv(kSetVar, "/home/u", 1);
        ::unsetenv(kUnsetVar);
    }
    // Removes the variable so that no later test sees it.
    void TearDown() override { ::unsetenv(kSetVar); }
    TempConfigDir m_dir;
};

TEST_P(ConfigLookup, ReadsValue)
{
    const LookupCase& c = GetParam();
    CConfig config;
    // ASSERT so that a failed read stops the case instead of reporting a misleading lookup.
    ASSERT_EQ(config.readConfig(m_dir.write("test.conf", c.file).c_str()), 0);
    EXPECT_EQ(config.getValueStr(c.section, c.key), c.expected);
}

// gtest needs parameter names unique within a suite and made only of letters, digits and
// underscores, which each table's names are. It is generic, so kFileCases below reuses it.
const auto kCaseName = [](const auto& i) { return std::string(i.param.name); };

INSTANTIATE_TEST_SUITE_P(Syntax, ConfigLookup, ::testing::ValuesIn(kSyntaxCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Inherit, ConfigLookup, ::testing::ValuesIn(kInheritCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Environment, ConfigLookup, ::testing::ValuesIn(kEnvironmentCases), kCaseName);

class ConfigFile : public ::testing::Test {
protected:
    TempConfigDir m_dir;
};

// Exact lookups see only the section itself: no InheritSection, no global fallback, no alias.
TEST_F(ConfigFile, ExactLookupsIgnoreInheritance)
{
    CConfig config;
    ASSERT_EQ(config.readConfig(m_dir.write("c.conf", "g=G\n[A]\nInheritSection=B\nempty=\n[B]\nx=1\n").c_str()), 0);
    EXPECT_EQ(config.getValueStr("A", "x"), "1");
    // getValueStr found x through B, but the exact form sees only A itself.
    EXPECT_EQ(config.fGetValueStr("A", "x"), "");
    EXPECT_EQ(config.entryExists("A", "x"), 0);
    EXPECT_EQ(config.fGetValueStr("A", "g"), "");
    // Exact lookups still ignore case in section and key names.
    EXPECT_EQ(config.fGetValueStr("b", "X"), "1");
    EXPECT_EQ(config.entryExists("a", std::string("inheritsection")), 1);
    // A key with an empty value exists.
    EXPECT_EQ(config.entryExists("A", "empty"), 1);
    EXPECT_EQ(config.entryExists("", "g"), 1);
    // Only "" names the global section for entryExists; the "global" alias is not honoured.
    EXPECT_EQ(config.entryExists("global", "g"), 0);
    // A null key asks only whether the section exists.
    EXPECT_EQ(config.entryExists("A", nullptr), 1);
    EXPECT_EQ(config.entryExists("Z", nullptr), 0);
}

TEST_F(ConfigFile, MissingFileKeepsDefaultsAndReturnsErrno)
{
    CConfig config;
    config.setValue("Main", "LogLevel", 3);
    // readConfig returns the errno value of the failure; values set before it remain.
    EXPECT_EQ(config.readConfig((m_dir.path() + "/absent.conf").c_str()), ENOENT);
    EXPECT_EQ(config.getValueInt("Main", "LogLevel"), 3);
    EXPECT_EQ(config.getSectionCount(), 1);
}

TEST_F(ConfigFile, DirectoryIsAReadFailureNotSuccess)
{
    CConfig config;
    // A directory yields EISDIR rather than 0 with nothing read.
    EXPECT_EQ(config.readConfig(m_dir.path().c_str()), EISDIR);
}

TEST_F(ConfigFile, SuccessClearsErrno)
{
    CConfig config;
    // errno is set beforehand so that a success which only left it alone would fail the check.
    errno = EINVAL;
    EXPECT_EQ(config.readConfig(m_dir.write("ok.conf", "k=v\n").c_str()), 0);
    EXPECT_EQ(errno, 0);
}

// Only a regular file of at most CConfig::kMaxFileSize bytes is read. Anything else is refused at
// once, nothing of it stored, with why for the operator: the file is never waited on (a FIFO
// without a writer) and never read beyond the bound (a device, a file larger than it says).
struct FileCase {
    const char* name;
    // Makes the file in dir (a configuration of its own when read) and returns its path.
    std::string (*make)(const TempConfigDir& dir);
    int error;           // readConfig's result
    const char* failure; // what it says why; "" when read
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

const FileCase kFileCases[] = {
    {"fifo_without_a_writer",
     [](const TempConfigDir& dir) {
         const std::string fifo = dir.path() + "/c.fifo";
         // A failed mkfifo is reported, but the path is still returned so the case runs and fails
         // visibly.
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
     },
     EINVAL, "is not a regular file: it is a FIFO"},
    {"device", [](const TempConfigDir&) { return std::string("/dev/null"); }, EINVAL,
     "is not a regular file: it is a device"},
    {"directory", [](const TempConfigDir& dir) { return dir.path(); }, EISDIR,
     "is not a regular file: it is a directory"},
    {"missing", [](const TempConfigDir& dir) { return dir.path() + "/absent.conf"; }, ENOENT,
     "cannot be read: No such file or directory"},
    {"one_byte_above_the_bound",
     [](const TempConfigDir& dir) { return dir.write("big.conf", paddedConfig("k=v\n", CConfig::kMaxFileSize + 1)); }, EINVAL,
     "is larger than 1048576 bytes"},
    // Says it holds 0 bytes, and reads as gigabytes of binary zeros.
    {"proc_file_larger_than_it_says", [](const TempConfigDir&) { return std::string("/proc/self/pagemap"); }, EINVAL,
     "is larger than 1048576 bytes"},
    {"exactly_the_bound",
     [](const TempConfigDir& dir) { return dir.write("bound.conf", paddedConfig("k=v\n", CConfig::kMaxFileSize)); }, 0, ""},
};

class ConfigFileKind : public ::testing::TestWithParam<FileCase> {
protected:
    TempConfigDir m_dir;
};

TEST_P(ConfigFileKind, IsReadOnlyWhenARegularFileWithinTheBound)
{
    const FileCase& c = GetParam();
    const std::string path = c.make(m_dir);
    CConfig config;
    // Preset so the check sees that readConfig writes the reason; a successful read must set it to
    // "".
    std::string failure = "unchanged";
    EXPECT_EQ(config.readConfig(path.c_str(), &failure), c.error);
    EXPECT_EQ(failure, c.failure);
    // A refused file stores nothing: k reads "" and no section exists. On success the global
    // section holding k counts as one.
    EXPECT_EQ(config.getValueStr("", "k"), c.error == 0 ? "v" : "");
    EXPECT_EQ(config.getSectionCount(), c.error == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfigFileKind, ::testing::ValuesIn(kFileCases), kCaseName);

// The file is read over the defaults, later setValue calls over the file, and a second read merges.
TEST_F(ConfigFile, LayersMergeAndLastValueWins)
{
    CConfig config;
    config.setValue("Main", "LogLevel", 1);
    config.setValue("Main", "LogFile", "relay.log");
    // "[main]" merges into the Main section created by setValue; LogLevel is overwritten and
    // LogFile keeps its default.
    ASSERT_EQ(config.readConfig(m_dir.write("one.conf", "[main]\nloglevel = 4\nPort = 9000\n").c_str()), 0);
    EXPECT_EQ(config.getValueInt("Main", "LogLevel"), 4);
    EXPECT_EQ(config.getValueStr("Main", "LogFile"), "relay.log");
    // A second read merges: Port is replaced, while LogLevel from the first file stays.
    ASSERT_EQ(config.readConfig(m_dir.write("two.conf", "[MAIN]\nPORT = 9100\n[Extra]\n").c_str()), 0);
    EXPECT_EQ(config.getValueStr("Main", "Port"), "9100");
    EXPECT_EQ(config.getValueInt("Main", "LogLevel"), 4);
    // setValue after the reads overrides the file's value.
    config.setValue("Main", "Port", 9200);
    EXPECT_EQ(config.getValueInt("Main", "Port"), 9200);
    // An empty header creates no section; only "Main" exists.
    EXPECT_EQ(config.getSectionCount(), 1);
}

TEST_F(ConfigFile, ReadUsesCurrentNameWhenGivenNone)
{
    const std::string path = m_dir.write("named.conf", "k=v\n");
    // The constructor's argument becomes the current file name that readConfig() without arguments
    // reads.
    CConfig config(path.c_str());
    EXPECT_EQ(config.readConfig(), 0);
    EXPECT_EQ(config.getValueStr("", "k"), "v");

    CConfig other;
    // A default-constructed config names "config.ini".
    EXPECT_EQ(other.getFileName(), "config.ini");
    other.setFileName(path);
    // A null name behaves like no argument and reads the name set by setFileName.
    EXPECT_EQ(other.readConfig(nullptr), 0);
    EXPECT_EQ(other.getValueStr("", "k"), "v");

    CConfig renamed;
    // Reading an explicit path also makes it the current file name.
    EXPECT_EQ(renamed.readConfig(path.c_str()), 0);
    EXPECT_EQ(renamed.getFileName(), path);
}

} // namespace
