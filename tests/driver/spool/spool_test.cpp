// tests/driver/spool/spool_test.cpp -- the batch loop against hostile and unlucky request files, with
// its real destination sessions and the test insurer over TLS: files that are no claim (FIFO,
// symbolic link out of the root, directory, device, oversized file, a file with a second link) are
// answered as failed and moved aside unread, one whose answer could have no name is refused once and
// moved aside unanswered, a file still being written waits, a sequence that could forge a status
// fails, a full file system keeps the claim for a later pass and an answer that cannot be written is
// logged in full. A request the office replaces, rewrites in place (its modification time set back or
// not, or made again on its inode number) or removes while its claim is out: only the file read,
// holding what was read, is moved aside, and only a request still under its name, unchanged, keeps a
// guard; one rewritten while it waits in the pass, or while it is read, is left for a later pass.
// What is set aside (a directory, a FIFO, a link, a device, a socket) never holds back the claims of
// its suffix. After each case a sound claim is still answered.
#include "support/test_vivaz.h"

#include "driver/codepage.h"
#include "relay/string_utils/string_utils.h"
#include "support/insurer_pki.h"
#include "support/log_dump.h"
#include "support/office_edit.h"
#include "support/read_gate.h"
#include "support/small_file_system.h"
#include "support/test_insurer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace batchtest {
namespace {

// The application on a borrowed logger with its real destination pool; pauses are skipped, and the
// test runs the passes.
class SpoolVivaz : public CVivaz {
public:
    explicit SpoolVivaz(CLogger* log)
    {
        m_log = log;
        m_currentSessionId = 1;
    }
    ~SpoolVivaz() override { m_log = nullptr; } // borrowed: the base must not stop it

    std::unique_ptr<CServerSessions> makePool() { return createSubmissionPool(); }
    using CVivaz::runPass;
    using CVivaz::spool;

protected:
    void pause(unsigned long) override {}
};

// Root directory with destination ins1 (version 4) served by the test insurer over TLS with the
// provider's client certificate; the batch loop's pool; one shared log at level 5, so that request
// files would be dumped into it if they were read.
class Spool : public BatchTest {
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        insurer = std::make_unique<soaptest::TestInsurer>(testcerts::InsurerPki::get().tlsInsurer(), insurerHooks);
        ASSERT_TRUE(insurer->start()) << insurer->error();
        configureVivaz();
    }

    // The application and its pool on a vivaz.conf with these lines added to [Main].
    void configureVivaz(const std::string& mainLines = "")
    {
        if (pool) pool->terminateSessions();
        pool.reset(); // it reads the configuration of the application it came from
        const testcerts::InsurerPki& pki = testcerts::InsurerPki::get();
        std::ofstream(root.file("vivaz.conf"))
            << "ReadWriteTimeout=10\nConnectTimeout=5\n[Main]\nRootDir=" << root.path() << "\nSleepSeconds=1\n"
            << mainLines << "[Destination ins1]\nendPoint=" << insurer->endpoint() << "\nPayload=cdanet4\n"
            << "IdleTime=0\nCACertificateFile=" << pki.caFile << "\nCertificateFile=" << pki.provider << "\n";
        vivaz = std::make_unique<SpoolVivaz>(log->logger());
        const std::string conf = root.file("vivaz.conf");
        const char* argv[] = {"vivaz", "-c", conf.c_str()};
        ASSERT_EQ(vivaz->configure(3, argv), 1);
        pool = vivaz->makePool();
    }

    void TearDown() override
    {
        if (pool) pool->terminateSessions();
        pool.reset();
        if (insurer) insurer->stop();
    }

    void pass() { vivaz->runPass(*pool); }

    // The insurer's next answer: the version 4 answer to the claim of that sequence number.
    void scriptAnswer(const char* sequence) const
    {
        const std::string answer = fixtures::withSequence(fixtures::readCdanet("v4/11_shortest.txt"), sequence);
        insurer->pushReply(soaptest::ScriptedReply::response("CDANET4", cp850ToUtf8(answer)));
    }

    // A sound claim dropped after a hostile case is answered by the insurer in the next pass.
    void expectStillServing(const std::string& suffix = "900")
    {
        const size_t before = insurer->received().size();
        scriptAnswer("000456");
        drop("input." + suffix, claimV2("000456"));
        pass();
        EXPECT_EQ(insurer->received().size(), before + 1) << "a sound claim still reaches the insurer";
        EXPECT_EQ(read("output." + suffix).substr(0, 7 + suffix.size()), "456,0," + suffix + ",");
        EXPECT_TRUE(exists("_nput." + suffix));
    }

    bool isType(const std::string& name, mode_t type) const
    {
        struct stat status {};
        return ::lstat(path(name).c_str(), &status) == 0 && (status.st_mode & S_IFMT) == type;
    }
    bool present(const std::string& name) const
    {
        struct stat status {};
        return ::lstat(path(name).c_str(), &status) == 0;
    }
    // A version 2 claim with this sequence (A02) whose patient lives in city (six characters): the
    // sequence lies in the first half of the claim, the city in the second.
    static std::string claimIn(const char* sequence, const char* city)
    {
        std::string claim = claimV2(sequence);
        claim.replace(claim.find("Ottawa"), 6, city);
        return claim;
    }

