// tests/driver/spool/submissionfiles_test.cpp -- the submission files in a real directory: which names
// a scan finds, creating and opening the files, a request changed since the scan found it complete,
// what is in the way at the handled name, and what closing publishes or keeps as a guard when the
// answer cannot be written whole, cannot get its final name or could have no name at all, or the
// request cannot be moved or is no longer under its name as it was read.
#include "support/test_vivaz.h"
#include "support/fixture_dir.h"
#include "support/log_dump.h"
#include "support/office_edit.h"

#include "driver/vivazfileclientsession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace batchtest {
namespace {

class SubmissionFiles : public BatchTest {
protected:
    // Opens the request input.001 (a version 2 claim the insurer answers) with a temporary answer
    // whose writes fail, so that closeFiles finds the answer incomplete.
    void openWithBrokenAnswer(TestVivaz& vivaz, CSubmissionEntry& entry)
    {
        insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
        drop("input.001", claimV2());
        ASSERT_EQ(vivaz.spool().openFiles(entry), 0);
        breakAnswerStream(entry, path("_utput.001"));
    }
};

struct ScanCase {
    const char* name;
    const char* file;
    bool found;
    const char* suffix;
    const char* request; // the request file opened for it
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

const ScanCase kScanCases[] = {
    {"plain", "input.001", true, "001", "input.001"},
    {"contains_the_name_and_a_dot_without_its_request", "myinput.001.txt", false, "", ""},
    {"ends_in_a_dot", "input.", true, "", "input."},
    {"handled_request", "_nput.001", false, "", ""},
    {"temporary_answer", "_utput.001", false, "", ""},
    {"no_dot_after_the_name", "input001", false, "", ""},
};

class Scan : public SubmissionFiles, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, FindsNamesHoldingTheRequestNameAndADot)
{
    const ScanCase& c = GetParam();
    TestVivaz& vivaz = start();
    drop(c.file, "x");
    std::list<CSubmissionEntry> entries;
    entries.emplace_back("stale", "000");
    vivaz.spool().getSubmissions(entries);
    ASSERT_EQ(entries.size(), c.found ? 1u : 0u) << "the list is emptied first";
    if (!c.found) return;
    CSubmissionEntry& entry = entries.front();
    EXPECT_EQ(entry.destinationId, "ins1");
    EXPECT_EQ(entry.suffix, c.suffix);
    EXPECT_EQ(vivaz.spool().openFiles(entry), c.file == std::string(c.request) ? 0 : 1033);
    EXPECT_EQ(entry.inputPath, path(c.request));
    vivaz.spool().closeFiles(entry);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scan, ::testing::ValuesIn(kScanCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SubmissionFiles, EmptySuffixNamesTheAnswerWithTwoDots)
{
    TestVivaz& vivaz = start();
    drop("input.", "x");
    CSubmissionEntry entry("ins1", "");
    ASSERT_EQ(vivaz.spool().openFiles(entry), 0);
    EXPECT_EQ(entry.outputPath, path("output."));
    vivaz.spool().closeFiles(entry);
    EXPECT_TRUE(exists("output."));
    EXPECT_TRUE(exists("_nput."));
}

TEST_F(SubmissionFiles, ConfiguredBaseNamesShapeEveryName)
{
    TestVivaz& vivaz = start("[Main]\nInputFilename=claim\nOutputFilename=reply\n");
    drop("claim.7", "x");
    std::list<CSubmissionEntry> entries;
    vivaz.spool().getSubmissions(entries);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(vivaz.spool().openFiles(entries.front()), 0);
    EXPECT_TRUE(exists("_eply.7"));
    vivaz.spool().closeFiles(entries.front());
    EXPECT_TRUE(exists("_laim.7"));
    EXPECT_TRUE(exists("reply.7"));
}

TEST_F(SubmissionFiles, RequestTakenAwayGivesFourTriesAnd1033WithoutTemporaryFile)
{
    TestVivaz& vivaz = start();
    CSubmissionEntry entry("ins1", "001");
    EXPECT_EQ(vivaz.spool().openFiles(entry), 1033);
    EXPECT_EQ(entry.status, 1033);
    EXPECT_FALSE(entry.inputFile);
    EXPECT_FALSE(entry.tempOutputFile);
    EXPECT_FALSE(exists("_utput.001"));
    EXPECT_EQ(vivaz.pauses, (std::vector<unsigned long>{250, 250, 250, 250}));
    EXPECT_EQ(log->countFresh("Couldn't open input file " + path("input.001") + ", trying again."), 4);
    EXPECT_EQ(log->countFresh("Couldn't open input file " + path("input.001") + ". Is ZUV monitoring this directory?"),
              1);
}

TEST_F(SubmissionFiles, UncreatableTemporaryAnswerGives1001)
{
    TestVivaz& vivaz = start();
    CSubmissionEntry entry("other", "001"); // no directory to create it in
    EXPECT_EQ(vivaz.spool().openFiles(entry), 1001);
    EXPECT_EQ(log->countFresh("Couldn't create temporary output file (error 2: No such file or directory) " +
                              root.path() + "/other/_utput.001."),
              1);
}

TEST_F(SubmissionFiles, IncompleteAnswerPublishesNothingAndGuardsTheRequest)
{
    TestVivaz& vivaz = start();
    CSubmissionEntry entry("ins1", "001");
    ASSERT_NO_FATAL_FAILURE(openWithBrokenAnswer(vivaz, entry));

    vivaz.spool().closeFiles(entry);

    EXPECT_FALSE(exists("output.001"));
    EXPECT_TRUE(exists("_utput.001")) << "the guard stays";
    EXPECT_EQ(read("input.001"), claimV2()) << "the request is not moved";
    EXPECT_EQ(log->countFresh("is incomplete and was not published"), 1);

    vivaz.run();
    EXPECT_TRUE(insurer.requests.empty()) << "the claim is not submitted again";
    EXPECT_EQ(log->countFresh("already exists"), 1);
}

// What became of the request's name before an answer that could not be written whole was closed.
enum class NameChange {
    Removed,
    ReplacedByRename,     // another claim renamed over it
    RewrittenInPlace,     // another claim of the same size written into the same file
    RewrittenKeepingTime, // the same, its modification time then set back
};

struct ChangedRequestCase {
    const char* name;
    NameChange change;
};

void PrintTo(const ChangedRequestCase& c, std::ostream* os)
{
    *os << c.name;
}

const ChangedRequestCase kChangedRequestCases[] = {
    {"removed", NameChange::Removed},
    {"replaced_by_rename", NameChange::ReplacedByRename},
    {"rewritten_in_place", NameChange::RewrittenInPlace},
    {"rewritten_in_place_with_its_time_set_back", NameChange::RewrittenKeepingTime},
};

// The incomplete answer guards nothing once the request's name no longer holds the request read, as
// it was read: it is logged in full and removed, and a request under that name is handled in the
// next pass.
class IncompleteAnswerBesideAChangedRequest : public SubmissionFiles,
                                              public ::testing::WithParamInterface<ChangedRequestCase> {};

TEST_P(IncompleteAnswerBesideAChangedRequest, IsRemovedAndTheNameServesAgain)
{
    TestVivaz& vivaz = start();
    CSubmissionEntry entry("ins1", "001");
    ASSERT_NO_FATAL_FAILURE(openWithBrokenAnswer(vivaz, entry));
    switch (GetParam().change) {
    case NameChange::Removed:
        ASSERT_EQ(::unlink(path("input.001").c_str()), 0);
        break;
    case NameChange::ReplacedByRename:
        drop("claim.tmp", claimV2("000124"));
        ASSERT_EQ(::rename(path("claim.tmp").c_str(), path("input.001").c_str()), 0);
        break;
    case NameChange::RewrittenInPlace:
        std::ofstream(path("input.001"), std::ios::binary | std::ios::in | std::ios::out) << claimV2("000124");
        break;
    case NameChange::RewrittenKeepingTime:
        ASSERT_TRUE(officeedit::rewriteKeepingTime(path("input.001"), claimV2("000124")));
        break;
    }

    vivaz.spool().closeFiles(entry);

    EXPECT_FALSE(exists("output.001"));
    EXPECT_FALSE(exists("_utput.001")) << "no guard for a request that is not there as it was read";
    EXPECT_EQ(log->countFresh("is incomplete and was not published; it was removed, since " + path("input.001") +
                              " no longer holds the request it answers"),
              1)
        << log->fresh();

    if (GetParam().change == NameChange::Removed) drop("input.001", claimV2("000124"));
    ASSERT_TRUE(backdate("input.001")); // whole long ago
    vivaz.run();
    ASSERT_EQ(insurer.requests.size(), 1u) << "the request now under the name goes out";
    EXPECT_EQ(read("output.001").substr(0, 10), "124,0,001,");
    EXPECT_EQ(log->countFresh("already exists"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, IncompleteAnswerBesideAChangedRequest, ::testing::ValuesIn(kChangedRequestCases),
                         [](const auto& i) { return std::string(i.param.name); });

// What the office does to input.001 between the scan that found it complete and its read.
enum class LateChange {
    RewriteSameSize,    // another claim of the same size written into the same file
    RewriteKeepingTime, // the same, its modification time then set back
    Grow,
    Truncate,
    ReplaceByRename, // another file of the same size and modification time renamed over it
};

struct LateChangeCase {
    const char* name;
    LateChange change;
    bool sent;          // what it then holds goes out in a later pass; else it is answered as failed
    const char* answer; // how the answer to what it then holds begins
};

void PrintTo(const LateChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

const LateChangeCase kLateChangeCases[] = {
    {"rewritten_in_place_to_the_same_size", LateChange::RewriteSameSize, true, "124,0,001,"},
    {"rewritten_in_place_with_its_time_set_back", LateChange::RewriteKeepingTime, true, "124,0,001,"},
    {"grown", LateChange::Grow, true, "123,0,001,"},
    {"truncated", LateChange::Truncate, false, "123,1001,001,"},
    {"replaced_by_rename_with_the_same_size_and_time", LateChange::ReplaceByRename, true, "124,0,001,"},
};

// Only the file the scan judged complete, unchanged since, is read. Anything else is left for a
// later pass, unread and unanswered, and that pass judges it afresh.
class ChangedSinceTheScan : public SubmissionFiles, public ::testing::WithParamInterface<LateChangeCase> {
protected:
    // Changes input.001 and returns what it holds then.
    std::string change(LateChange kind) const
    {
        const std::string request = path("input.001");
        switch (kind) {
        case LateChange::RewriteSameSize:
            std::ofstream(request, std::ios::binary | std::ios::in | std::ios::out) << claimV2("000124");
            break;
        case LateChange::RewriteKeepingTime:
            EXPECT_TRUE(officeedit::rewriteKeepingTime(request, claimV2("000124")));
            break;
        case LateChange::Grow:
            std::ofstream(request, std::ios::binary | std::ios::app) << "\r\n";
            break;
        case LateChange::Truncate:
            EXPECT_EQ(::truncate(request.c_str(), 100), 0);
            break;
        case LateChange::ReplaceByRename: {
            struct stat judged {};
            EXPECT_EQ(::stat(request.c_str(), &judged), 0);
            drop("claim.tmp", claimV2("000124"));
            const timespec times[2] = {judged.st_atim, judged.st_mtim};
            EXPECT_EQ(::utimensat(AT_FDCWD, path("claim.tmp").c_str(), times, 0), 0);
            EXPECT_EQ(::rename(path("claim.tmp").c_str(), request.c_str()), 0);
            break;
        }
        }
        return read("input.001");
    }
};

TEST_P(ChangedSinceTheScan, IsLeftUnreadForALaterPass)
{
    const LateChangeCase& c = GetParam();
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    std::list<CSubmissionEntry> entries;
    vivaz.spool().getSubmissions(entries);
    ASSERT_EQ(entries.size(), 1u);
    const std::string now = change(c.change);

    EXPECT_EQ(vivaz.spool().openFiles(entries.front()), 1033);
    EXPECT_FALSE(entries.front().inputFile) << "nothing read";
    EXPECT_FALSE(entries.front().tempOutputFile);
    EXPECT_FALSE(exists("_utput.001"));
    EXPECT_TRUE(vivaz.pauses.empty()) << "not tried again in this pass";
    EXPECT_EQ(log->countFresh("Input file changed since the scan found it complete; it is left unread for a later "
                              "pass, which judges it again: " +
                              path("input.001")),
              1)
        << log->fresh();
    EXPECT_EQ(log->countFresh("Read "), 0);

    ASSERT_TRUE(backdate("input.001")); // whole long ago
    vivaz.run();
    EXPECT_EQ(insurer.requests.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(read("_nput.001"), now) << "what it held when it was judged again";
    EXPECT_EQ(read("output.001").substr(0, std::string(c.answer).size()), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedSinceTheScan, ::testing::ValuesIn(kLateChangeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SubmissionFiles, RequestThatCannotBeMovedIsAnsweredButNeverSubmittedAgain)
{
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    // A non-empty directory comes at the handled name while the claim is out: no rename can replace
    // it.
    insurer.onSend = [this](const std::string&) {
        ::mkdir(path("_nput.001").c_str(), 0777);
        drop("_nput.001/keep", "");
    };

    vivaz.run();
    ASSERT_EQ(insurer.requests.size(), 1u);
    EXPECT_EQ(read("output.001").substr(0, 10), "123,0,001,") << "the office still gets its answer";
    EXPECT_EQ(read("_utput.001"), read("output.001")) << "the guard holds the same answer";
    EXPECT_TRUE(exists("input.001"));
    EXPECT_EQ(log->countFresh("Couldn't rename input file (error 21: Is a directory) " + path("input.001") + " to " +
                              path("_nput.001")),
              1);

    vivaz.stopped = false;
    vivaz.run();
    EXPECT_EQ(insurer.requests.size(), 1u) << "never sent to the insurer twice";
}

// What is at the handled name _nput.001 when a request of that suffix comes, and what the request is.
enum class HandledName {
    EmptyDirectory,        // a refused request set aside earlier: removed, as it holds nothing
    DirectoryHoldingAFile, // never removed: the request waits until it is moved away
    File,                  // an earlier request: replaced
    Fifo,                  // a refused request set aside earlier: replaced
};

enum class Incoming {
    Claim,
    EmptyDirectory, // refused and set aside
    Fifo,           // refused and set aside
};

struct InTheWayCase {
    const char* name;
    HandledName there;
    Incoming request;
    bool setAside; // the request is handled and set aside; else it waits, unsent and unanswered
};

void PrintTo(const InTheWayCase& c, std::ostream* os)
{
    *os << c.name;
}

const InTheWayCase kInTheWayCases[] = {
    {"empty_directory_is_removed_before_a_claim", HandledName::EmptyDirectory, Incoming::Claim, true},
    {"empty_directory_is_removed_before_a_fifo", HandledName::EmptyDirectory, Incoming::Fifo, true},
    {"file_is_replaced_by_an_empty_directory", HandledName::File, Incoming::EmptyDirectory, true},
    {"fifo_is_replaced_by_an_empty_directory", HandledName::Fifo, Incoming::EmptyDirectory, true},
    {"directory_holding_a_file_holds_a_claim_back", HandledName::DirectoryHoldingAFile, Incoming::Claim, false},
    {"directory_holding_a_file_holds_a_fifo_back", HandledName::DirectoryHoldingAFile, Incoming::Fifo, false},
    {"directory_holding_a_file_holds_an_empty_directory_back", HandledName::DirectoryHoldingAFile,
     Incoming::EmptyDirectory, false},
};

// A request is sent (or answered as refused) only once it is sure to be set aside: what stands at
// its handled name is cleared when that loses nothing, and otherwise the request waits, unsent and
// unanswered, with a line that names what is in the way, until someone moves it away.
class HandledNameInTheWay : public SubmissionFiles, public ::testing::WithParamInterface<InTheWayCase> {
protected:
    bool make(HandledName kind) const
    {
        const std::string handled = path("_nput.001");
        switch (kind) {
        case HandledName::EmptyDirectory:
            return ::mkdir(handled.c_str(), 0777) == 0;
        case HandledName::DirectoryHoldingAFile:
            if (::mkdir(handled.c_str(), 0777) != 0) return false;
            drop("_nput.001/keep", "an office's file");
            return true;
        case HandledName::File:
            drop("_nput.001", claimV2("000099"));
            return true;
        case HandledName::Fifo:
            return ::mkfifo(handled.c_str(), 0666) == 0;
        }
        return false;
    }
    bool make(Incoming kind) const
    {
        const std::string request = path("input.001");
        switch (kind) {
        case Incoming::Claim:
            drop("input.001", claimV2());
            return true;
        case Incoming::EmptyDirectory:
            return ::mkdir(request.c_str(), 0777) == 0;
        case Incoming::Fifo:
            return ::mkfifo(request.c_str(), 0666) == 0;
        }
        return false;
    }
    static mode_t typeOf(Incoming kind)
    {
        if (kind == Incoming::Claim) return S_IFREG;
        return kind == Incoming::Fifo ? S_IFIFO : S_IFDIR;
    }
    mode_t typeAt(const std::string& name) const
    {
        struct stat status {};
        return ::lstat(path(name).c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    }
};

TEST_P(HandledNameInTheWay, IsClearedOrHoldsTheRequestBackUnsent)
{
    const InTheWayCase& c = GetParam();
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    ASSERT_TRUE(make(c.there));
    ASSERT_TRUE(make(c.request));
    FakePool pool(insurer, log->logger(), &vivaz.getConfig());
    const bool claim = c.request == Incoming::Claim;
    const std::string answer = claim ? "123,0,001," : "0,1001,001,";

    vivaz.runPass(pool);

    EXPECT_FALSE(exists("_utput.001")) << "no guard";
    if (!c.setAside) {
        EXPECT_TRUE(insurer.requests.empty()) << "a request that could not be set aside is not sent";
        EXPECT_FALSE(exists("output.001")) << "nor answered";
        EXPECT_EQ(typeAt("input.001"), typeOf(c.request)) << "it waits";
        EXPECT_EQ(read("_nput.001/keep"), "an office's file") << "what is in the way is left as it is";
        EXPECT_EQ(vivaz.getProcessedCount(), 0);
        EXPECT_EQ(log->countFresh("Input file not submitted: its handled name is a directory that is not empty, which "
                                  "the daemon never removes; move it away and a later pass takes the request: " +
                                  path("_nput.001")),
                  1)
            << log->fresh();

        // Moved away, it no longer holds the request back.
        ASSERT_EQ(::rename(path("_nput.001").c_str(), path("moved-away").c_str()), 0);
        vivaz.runPass(pool);
    }
    EXPECT_EQ(insurer.requests.size(), claim ? 1u : 0u);
    EXPECT_EQ(read("output.001").substr(0, answer.size()), answer) << log->fresh();
    EXPECT_EQ(typeAt("_nput.001"), typeOf(c.request)) << "set aside";
    EXPECT_EQ(typeAt("input.001"), 0u);
    EXPECT_FALSE(exists("_utput.001")) << "no guard";
    EXPECT_EQ(log->countFresh("Couldn't rename input file"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandledNameInTheWay, ::testing::ValuesIn(kInTheWayCases),
                         [](const auto& i) { return std::string(i.param.name); });

// What is at the answer's final name when the claim is answered, or why no answer name can exist.
enum class AnswerPlace {
    EarlierAnswer,     // a file: replaced
    EmptyDirectory,    // no rename can replace a directory
    NonEmptyDirectory, //
    NameTooLong,       // input. and 249 characters: output. and the suffix would be 256
};

struct PlaceCase {
    const char* name;
    AnswerPlace place;
    bool sent;           // the claim goes to the insurer
    const char* why;     // the reason of the level-1 line; nullptr when the answer is put in place
    size_t suffixLength; // of a suffix of 7s; 0 for "001"
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

const PlaceCase kPlaceCases[] = {
    {"earlier_answer_file_is_replaced", AnswerPlace::EarlierAnswer, true, nullptr, 0},
    {"empty_directory", AnswerPlace::EmptyDirectory, true, "error 21: Is a directory", 0},
    {"directory_that_is_not_empty", AnswerPlace::NonEmptyDirectory, true, "error 21: Is a directory", 0},
    // The two paths of the line are longer than a log line: the reason comes before them.
    {"directory_at_a_long_answer_name", AnswerPlace::EmptyDirectory, true, "error 21: Is a directory", 100},
    {"name_longer_than_the_file_system_allows", AnswerPlace::NameTooLong, false,
     "its answer's name would have 256 characters, more than the 255 the file system allows", 249},
};

// Only level-1 lines are written while it lives: what an office that logs at level 1 still sees.
class CriticalLinesOnly {
public:
    explicit CriticalLinesOnly(CLogger* log) : m_log(log) { m_log->setLevel(logCritical); }
    ~CriticalLinesOnly() { m_log->setLevel(logDebug); }
    CriticalLinesOnly(const CriticalLinesOnly&) = delete;
    CriticalLinesOnly& operator=(const CriticalLinesOnly&) = delete;

private:
    CLogger* m_log;
};

// A request is moved aside and never submitted again, whatever becomes of its answer. An answer that
// cannot get its final name is a failure: it stays in the temporary answer and is logged in full at
// level 1 with the system's reason; a request whose answer could have no name is refused at level 1
// without being sent. Either is said once for the request; a later one of the same suffix waits
// behind the kept answer, as behind any leftover temporary answer.
class AnswerPlacement : public SubmissionFiles, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(AnswerPlacement, IsPlacedOrFailsOnceWithTheAnswerKept)
{
    const PlaceCase& c = GetParam();
    TestVivaz& vivaz = start();
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    const std::string suffix = c.suffixLength == 0 ? "001" : std::string(c.suffixLength, '7');
    const std::string request = "input." + suffix;
    const std::string answer = "output." + suffix;
    const std::string temp = "_utput." + suffix;
    const std::string sent = "123,0," + suffix + ","; // how the insurer's answer begins
    if (c.place == AnswerPlace::EarlierAnswer) drop(answer, "an earlier answer");
    if (c.place == AnswerPlace::EmptyDirectory || c.place == AnswerPlace::NonEmptyDirectory) {
        ASSERT_EQ(::mkdir(path(answer).c_str(), 0777), 0);
    }
    if (c.place == AnswerPlace::NonEmptyDirectory) drop(answer + "/keep", "");
    drop(request, claimV2());
    FakePool pool(insurer, log->logger(), &vivaz.getConfig());

    {
        CriticalLinesOnly critical(log->logger());
        vivaz.runPass(pool);
    }

    EXPECT_EQ(insurer.requests.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(vivaz.getProcessedCount(), 1);
    EXPECT_EQ(vivaz.getSucceededCount(), c.why == nullptr ? 1 : 0) << "an answer not in place is a failure";
    EXPECT_FALSE(exists(request));
    EXPECT_EQ(read("_nput." + suffix), claimV2()) << "moved aside";
    if (c.why == nullptr) {
        EXPECT_EQ(read(answer).substr(0, sent.size()), sent);
        EXPECT_FALSE(exists(temp));
        EXPECT_EQ(log->fresh(), "") << "nothing at level 1";
    } else if (c.sent) {
        const std::string kept = read(temp);
        EXPECT_EQ(kept.substr(0, sent.size()), sent) << "the insurer's answer is kept";
        const std::string header = "Couldn't rename output file (" + std::string(c.why) + ") " + path(temp);
        ASSERT_EQ(log->countFresh(header), 1) << log->fresh();
        EXPECT_EQ(logdump::after(log->fresh(), header), kept) << "the answer in full";
    } else {
        EXPECT_FALSE(exists(temp));
        EXPECT_FALSE(exists(answer));
        EXPECT_EQ(log->countFresh(std::string("Input file refused (") + c.why +
                                  "), not submitted and moved aside unanswered: " + path(request).substr(0, 40)),
                  1)
            << log->fresh();
    }

    // Later passes, with a new request of the same suffix held back by a kept answer.
    log->mark();
    drop(request, claimV2("000124"));
    vivaz.runPass(pool);
    vivaz.runPass(pool);
    vivaz.runPass(pool);
    if (c.why == nullptr || !c.sent) {
        EXPECT_EQ(insurer.requests.size(), c.sent ? 2u : 0u) << "a new request is handled anew";
        EXPECT_EQ(log->countFresh("refused"), c.sent ? 0 : 1) << log->fresh();
        return;
    }
    EXPECT_EQ(insurer.requests.size(), 1u) << "nothing is sent while the answer is kept";
    EXPECT_EQ(read(request), claimV2("000124")) << "the new request waits";
    EXPECT_EQ(read(temp).substr(0, sent.size()), sent) << "the kept answer is never replaced";
    EXPECT_EQ(log->countFresh("Temporary output file " + path(temp) + " already exists"), 3) << "said in every pass";
    EXPECT_EQ(log->countFresh("Processed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerPlacement, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct ModeCase {
    const char* name;
    mode_t request;
    mode_t answer;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

const ModeCase kModeCases[] = {
    {"world_readable_is_cut_to_the_group", 0644, 0640},
    {"writable_by_all_is_cut_to_read_write_for_the_group", 0666, 0640},
    {"private_stays_private", 0600, 0600},
    {"read_only_stays_read_only", 0400, 0400},
    {"read_only_for_owner_and_group", 0440, 0440},
};

// Under the usual umask 022 an answer would be created 0644: readable by all, though it holds
// patient data. It takes its request's permission bits, at most 0640, whether answered or refused.
class AnswerMode : public SubmissionFiles, public ::testing::WithParamInterface<ModeCase> {
protected:
    void SetUp() override
    {
        SubmissionFiles::SetUp();
        m_savedMask = ::umask(022);
    }
    void TearDown() override { ::umask(m_savedMask); }

    mode_t modeOf(const std::string& name) const
    {
        struct stat status {};
        return ::stat(path(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 07777;
    }

    mode_t m_savedMask = 0;
};

TEST_P(AnswerMode, FollowsTheRequestAtMost0640)
{
    const ModeCase& c = GetParam();
    TestVivaz& vivaz = start("[Main]\nMaxInputFileSize=1000\n");
    insurer.answers[1] = fixtures::readCdanet("v4/11_shortest.txt");
    drop("input.001", claimV2());
    drop("input.002", std::string(1001, 'x')); // refused: too large
    ASSERT_EQ(::chmod(path("input.001").c_str(), c.request), 0);
    ASSERT_EQ(::chmod(path("input.002").c_str(), c.request), 0);

    vivaz.runPass(*std::make_unique<FakePool>(insurer, log->logger(), &vivaz.getConfig()));

    ASSERT_EQ(read("output.001").substr(0, 10), "123,0,001,");
    EXPECT_EQ(modeOf("output.001"), c.answer);
    ASSERT_EQ(read("output.002"), "0,1001,002,");
    EXPECT_EQ(modeOf("output.002"), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A request file's session writing its answer onto a full device: the short write is an error
// whatever the stream buffers, and the office's status becomes 1001.
TEST_F(SubmissionFiles, ShortAnswerWriteIsAnError)
{
    start();
    drop("input.001", "x");
    CSubmissionEntry entry("ins1", "001");
    entry.inputPath = path("input.001");
    entry.outputPath = path("output.001");
    entry.inputFile.reset(std::fopen(entry.inputPath.c_str(), "rb"));
    entry.tempOutputFile.reset(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(entry.tempOutputFile);
    std::setvbuf(entry.tempOutputFile.get(), nullptr, _IONBF, 0);
    CVivazFileClientSession session(entry, 1, log->logger(), &app->getConfig(), "Main", nullptr);
    session.createMsgBuffers();
    session.getOutputMsg()->str("0,1001,001,");

    EXPECT_EQ(session.sendResponseMsg(), static_cast<unsigned long>(ENOSPC));
    EXPECT_EQ(session.getPropertyStr("submissionStatus"), "1001");
    EXPECT_EQ(log->countFresh("Failure writing to output file " + entry.outputPath), 1);
}

} // namespace
} // namespace batchtest