    soaptest::InsurerHooks insurerHooks; // set before SetUp by a fixture that needs them
    std::unique_ptr<soaptest::TestInsurer> insurer;
    std::unique_ptr<SpoolVivaz> vivaz;
    std::unique_ptr<CServerSessions> pool;
};

// ---- request files that are no claim --------------------------------------------------------------

// A file with a second link may be another name of a file the office could not hand in itself (one
// outside the root directory, or readable by the daemon only), so it is refused like a symbolic link.
enum class Hostile {
    Fifo,
    SymlinkOutOfRoot,
    Directory,
    Device,
    Oversized,
    HardLinkToClaimOutOfRoot,   // a sound claim anyone may read
    HardLinkToPrivateOutOfRoot, // mode 0600, no claim
    HardLinkedRequests,         // input.h01 and input.h02 name one file
    HardLinkToItsHandledName,   // input.h01 names the file already moved aside as _nput.h01
    AnswerNameTooLong,          // a sound claim whose suffix leaves no room for its answer's name
};

struct HostileCase {
    const char* name;
    Hostile kind;
    const char* why;  // the reason the log gives
    mode_t keptAs;    // what the handled name holds afterwards
    const char* twin; // suffix of a second request file naming the same file, or nullptr
    bool answered;    // answered as failed; else no answer file can exist, and the log line is all
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kTwoLinks = "it has 2 links, more than the 1 allowed";

const HostileCase kHostileCases[] = {
    {"fifo", Hostile::Fifo, "it is a FIFO", S_IFIFO, nullptr, true},
    {"symlink_out_of_the_root", Hostile::SymlinkOutOfRoot, "it is a symbolic link", S_IFLNK, nullptr, true},
    {"directory", Hostile::Directory, "it is a directory", S_IFDIR, nullptr, true},
    {"device", Hostile::Device, "it is a device", S_IFCHR, nullptr, true},
    {"oversized_file", Hostile::Oversized, "it holds 10485761 bytes, more than the 10485760 allowed", S_IFREG, nullptr,
     true},
    {"hard_link_to_a_claim_out_of_the_root", Hostile::HardLinkToClaimOutOfRoot, kTwoLinks, S_IFREG, nullptr, true},
    {"hard_link_to_a_private_file_out_of_the_root", Hostile::HardLinkToPrivateOutOfRoot, kTwoLinks, S_IFREG, nullptr,
     true},
    {"two_requests_linked_to_each_other", Hostile::HardLinkedRequests, kTwoLinks, S_IFREG, "h02", true},
    {"hard_link_to_its_own_handled_name", Hostile::HardLinkToItsHandledName, kTwoLinks, S_IFREG, nullptr, true},
    // input. and 249 characters: _nput.<suffix> has the 255 characters a name may have, output.<suffix> one more.
    {"answer_name_longer_than_the_file_system_allows", Hostile::AnswerNameTooLong,
     "its answer's name would have 256 characters, more than the 255 the file system allows", S_IFREG, nullptr, false},
};

// The suffix of the (first) request file of a case.
std::string suffixOf(Hostile kind)
{
    return kind == Hostile::AnswerNameTooLong ? "h" + std::string(248, '1') : "h01";
}

// The line that refuses the request file of this suffix. Where no answer can be named, the request's
// own path is longer than a log line and comes last.
std::string refusalLine(const HostileCase& c, const std::string& request)
{
    if (c.answered) return "Input file " + request + " refused: " + c.why;
    return std::string("Input file refused (") + c.why +
           "), not submitted and moved aside unanswered: " + request.substr(0, 40);
}

const char* const kSecret = "SECRET-OUTSIDE-THE-ROOT";

// Opens the FIFO for writing when the pass has not ended within the deadline, which frees a pass
// blocked in opening it for reading; says whether it had to.
class FifoRescue {
public:
    FifoRescue(std::string fifo) : m_fifo(std::move(fifo)), m_thread([this] { watch(); }) {}
    ~FifoRescue() { passEnded(); }
    bool passEnded()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_rescued;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_ended; })) return;
        m_rescued = true;
        const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

    std::string m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
    std::atomic<bool> m_rescued{false};
    std::thread m_thread; // last: starts once the rest is set
};

class HostileRequest : public Spool, public ::testing::WithParamInterface<HostileCase> {
protected:
    // Makes input.h01 (and the twin) of the given kind; false when this machine does not allow it.
    bool make(Hostile kind)
    {
        const std::string request = path("input." + suffixOf(kind));
        switch (kind) {
        case Hostile::Fifo:
            return ::mkfifo(request.c_str(), 0666) == 0;
        case Hostile::SymlinkOutOfRoot:
            outsideName = outside.file("shadow");
            return makeTarget(outsideName, kSecret, 0644) && ::symlink(outsideName.c_str(), request.c_str()) == 0;
        case Hostile::Directory:
            return ::mkdir(request.c_str(), 0777) == 0;
        case Hostile::Device:
            return ::mknod(request.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        case Hostile::Oversized:
            // Sparse, one byte over the default limit, and complete (written an hour ago).
            drop("input.h01", "");
            return ::truncate(request.c_str(), 10485761) == 0 && backdate("input.h01");
        case Hostile::HardLinkToClaimOutOfRoot:
            outsideName = outside.file("claim");
            return makeTarget(outsideName, claimV2("000777"), 0644) && linked(outsideName, request);
        case Hostile::HardLinkToPrivateOutOfRoot:
            outsideName = outside.file("private");
            return makeTarget(outsideName, kSecret, 0600) && linked(outsideName, request);
        case Hostile::HardLinkedRequests:
            return makeTarget(request, kSecret, 0600) && linked(request, path("input.h02"));
        case Hostile::HardLinkToItsHandledName:
            return makeTarget(path("_nput.h01"), kSecret, 0600) && linked(path("_nput.h01"), request);
        case Hostile::AnswerNameTooLong:
            return makeTarget(request, claimV2("000777"), 0644);
        }
        return false;
    }

    // Writes the file a request names, complete (written an hour ago), and remembers it.
    bool makeTarget(const std::string& file, const std::string& content, mode_t mode)
    {
        std::ofstream(file, std::ios::binary) << content;
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        target.content = content;
        return ::chmod(file.c_str(), mode) == 0 && ::utimensat(AT_FDCWD, file.c_str(), anHourAgo, 0) == 0 &&
               ::stat(file.c_str(), &target.status) == 0;
    }
    static bool linked(const std::string& file, const std::string& name)
    {
        return ::link(file.c_str(), name.c_str()) == 0;
    }
    // True when file is, or leads to, the file made by makeTarget, and its content is unchanged.
    bool holdsTarget(const std::string& file) const
    {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 && status.st_dev == target.status.st_dev &&
               status.st_ino == target.status.st_ino && testcerts::InsurerPki::readFile(file) == target.content;
    }

    testcerts::TempDir outside; // not under the root directory
    std::string outsideName;    // the name there of the file the request names, if any
    struct {
        std::string content; // empty when the request names no file of its own
        struct stat status {};
    } target;
};

TEST_P(HostileRequest, IsRefusedOnceAndMovedAsideUnread)
{
    const HostileCase& c = GetParam();
    if (!make(c.kind)) GTEST_SKIP() << "cannot make a " << c.name << " here: " << std::strerror(errno);
    std::vector<std::string> suffixes{suffixOf(c.kind)};
    if (c.twin != nullptr) suffixes.emplace_back(c.twin);

    {
        FifoRescue rescue(path("input." + suffixes.front()));
        pass();
        EXPECT_FALSE(rescue.passEnded()) << "the pass hung on the request file";
    }

    EXPECT_TRUE(insurer->received().empty()) << "nothing reached the insurer";
    for (const std::string& suffix : suffixes) {
        SCOPED_TRACE("input." + suffix);
        if (c.answered)
            EXPECT_EQ(read("output." + suffix), "0,1001," + suffix + ",");
        else
            EXPECT_EQ(log->countFresh(" output file "), 0) << "no answer file is tried, nor logged in every pass";
        EXPECT_FALSE(present("input." + suffix));
        EXPECT_TRUE(isType("_nput." + suffix, c.keptAs)) << "moved aside as it was";
        EXPECT_FALSE(present("_utput." + suffix));
        EXPECT_EQ(log->countFresh(refusalLine(c, path("input." + suffix))), 1) << log->fresh();
        EXPECT_TRUE(target.content.empty() || holdsTarget(path("_nput." + suffix))) << "only the name moved";
    }
    const std::string count = std::to_string(suffixes.size());
    EXPECT_EQ(log->countFresh("Processed " + count + " transaction" + (suffixes.size() == 1 ? "" : "s") +
                              ": 0 succeeded, " + count + " failed."),
              1);
    EXPECT_TRUE(outsideName.empty() || holdsTarget(outsideName)) << "the file out of the root is untouched";
    if (!target.content.empty()) {
        EXPECT_EQ(log->fresh().find(target.content), std::string::npos) << "the file was never read";
        EXPECT_EQ(logdump::everything(log->fresh()).find(target.content), std::string::npos) << "nor dumped in hex";
    }

    log->mark();
    expectStillServing();
    pass();
    EXPECT_EQ(log->countFresh("Found 1 input."), 1) << "the refused request is not seen again";
    EXPECT_EQ(log->countFresh("refused"), 0) << "nor refused again";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRequest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Spool, RequestAtTheSizeLimitIsReadAndOneByteMoreIsRefused)
{
    configureVivaz("MaxInputFileSize=2000\n");
    const std::string claim = claimV2("000456");
    drop("input.big", claim + std::string(2000 - claim.size(), '\n'));
    drop("input.toobig", claim + std::string(2001 - claim.size(), '\n'));
    scriptAnswer("000456");

    pass();

    EXPECT_EQ(read("output.big").substr(0, 10), "456,0,big,");
    EXPECT_EQ(read("output.toobig"), "0,1001,toobig,");
    EXPECT_EQ(log->countFresh("refused: it holds 2001 bytes, more than the 2000 allowed"), 1);
    EXPECT_EQ(insurer->received().size(), 1u);
}

// ---- a request file the office changes while its claim is out --------------------------------------

// What the office does to input.r01 while the insurer holds the answer to the claim read from it.
enum class OfficeChange {
    None,
    ReplaceByRename, // claim B, written whole under another name, renamed over input.r01
    Remove,
    RewriteInPlace,        // claim B written over claim A in the same file (same size, a new modification time)
    RewriteKeepingTime,    // the same, A's modification time then set back
    RecreateKeepingStamps, // removed, and made again holding B on A's inode number with A's modification time
    TruncateInPlace,       // the same file cut to nothing
};

struct ChangeCase {
    const char* name;
    OfficeChange change;
    bool handledNameTaken; // a directory that is not empty appears at _nput.r01 meanwhile: no rename
                           // can replace it, and the daemon never removes it
    const char* line;      // the level-2 line naming input.r01 that the change gives; nullptr for none
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const kReplacedLine = "Input file replaced before it was moved aside; the file now there was not read and "
                                  "is taken in a later pass as a request of its own: ";
const char* const kGoneLine = "Input file gone before it was moved aside: ";
const char* const kChangedLine = "Input file changed after it was read; what it holds now was not read and is taken "
                                 "in a later pass as a request of its own: ";

const ChangeCase kChangeCases[] = {
    {"left_as_it_was_is_moved_aside", OfficeChange::None, false, nullptr},
    {"left_as_it_was_but_unmovable_keeps_its_guard", OfficeChange::None, true, nullptr},
    {"replaced_by_rename", OfficeChange::ReplaceByRename, false, kReplacedLine},
    {"replaced_by_rename_beside_an_unmovable_handled_name", OfficeChange::ReplaceByRename, true, kReplacedLine},
    {"removed", OfficeChange::Remove, false, kGoneLine},
    {"rewritten_in_place", OfficeChange::RewriteInPlace, false, kChangedLine},
    {"rewritten_in_place_with_its_time_set_back", OfficeChange::RewriteKeepingTime, false, kChangedLine},
    {"recreated_on_its_inode_with_its_time_set_back", OfficeChange::RecreateKeepingStamps, false, kChangedLine},
    {"truncated_in_place", OfficeChange::TruncateInPlace, false, kChangedLine},
};

// The insurer makes the office's change while it holds the answer to the first claim.
class RequestChangedWhileOut : public Spool, public ::testing::WithParamInterface<ChangeCase> {
protected:
    RequestChangedWhileOut()
    {
        insurerHooks.onRequest = [this](struct soap*, const soaptest::ReceivedRequest&) {
            if (m_requests++ == 0) changeRequest();
            return 0;
        };
    }

    // Where a claim answered in the last pass is: moved aside, or, when guarded, still under its own
    // name beside the guard its answer keeps.
    void expectHandled(const std::string& claim, bool guarded) const
    {
        if (guarded) {
            EXPECT_EQ(read("input.r01"), claim) << "not moved";
            EXPECT_EQ(read("_utput.r01"), read("output.r01")) << "the guard stays";
        } else {
            EXPECT_EQ(read("_nput.r01"), claim);
            EXPECT_FALSE(present("input.r01"));
            EXPECT_FALSE(present("_utput.r01"));
        }
    }

    // The line the change gives: a file made again on another inode number is another file.
    std::string expectedLine() const
    {
        const ChangeCase& c = GetParam();
        return c.change == OfficeChange::RecreateKeepingStamps && !m_inodeReused ? kReplacedLine : c.line;
    }

    void changeRequest()
    {
        const std::string request = path("input.r01");
        switch (GetParam().change) {
        case OfficeChange::None:
            break;
        case OfficeChange::ReplaceByRename:
            ::rename(path("claimB.tmp").c_str(), request.c_str());
            break;
        case OfficeChange::Remove:
            ::unlink(request.c_str());
            break;
        case OfficeChange::RewriteInPlace:
            std::ofstream(request, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
                << claimV2("000528");
            break;
        case OfficeChange::RewriteKeepingTime:
            EXPECT_TRUE(officeedit::rewriteKeepingTime(request, claimV2("000528")));
            break;
        case OfficeChange::RecreateKeepingStamps:
            m_inodeReused = officeedit::recreateKeepingInodeAndTime(request, claimV2("000528"));
            break;
        case OfficeChange::TruncateInPlace:
            ::truncate(request.c_str(), 0);
            break;
        }
        if (GetParam().handledNameTaken) {
            ::mkdir(path("_nput.r01").c_str(), 0777);
            std::ofstream(path("_nput.r01/keep")) << "an office's file";
        }
    }

private:
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_inodeReused{false};
};

// Only the file that was read, holding what was read, is moved aside, and its answer is guarded only
// while its name still holds it: a file put in its place or changed in place stays a request of its
// own, whatever stamps and inode number it was given back, and a request gone needs no guard.
TEST_P(RequestChangedWhileOut, OnlyTheFileReadIsMovedAsideOrGuarded)
{
    const ChangeCase& c = GetParam();
    const std::string claimA = claimV2("000417");
    const std::string claimB = claimV2("000528");
    scriptAnswer("000417");
    scriptAnswer("000528");
    drop("input.r01", claimA);
    drop("claimB.tmp", claimB); // a name the scans pass over

    pass();

    ASSERT_EQ(insurer->received().size(), 1u);
    EXPECT_EQ(read("output.r01").substr(0, 10), "417,0,r01,") << "the answer to the claim read";
    EXPECT_EQ(log->countFresh("Processed 1 transaction: 1 succeeded, 0 failed."), 1);
    if (c.line != nullptr) {
        EXPECT_EQ(log->countFresh(expectedLine() + path("input.r01")), 1) << log->fresh();
    }
    if (c.change == OfficeChange::None) {
        expectHandled(claimA, c.handledNameTaken);
        pass();
        EXPECT_EQ(insurer->received().size(), 1u) << "never sent twice";
        return;
    }
    EXPECT_FALSE(present("_utput.r01")) << "no guard for a name that no longer holds the claim read";
    if (c.change == OfficeChange::Remove) {
        EXPECT_FALSE(present("input.r01"));
    } else {
        const std::string unread = c.change == OfficeChange::TruncateInPlace ? "" : claimB;
        EXPECT_EQ(read("input.r01"), unread) << "the file under the name stays, unread";
        if (!c.handledNameTaken) {
            EXPECT_FALSE(present("_nput.r01")) << "nothing was set aside";
        }
        ASSERT_TRUE(backdate("input.r01")); // the office stopped writing it long ago
    }

    // What is under the request's name now is a request of its own. Emptied, it is answered as failed
    // without going out; the office then drops claim B.
    log->mark();
    if (c.change == OfficeChange::TruncateInPlace) {
        pass();
        EXPECT_EQ(insurer->received().size(), 1u) << "an empty request never goes out";
        EXPECT_EQ(read("output.r01"), "0,1001,r01,");
        expectHandled("", false);
    }
    if (c.change == OfficeChange::Remove || c.change == OfficeChange::TruncateInPlace) drop("input.r01", claimB);
    if (c.handledNameTaken) {
        // The directory holding an office's file is in the way of claim B's move aside: B waits,
        // unsent, until the directory is moved away.
        pass();
        EXPECT_EQ(insurer->received().size(), 1u) << "a claim that could not be moved aside is not sent";
        EXPECT_EQ(read("input.r01"), claimB);
        EXPECT_FALSE(present("_utput.r01"));
        EXPECT_EQ(read("output.r01").substr(0, 10), "417,0,r01,") << "B is not answered";
        EXPECT_EQ(log->countFresh("Input file not submitted: its handled name is a directory that is not empty, which "
                                  "the daemon never removes; move it away and a later pass takes the request: " +
                                  path("_nput.r01")),
                  1)
            << log->fresh();
        EXPECT_EQ(read("_nput.r01/keep"), "an office's file");
        ASSERT_EQ(::unlink(path("_nput.r01/keep").c_str()), 0);
        ASSERT_EQ(::rmdir(path("_nput.r01").c_str()), 0);
    }
    pass();

    ASSERT_EQ(insurer->received().size(), 2u) << "claim B goes out";
    EXPECT_EQ(read("output.r01").substr(0, 10), "528,0,r01,");
    EXPECT_EQ(log->countFresh("already exists"), 0);
    expectHandled(claimB, false);
    pass();
    EXPECT_EQ(insurer->received().size(), 2u) << "never sent twice";
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestChangedWhileOut, ::testing::ValuesIn(kChangeCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- a request file the office changes while it waits in a pass, or while it is read ----------------

// While the insurer holds the answer to one of two claims found in one pass, the office rewrites
// the other in place (a claim of the same size): that one is not read in this pass, and a later pass
// sends what it then holds, whole. The two claims found differ by their city only, so that the
// insurer's answers, each for its sequence, come in the order scripted.
class RequestRewrittenWhileItWaits : public Spool {
protected:
    RequestRewrittenWhileItWaits()
    {
        insurerHooks.onRequest = [this](struct soap*, const soaptest::ReceivedRequest& got) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_waiting.empty()) return 0;
            m_waiting = got.value.find("Ottawa") != std::string::npos ? "w02" : "w01";
            std::ofstream(path("input." + m_waiting), std::ios::binary | std::ios::in | std::ios::out)
                << claimIn("000633", "Laval ");
            return 0;
        };
    }
    // The suffix of the request rewritten while it waited; empty before the first claim went out.
    std::string waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex; // guards m_waiting
    std::string m_waiting;
};

TEST_F(RequestRewrittenWhileItWaits, IsLeftForALaterPassAndThenSentWhole)
{
    const std::string rewritten = claimIn("000633", "Laval ");
    scriptAnswer("000611");
    scriptAnswer("000633");
    drop("input.w01", claimIn("000611", "Ottawa"));
    drop("input.w02", claimIn("000611", "Hull  "));

    pass();

    ASSERT_EQ(insurer->received().size(), 1u) << "the rewritten request is not read in this pass";
    const std::string suffix = waiting();
    ASSERT_FALSE(suffix.empty());
    const std::string request = "input." + suffix;
    EXPECT_EQ(read(request), rewritten);
    EXPECT_FALSE(present("output." + suffix));
    EXPECT_FALSE(present("_utput." + suffix));
    EXPECT_EQ(log->countFresh("Input file changed since the scan found it complete; it is left unread for a later "
                              "pass, which judges it again: " +
                              path(request)),
              1)
        << log->fresh();
    EXPECT_EQ(log->countFresh("Processed 1 transaction: 1 succeeded, 0 failed."), 1);

    ASSERT_TRUE(backdate(request)); // the office stopped writing it long ago
    pass();

    ASSERT_EQ(insurer->received().size(), 2u);
    EXPECT_NE(insurer->received().back().value.find("Laval"), std::string::npos) << "the claim it holds now";
    EXPECT_EQ(read("output." + suffix).substr(0, 10), "633,0," + suffix + ",");
    EXPECT_EQ(read("_nput." + suffix), rewritten);
}

// While the daemon reads a request, the office writes the first half of another claim of the same
// size into it and sets its modification time back, as an office still writing may: what the read
// got is neither claim (B's sequence with A's city), and it never goes out. The request is left for
// a later pass, which sends the claim whole once the office has written all of it.
TEST_F(Spool, RequestRewrittenDuringTheReadWithItsTimeSetBackIsNeverSentTorn)
{
    const std::string request = path("input.t01");
    const std::string claimB = claimIn("000633", "Laval ");
    const auto half = static_cast<off_t>(claimB.size() / 2);
    scriptAnswer("000633");
    drop("input.t01", claimIn("000611", "Ottawa"));
    readgate::ReadGate gate(request, [&] {
        EXPECT_TRUE(officeedit::rewriteKeepingTime(request, claimB.substr(0, static_cast<size_t>(half))));
    });
    if (!gate.available()) GTEST_SKIP() << "no read can be held here: " << gate.error();

    pass();

    EXPECT_TRUE(gate.fired()) << "the office wrote during the read";
    EXPECT_TRUE(insurer->received().empty()) << "what was read is neither claim";
    EXPECT_FALSE(present("output.t01"));
    EXPECT_FALSE(present("_utput.t01"));
    EXPECT_EQ(log->countFresh("Input file changed since the scan found it complete; it is left unread for a later "
                              "pass, which judges it again: " +
                              request),
              1)
        << log->fresh();

    ASSERT_TRUE(officeedit::rewriteKeepingTime(request, claimB.substr(static_cast<size_t>(half)), half));
    pass();

    ASSERT_EQ(insurer->received().size(), 1u);
    EXPECT_NE(insurer->received().front().value.find("Laval"), std::string::npos) << "claim B, whole";
    EXPECT_EQ(read("output.t01").substr(0, 10), "633,0,t01,");
    EXPECT_EQ(read("_nput.t01"), claimB);
}

// ---- what is set aside never holds back the next request of its suffix -----------------------------

// What the office puts under input.k01, one after the other.
enum class Dropped {
    Claim,
    EmptyDirectory,
    DirectoryHoldingAFile, // never set aside: the office removes it
    Fifo,
    Symlink,
    Device,
    Socket,
};

struct SetAsideCase {
    const char* name;
    std::vector<Dropped> dropped;
};

void PrintTo(const SetAsideCase& c, std::ostream* os)
{
    *os << c.name;
}

const SetAsideCase kSetAsideCases[] = {
    {"empty_directory", {Dropped::EmptyDirectory}},
    {"directory_holding_a_file", {Dropped::DirectoryHoldingAFile}},
    {"fifo_after_an_empty_directory", {Dropped::EmptyDirectory, Dropped::Fifo}},
    {"symlink_after_an_empty_directory", {Dropped::EmptyDirectory, Dropped::Symlink}},
    {"device_after_an_empty_directory", {Dropped::EmptyDirectory, Dropped::Device}},
    {"socket_after_an_empty_directory", {Dropped::EmptyDirectory, Dropped::Socket}},
    {"empty_directory_after_a_fifo", {Dropped::Fifo, Dropped::EmptyDirectory}},
    {"empty_directory_after_a_claim", {Dropped::Claim, Dropped::EmptyDirectory}},
    {"directory_holding_a_file_after_an_empty_directory", {Dropped::EmptyDirectory, Dropped::DirectoryHoldingAFile}},
};

class SetAside : public Spool, public ::testing::WithParamInterface<SetAsideCase> {
protected:
    // Makes input.k01 of the given kind; false when this machine does not allow it.
    bool make(Dropped kind)
    {
        const std::string request = path("input.k01");
        switch (kind) {
        case Dropped::Claim:
            drop("input.k01", claimV2("000456"));
            return true;
        case Dropped::EmptyDirectory:
            return ::mkdir(request.c_str(), 0777) == 0;
        case Dropped::DirectoryHoldingAFile:
            // Filled under another name, so that no scan sees it empty.
            if (::mkdir(path("folder").c_str(), 0777) != 0) return false;
            std::ofstream(path("folder/claim.txt")) << claimV2("000777");
            return ::rename(path("folder").c_str(), request.c_str()) == 0;
        case Dropped::Fifo:
            return ::mkfifo(request.c_str(), 0666) == 0;
        case Dropped::Symlink:
            return ::symlink("/etc/hostname", request.c_str()) == 0;
        case Dropped::Device:
            return ::mknod(request.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        case Dropped::Socket:
            return ::mknod(request.c_str(), S_IFSOCK | 0666, 0) == 0;
        }
        return false;
    }
};

// Each thing is answered as failed and set aside (a directory holding a file stays where it is,
// unanswered, until the office removes it), and then two claims of the same suffix are answered:
// no guard is left, and nothing waits.
TEST_P(SetAside, NeverHoldsBackTheNextRequestOfItsSuffix)
{
    // The insurer's answers, in the order the claims go out.
    for (Dropped kind : GetParam().dropped)
        if (kind == Dropped::Claim) scriptAnswer("000456");
    scriptAnswer("000561");
    scriptAnswer("000562");

    for (Dropped kind : GetParam().dropped) {
        log->mark();
        if (!make(kind)) GTEST_SKIP() << "cannot make that kind of file here: " << std::strerror(errno);
        const size_t sent = insurer->received().size();
        pass();
        EXPECT_FALSE(present("_utput.k01")) << "no guard";
        if (kind == Dropped::Claim) {
            EXPECT_EQ(insurer->received().size(), sent + 1);
            EXPECT_EQ(read("output.k01").substr(0, 10), "456,0,k01,");
            EXPECT_FALSE(present("input.k01"));
            continue;
        }
        EXPECT_EQ(insurer->received().size(), sent) << "nothing goes out";
        if (kind == Dropped::DirectoryHoldingAFile) {
            EXPECT_EQ(log->countFresh("Input file " + path("input.k01") +
                                      " refused: it is a directory that is not empty; it is left where it is, "
                                      "unanswered"),
                      1)
                << log->fresh();
            EXPECT_EQ(read("input.k01/claim.txt"), claimV2("000777")) << "left as it is";
            EXPECT_EQ(log->countFresh(" output file "), 0) << "no answer";
            // The office removes it.
            ASSERT_EQ(::unlink(path("input.k01/claim.txt").c_str()), 0);
            ASSERT_EQ(::rmdir(path("input.k01").c_str()), 0);
            continue;
        }
        EXPECT_EQ(read("output.k01"), "0,1001,k01,") << log->fresh();
        EXPECT_FALSE(present("input.k01")) << "set aside";
        EXPECT_TRUE(present("_nput.k01"));
    }

    for (const char* sequence : {"000561", "000562"}) {
        SCOPED_TRACE(sequence);
        log->mark();
        const size_t sent = insurer->received().size();
        ASSERT_FALSE(present("input.k01")) << "what came before is still in the way"; // a FIFO would block
        drop("input.k01", claimV2(sequence));
        pass();
        EXPECT_EQ(insurer->received().size(), sent + 1);
        EXPECT_EQ(read("output.k01").substr(0, 10), std::string(sequence).substr(3) + ",0,k01,") << log->fresh();
        EXPECT_EQ(read("_nput.k01"), claimV2(sequence));
        EXPECT_FALSE(present("input.k01"));
        EXPECT_FALSE(present("_utput.k01")) << "no guard";
        EXPECT_EQ(log->countFresh("already exists"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetAside, ::testing::ValuesIn(kSetAsideCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- a file still being written --------------------------------------------------------------------

TEST_F(Spool, SlowlyWrittenRequestIsTakenWholeOnceItStopsChanging)
{
    const std::string claim = claimV2("000321");
    std::ofstream writer(path("input.001"), std::ios::binary);
    writer << claim.substr(0, 40) << std::flush;
    pass();
    writer << claim.substr(40, 100) << std::flush;
    pass();
    EXPECT_TRUE(insurer->received().empty());
    EXPECT_EQ(read("input.001"), claim.substr(0, 140)) << "left alone while it grows";
    EXPECT_FALSE(present("output.001"));
    EXPECT_FALSE(present("_utput.001"));
    EXPECT_EQ(log->countFresh("Found"), 0);

    writer << claim.substr(140) << std::flush;
    writer.close();
    scriptAnswer("000321");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!present("output.001") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pass();
    }

    EXPECT_EQ(read("output.001").substr(0, 10), "321,0,001,") << "the whole claim was answered";
    EXPECT_EQ(read("_nput.001"), claim);
    EXPECT_EQ(insurer->received().size(), 1u);
}

TEST_F(Spool, RequestRenamedIntoPlaceWholeGoesAtTheFirstScan)
{
    drop("claim.tmp", claimV2("000322")); // written an hour ago, under a name the scans pass over
    ASSERT_EQ(::rename(path("claim.tmp").c_str(), path("input.001").c_str()), 0);
    scriptAnswer("000322");

    pass();

    EXPECT_EQ(read("output.001").substr(0, 10), "322,0,001,");
}

// ---- a sequence that would forge a status ----------------------------------------------------------

TEST_F(Spool, SequenceWithCommasGivesTheFailureEnvelopeWithSequenceZero)
{
    scriptAnswer("000456");
    drop("input.001", claimV2("1,0,,X"));

    pass();

    EXPECT_EQ(read("output.001"), "0,1001,001,") << "never 1,0,,X,...: an office would read status 0";
    EXPECT_TRUE(insurer->received().empty()) << "a claim answered as failed never went out";
    EXPECT_TRUE(present("_nput.001"));
    EXPECT_EQ(log->countFresh("Office sequence number (A02) \"1,0,,X\" is not a number; the request is not submitted"),
              1);
    EXPECT_EQ(log->countFresh("Processed 1 transaction: 0 succeeded, 1 failed."), 1);
    expectStillServing();
}

// ---- a full file system ----------------------------------------------------------------------------

TEST_F(Spool, FullFileSystemKeepsTheClaimForALaterPass)
{
    smallfs::SmallFileSystem small(dir("ins1"));
    if (!small.made()) GTEST_SKIP() << "cannot make a small file system here (no mount, no RLIMIT_FSIZE)";
    drop("input.001", claimV2("000789"));

    pass();
    pass();

    EXPECT_TRUE(insurer->received().empty()) << "no claim goes out without room for its answer";
    EXPECT_EQ(read("input.001"), claimV2("000789")) << "the claim waits where it is";
    EXPECT_FALSE(present("_utput.001"));
    EXPECT_FALSE(present("output.001"));
    if (small.isTmpfs()) { // with a file size limit the log itself may be over it
        EXPECT_EQ(log->countFresh("Couldn't reserve 100015 bytes for temporary output file (error 28: No space left on "
                                  "device) " +
                                  path("_utput.001")),
                  2);
        EXPECT_EQ(log->countFresh(path("input.001") + " is tried again in a later pass"), 2);
    }

    small.grow();
    scriptAnswer("000789");
    pass();

    EXPECT_EQ(insurer->received().size(), 1u);
    EXPECT_EQ(read("output.001").substr(0, 10), "789,0,001,");
    EXPECT_TRUE(present("_nput.001"));
    struct stat answer {};
    ASSERT_EQ(::stat(path("output.001").c_str(), &answer), 0);
    EXPECT_EQ(static_cast<size_t>(answer.st_size), read("output.001").size());
    EXPECT_LT(answer.st_size, 2000) << "the room reserved beyond the answer was given back";
}

TEST_F(Spool, AnswerThatCannotBeWrittenIsLoggedInFullAndTheClaimNeverResent)
{
    scriptAnswer("000456"); // and, repeated, the answer of expectStillServing's claim
    drop("input.001", claimV2("000456"));
    std::list<CSubmissionEntry> entries;
    vivaz->spool().getSubmissions(entries);
    ASSERT_EQ(entries.size(), 1u);
    CSubmissionEntry& entry = entries.front();
    ASSERT_EQ(vivaz->spool().openFiles(entry), 0);
    breakAnswerStream(entry, path("_utput.001"));

    vivaz->spool().submit(entry, *pool);
    vivaz->spool().closeFiles(entry);

    ASSERT_EQ(insurer->received().size(), 1u);
    EXPECT_FALSE(present("output.001"));
    EXPECT_TRUE(present("_utput.001")) << "the guard stays";
    const std::string header = "could not be written to " + path("_utput.001") + "; it follows in full:";
    ASSERT_EQ(log->countFresh(header), 1) << log->fresh();
    const std::string lost = logdump::after(log->fresh(), header);
    EXPECT_EQ(lost.substr(0, 10), "456,0,001,") << "the insurer's answer, not a failure";
    EXPECT_NE(log->fresh().find(stringfmt("Answer of %lu bytes for ", static_cast<unsigned long>(lost.size())) +
                                path("input.001")),
              std::string::npos)
        << "the whole answer is in the dump";

    pass();
    EXPECT_EQ(insurer->received().size(), 1u) << "never sent twice";
    expectStillServing();
}

} // namespace
} // namespace batchtest
