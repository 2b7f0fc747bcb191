// Tests of the file-backed message queue: order, limits, errors, links and blocking waits.
#include "relay/mqueue/mqueue.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace relaymq;

namespace {

// The process id and a per-process counter keep names apart across test processes and across tests
// within one process. For example, "/relay_mq_test.4242.0" is followed by "…4242.1".
std::string uniqueName()
{
    static std::atomic<int> counter{0};
    return "/relay_mq_test." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// The queue's file is "/tmp" followed by its name, so "/relay_mq_test.4242.0" lives at
// "/tmp/relay_mq_test.4242.0". The file-existence checks below rely on this.
std::string fileOf(const std::string& name)
{
    return "/tmp" + name;
}

bool fileExists(const std::string& path)
{
    // lstat is used so a symbolic link counts as present even when its target is gone.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// How many descriptors this process holds.
size_t openDescriptors()
{
    // The descriptor opendir holds is counted as well. Since it is counted in every call,
    // comparisons between calls still hold. Without /proc the count is 0, and comparisons become
    // equal by default.
    size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (const dirent* e = ::readdir(dir)) count += e->d_name[0] == '.' ? 0 : 1;
    ::closedir(dir);
    return count;
}

// One fresh queue per test, removed afterwards.
class QueueTest : public ::testing::Test {
protected:
    // Names are recorded even when their open failed or was meant to fail, so anything a test may
    // have left in /tmp is unlinked.
    void TearDown() override
    {
        for (mqd_t mq : m_open) mq_close(mq);
        for (const std::string& n : m_names) mq_unlink(n.c_str());
    }

    // The default O_NONBLOCK makes a receive on an empty queue, or a send to a full one, fail with
    // EAGAIN instead of waiting. Pass 0 for a blocking handle.
    mqd_t create(long maxmsg, long msgsize, int extraFlags = O_NONBLOCK)
    {
        std::string name = uniqueName();
        // The fields are flags, maximum messages, message size and current count, in that order,
        // as the getattr checks below read them.
        mq_attr attr = {0, maxmsg, msgsize, 0};
        mqd_t mq = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | extraFlags, 0600, &attr);
        // The name is recorded before the result is checked, so a half-made queue is still
        // unlinked.
        m_names.push_back(name);
        if (mq != invalidQueue()) m_open.push_back(mq);
        return mq;
    }

    // This is for a handle a test has closed itself, so TearDown does not close it a second time.
    void forget(mqd_t mq)
    {
        for (auto it = m_open.begin(); it != m_open.end(); ++it) {
            if (*it == mq) {
                m_open.erase(it);
                return;
            }
        }
    }

    long count(mqd_t mq)
    {
        mq_attr attr{};
        EXPECT_EQ(mq_getattr(mq, &attr), 0);
        return attr.mq_curmsgs;
    }

    // The 4096-byte buffer exceeds every message size used with this helper. "<error>" makes a
    // failed receive show up in the comparison.
    std::string receive(mqd_t mq, unsigned* prio = nullptr)
    {
        std::vector<char> buf(4096);
        ssize_t n = mq_receive(mq, buf.data(), buf.size(), prio);
        return n < 0 ? std::string("<error>") : std::string(buf.data(), static_cast<size_t>(n));
    }

    std::vector<std::string> m_names;
    std::vector<mqd_t> m_open;
};

struct PriorityCase {
    const char* name;
    std::vector<unsigned> priorities; // message i carries the text "m<i>"
    std::vector<int> expectedOrder;
};

// In "ties_after_higher" (2, 7, 2, 7, 1), both 7s come first in sending order (m1, m3), then both
// 2s (m0, m2), then m4. In "unsigned_comparison", 0x80000000 goes first, so priorities are
// compared as unsigned.
const PriorityCase kPriorityCases[] = {
    {"higher_first_equal_in_order", {0, 5, 0}, {1, 0, 2}},
    {"all_equal_keep_sending_order", {3, 3, 3, 3}, {0, 1, 2, 3}},
    {"ascending_reversed", {1, 2, 3}, {2, 1, 0}},
    {"unsigned_comparison", {1, 0x80000000u, 0}, {1, 0, 2}},
    {"ties_after_higher", {2, 7, 2, 7, 1}, {1, 3, 0, 2, 4}},
};

class QueueOrder : public QueueTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(QueueOrder, ReceivesByPriorityThenSendingOrder)
{
    const PriorityCase& c = GetParam();
    mqd_t mq = create(16, 64);
    ASSERT_NE(mq, invalidQueue());
    for (size_t i = 0; i < c.priorities.size(); ++i) {
        std::string text = "m" + std::to_string(i);
        ASSERT_EQ(mq_send(mq, text.data(), text.size(), c.priorities[i]), 0);
    }
    EXPECT_EQ(count(mq), static_cast<long>(c.priorities.size()));
    for (int expected : c.expectedOrder) {
        // 12345 is not a priority of any case, so a receive that leaves prio unwritten fails the
        // check.
        unsigned prio = 12345;
        EXPECT_EQ(receive(mq, &prio), "m" + std::to_string(expected));
        EXPECT_EQ(prio, c.priorities[static_cast<size_t>(expected)]);
    }
    EXPECT_EQ(count(mq), 0);
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueOrder, ::testing::ValuesIn(kPriorityCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A 2049th message is refused with EAGAIN and leaves the count at 2048, even though its priority
// of 9 is higher. One receive frees exactly one slot.
TEST_F(QueueTest, FullQueueRefusesWithoutChangeThenTakesOneAfterReceive)
{
    mqd_t mq = create(2048, 256);
    ASSERT_NE(mq, invalidQueue());
    for (int i = 0; i < 2048; ++i) {
        std::string text = std::to_string(i);
        ASSERT_EQ(mq_send(mq, text.data(), text.size(), 0), 0) << i;
    }
    EXPECT_EQ(mq_send(mq, "x", 1, 9), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(count(mq), 2048);
    EXPECT_EQ(receive(mq), "0");
    // At priority 0, "last" queues behind every older message, so it comes out after "2047".
    EXPECT_EQ(mq_send(mq, "last", 4, 0), 0);
    for (int i = 1; i < 2048; ++i) ASSERT_EQ(receive(mq), std::to_string(i));
    EXPECT_EQ(receive(mq), "last");
    std::vector<char> buf(256);
    // Once drained, a non-blocking receive fails at once with EAGAIN.
    EXPECT_EQ(mq_receive(mq, buf.data(), buf.size(), nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
}

struct SizeCase {
    const char* name;
    long msgsize;
    size_t sendLength;
    size_t receiveBuffer;
    int sendErrno;    // 0: send succeeds
    int receiveErrno; // 0: receive gives the message back whole
};

// In "one_byte_over", the refused send leaves the queue empty, so the receive fails with EAGAIN.
// In "buffer_below_maximum…", a 255-byte buffer is refused against a 256-byte message size even
// though the message is only 10 bytes. In "larger_buffer", a buffer bigger than the message size
// is accepted.
const SizeCase kSizeCases[] = {
    {"exact_maximum", 256, 256, 256, 0, 0},
    {"one_byte_over", 256, 257, 256, EMSGSIZE, EAGAIN},
    {"empty_message", 256, 0, 256, 0, 0},
    {"buffer_below_maximum_refused_for_short_message", 256, 10, 255, 0, EMSGSIZE},
    {"odd_size_rounded_slots", 13, 13, 13, 0, 0},
    {"larger_buffer", 16, 16, 4096, 0, 0},
};

class QueueSizes : public QueueTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(QueueSizes, SendAndReceiveLimits)
{
    const SizeCase& c = GetParam();
    mqd_t mq = create(4, c.msgsize);
    ASSERT_NE(mq, invalidQueue());
    std::string text(c.sendLength, 'a');
    // Bytes cycle through a–z, so any reordering or shift shows in the comparison.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    // errno is cleared so a value left from earlier cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(mq_send(mq, text.data(), text.size(), 1), c.sendErrno ? -1 : 0);
    if (c.sendErrno) {
        EXPECT_EQ(errno, c.sendErrno);
    }
    std::vector<char> buf(c.receiveBuffer);
    const ssize_t n = mq_receive(mq, buf.data(), buf.size(), nullptr);
    if (c.receiveErrno) {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(errno, c.receiveErrno);
    } else {
        ASSERT_EQ(n, static_cast<ssize_t>(c.sendLength));
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(QueueTest, ForeignOrClosedHandleRefusedWithEbadf)
{
    mqd_t mq = create(4, 16);
    ASSERT_NE(mq, invalidQueue());
    // The copy differs from the opened handle only in its magic field.
    mq_info forged = *mq;
    forged.magic = 0x12345678;
    char buf[16];
    mq_attr attr{};
    struct sigevent ev {};
    // Each of the three bad handles must make every call fail with EBADF.
    for (mqd_t bad : {&forged, static_cast<mqd_t>(nullptr), invalidQueue()}) {
        errno = 0;
        EXPECT_EQ(mq_send(bad, "x", 1, 0), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(mq_receive(bad, buf, sizeof buf, nullptr), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(mq_getattr(bad, &attr), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(mq_setattr(bad, &attr, nullptr), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(mq_notify(bad, &ev), -1);
        EXPECT_EQ(errno, EBADF);
        errno = 0;
        EXPECT_EQ(mq_close(bad), -1);
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(count(mq), 0); // the real handle still works
}

struct OpenErrorCase {
    const char* name;
    long maxmsg;
    long msgsize;
};

// "size_overflows" asks for a long's maximum over 8 messages, each 2^20 bytes. Their product is
// far beyond what a long holds.
const OpenErrorCase kBadAttributes[] = {
    {"zero_messages", 0, 16},
    {"zero_size", 4, 0},
    {"negative_size", 4, -1},
    {"size_overflows", std::numeric_limits<long>::max() / 8, 1 << 20},
};

class QueueBadAttributes : public QueueTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(QueueBadAttributes, RefusedWithEinvalAndNoFileLeft)
{
    const OpenErrorCase& c = GetParam();
    std::string name = uniqueName();
    // The name is recorded first, so TearDown unlinks the queue if the open wrongly succeeds.
    m_names.push_back(name);
    mq_attr attr = {0, c.maxmsg, c.msgsize, 0};
    errno = 0;
    EXPECT_EQ(mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr), invalidQueue());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fileExists(fileOf(name)));
    errno = 0;
    // The unnamed open must refuse the same attributes in the same way.
    EXPECT_EQ(mq_open_unnamed(0, &attr), invalidQueue());
    EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Queue, QueueBadAttributes, ::testing::ValuesIn(kBadAttributes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(QueueTest, CreatedFileHasCallersModeAndDefaultAttributes)
{
    std::string name = uniqueName();
    m_names.push_back(name);
    // Null attributes give the defaults of 128 messages of 1024 bytes.
    mqd_t mq = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, nullptr);
    ASSERT_NE(mq, invalidQueue());
    m_open.push_back(mq);
    struct stat st;
    ASSERT_EQ(::stat(fileOf(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // the set-up mark (owner-execute) is gone
    mq_attr attr{};
    ASSERT_EQ(mq_getattr(mq, &attr), 0);
    EXPECT_EQ(attr.mq_flags, 0);
    EXPECT_EQ(attr.mq_maxmsg, 128);
    EXPECT_EQ(attr.mq_msgsize, 1024);
    EXPECT_EQ(attr.mq_curmsgs, 0);
}

TEST_F(QueueTest, ExclusiveCreateOfExistingNameFailsAndLeavesQueueAlone)
{
    mqd_t mq = create(4, 16);
    ASSERT_NE(mq, invalidQueue());
    ASSERT_EQ(mq_send(mq, "kept", 4, 0), 0);
    mq_attr other = {0, 8, 32, 0};
    errno = 0;
    // The second exclusive create asks for different limits. The existing queue must keep its
    // limit of 4 and its message.
    EXPECT_EQ(mq_open(m_names.back().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &other), invalidQueue());
    EXPECT_EQ(errno, EEXIST);
    mq_attr attr{};
    ASSERT_EQ(mq_getattr(mq, &attr), 0);
    EXPECT_EQ(attr.mq_maxmsg, 4);
    EXPECT_EQ(receive(mq), "kept");
}

TEST_F(QueueTest, SecondHandleSharesTheQueueAndOutlivesTheFirst)
{
    mqd_t first = create(4, 16, 0);
    ASSERT_NE(first, invalidQueue());
    // O_CREAT without O_EXCL on an existing name opens that queue rather than making another.
    mqd_t second = mq_open(m_names.back().c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0600, nullptr);
    ASSERT_NE(second, invalidQueue());
    m_open.push_back(second);
    ASSERT_EQ(mq_send(first, "across", 6, 0), 0);
    EXPECT_EQ(receive(second), "across");
    // first is blocking, second is not: each handle keeps its own flag.
    std::vector<char> buf(16);
    EXPECT_EQ(mq_receive(second, buf.data(), buf.size(), nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(mq_close(first), 0);
    // first is closed by hand here, so it is dropped from the list TearDown closes.
    forget(first);
    ASSERT_EQ(mq_send(second, "after", 5, 0), 0);
    EXPECT_EQ(receive(second), "after");
}

// The lines of /proc/self/maps that map the unnamed queues of this process.
std::vector<std::string> unnamedMappings()
{
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/memfd:relaymq") != std::string::npos) found.push_back(line);
    return found;
}

// A queue without a name behaves as a named one: limits, order, a full queue. Its memory is mapped
// once, has no name from the start, and keeps no descriptor open; closing the handle unmaps it.
TEST(UnnamedQueue, CarriesMessagesWithoutAnyNameOrDescriptor)
{
    // Both counts are taken before the open, so anything the process already holds does not
    // matter.
    const size_t mappedBefore = unnamedMappings().size();
    const size_t fdsBefore = openDescriptors();
    const mq_attr attr = {0, 2, 16, 0};
    mqd_t mq = mq_open_unnamed(O_NONBLOCK, &attr);
    ASSERT_NE(mq, invalidQueue());
    const std::vector<std::string> mapped = unnamedMappings();
    ASSERT_EQ(mapped.size(), mappedBefore + 1);
    // "rw-s" marks a shared writable mapping, which is what lets a forked child reach the same
    // messages.
    EXPECT_NE(mapped.back().find("rw-s"), std::string::npos) << mapped.back();
    EXPECT_NE(mapped.back().find(" (deleted)"), std::string::npos) << mapped.back();
    EXPECT_EQ(openDescriptors(), fdsBefore);
    mq_attr now{};
    ASSERT_EQ(mq_getattr(mq, &now), 0);
    ASSERT_EQ(now.mq_flags, O_NONBLOCK); // a blocking handle would wait below for good
    EXPECT_EQ(now.mq_maxmsg, 2);
    EXPECT_EQ(now.mq_msgsize, 16);
    // With room for 2 messages, the third send is refused with EAGAIN.
    ASSERT_EQ(mq_send(mq, "low", 3, 1), 0);
    ASSERT_EQ(mq_send(mq, "high", 4, 2), 0);
    EXPECT_EQ(mq_send(mq, "more", 4, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    char buf[16];
    // The later message, at priority 2, comes out before the earlier one at priority 1.
    ASSERT_EQ(mq_receive(mq, buf, sizeof buf, nullptr), 4);
    EXPECT_EQ(std::string(buf, 4), "high");
    ASSERT_EQ(mq_receive(mq, buf, sizeof buf, nullptr), 3);
    EXPECT_EQ(std::string(buf, 3), "low");
    EXPECT_EQ(mq_close(mq), 0);
    EXPECT_EQ(unnamedMappings().size(), mappedBefore);
}

// A forked child reaches the queue through the handle it inherits: what it sends, the parent takes.
TEST(UnnamedQueue, ForkedChildSharesIt)
{
    mqd_t mq = mq_open_unnamed(O_NONBLOCK, nullptr); // a receive that finds nothing fails at once
    ASSERT_NE(mq, invalidQueue());
    // Every stdio stream is flushed before the fork, so no buffered output is held in both
    // processes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The exit status carries the send's outcome. _exit leaves the child without running the
    // parent's exit handlers or test teardown.
    if (child == 0) ::_exit(mq_send(mq, "from the child", 14, 0) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    std::vector<char> buf(1024);
    EXPECT_EQ(mq_receive(mq, buf.data(), buf.size(), nullptr), 14);
    EXPECT_EQ(std::string(buf.data(), 14), "from the child");
    EXPECT_EQ(mq_close(mq), 0);
}

TEST_F(QueueTest, OpeningMissingQueueWithoutCreateFails)
{
    std::string name = uniqueName();
    errno = 0;
    // Without O_CREAT, a name with no queue behind it fails with ENOENT.
    EXPECT_EQ(mq_open(name.c_str(), O_RDWR), invalidQueue());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(QueueTest, SymbolicLinkAtQueueNameIsNeverFollowed)
{
    char dir[] = "/tmp/relay_mq_link.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/target";
    {
        FILE* f = std::fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("precious", f);
        std::fclose(f);
    }
    std::string name = uniqueName();
    m_names.push_back(name);
    // The link sits exactly where the queue's file would be, and points at a file holding 8 bytes.
    ASSERT_EQ(::symlink(target.c_str(), fileOf(name).c_str()), 0);

    for (int flags : {O_RDWR, O_RDWR | O_CREAT}) {
        errno = 0;
        EXPECT_EQ(mq_open(name.c_str(), flags, 0600, nullptr), invalidQueue());
        EXPECT_EQ(errno, ELOOP);
    }
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8); // neither truncated nor mapped as a queue
    ::unlink(target.c_str());
    ::rmdir(dir);
}

TEST_F(QueueTest, BackslashesInNameBecomeSlashes)
{
    char dir[] = "/tmp/relay_mq_dir.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // substr(4) drops "/tmp". The queue's file is then "/tmp" plus the name with the backslash
    // read as a slash, which is dir + "/q".
    const std::string leaf = std::string(dir).substr(4) + "\\q"; // "/relay_mq_dir.XXXXXX\q"
    mq_attr attr = {0, 2, 8, 0};
    mqd_t mq = mq_open(leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0600, &attr);
    ASSERT_NE(mq, invalidQueue());
    EXPECT_TRUE(fileExists(std::string(dir) + "/q"));
    EXPECT_EQ(mq_close(mq), 0);
    EXPECT_EQ(mq_unlink(leaf.c_str()), 0);
    EXPECT_FALSE(fileExists(std::string(dir) + "/q"));
    ::rmdir(dir);
}

TEST_F(QueueTest, OverlongNameRefusedWithoutOverflow)
{
    // The two names differ by one character, so a 127-character path is taken and a 128-character
    // one is refused with ENAMETOOLONG by both open and unlink.
    const std::string fits = "/" + std::string(122, 'n'); // "/tmp" + 123 = 127 characters
    const std::string tooLong = "/" + std::string(123, 'n');
    errno = 0;
    EXPECT_EQ(mq_open(tooLong.c_str(), O_RDWR | O_CREAT, 0600, nullptr), invalidQueue());
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(mq_unlink(tooLong.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    mq_attr attr = {0, 1, 8, 0};
    mqd_t mq = mq_open(fits.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
    ASSERT_NE(mq, invalidQueue());
    EXPECT_EQ(mq_close(mq), 0);
    EXPECT_EQ(mq_unlink(fits.c_str()), 0);
}

TEST_F(QueueTest, SetattrChangesOnlyTheNonBlockingFlag)
{
    mqd_t mq = create(3, 8);
    ASSERT_NE(mq, invalidQueue());
    ASSERT_EQ(mq_send(mq, "a", 1, 0), 0);
    // Every field but the flags asks for 99. Only the flag may take effect, turning the handle
    // blocking.
    mq_attr wanted = {0, 99, 99, 99};
    mq_attr old{};
    ASSERT_EQ(mq_setattr(mq, &wanted, &old), 0);
    // old reports the state before the call: non-blocking, as create() made it, and holding one
    // message.
    EXPECT_EQ(old.mq_flags, O_NONBLOCK);
    EXPECT_EQ(old.mq_curmsgs, 1);
    mq_attr now{};
    ASSERT_EQ(mq_getattr(mq, &now), 0);
    EXPECT_EQ(now.mq_flags, 0);
    EXPECT_EQ(now.mq_maxmsg, 3);
    EXPECT_EQ(now.mq_msgsize, 8);
    EXPECT_EQ(now.mq_curmsgs, 1);
}

TEST_F(QueueTest, NotificationRegistrationIsExclusiveAndDroppedBySendIntoEmptyQueue)
{
    mqd_t mq = create(3, 8);
    ASSERT_NE(mq, invalidQueue());
    struct sigevent ev {};
    // SIGEV_NONE registers without any signal or thread being delivered.
    ev.sigev_notify = SIGEV_NONE;
    ASSERT_EQ(mq_notify(mq, &ev), 0);
    EXPECT_EQ(mq_notify(mq, &ev), -1);
    EXPECT_EQ(errno, EBUSY);
    // A null event removes the registration, so the next registration succeeds again.
    ASSERT_EQ(mq_notify(mq, nullptr), 0);
    ASSERT_EQ(mq_notify(mq, &ev), 0);
    ASSERT_EQ(mq_send(mq, "a", 1, 0), 0); // empty queue, no receiver waiting: registration removed
    EXPECT_EQ(mq_notify(mq, &ev), 0);
}

// Receivers block on an empty queue; two messages sent back to back must wake both of them.
TEST_F(QueueTest, EveryWaitingReceiverIsWoken)
{
    // The handle is blocking, so both receivers wait on the empty queue.
    mqd_t mq = create(8, 16, 0);
    ASSERT_NE(mq, invalidQueue());
    std::atomic<int> received{0};
    std::vector<std::thread> receivers;
    for (int i = 0; i < 2; ++i) {
        receivers.emplace_back([&] {
            char buf[16];
            if (mq_receive(mq, buf, sizeof buf, nullptr) > 0) ++received;
        });
    }
    // Nothing observable says the receivers are asleep; give them a moment to get there. The test
    // passes either way when the queue is sound; with a lost wake-up it times out below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(mq_send(mq, "one", 3, 0), 0);
    ASSERT_EQ(mq_send(mq, "two", 3, 0), 0);
    // The result is not asserted here. The count is checked on the next line, and a shortfall
    // leads to the release below.
    eventually([&] { return received >= 2; }, std::chrono::seconds(5));
    EXPECT_EQ(received, 2);
    if (received < 2) { // release a receiver that slept through its message, so that the test ends
        mq_attr nonBlocking = {O_NONBLOCK, 0, 0, 0};
        mq_setattr(mq, &nonBlocking, nullptr);
        char buf[16];
        // The handle is turned non-blocking and left messages are drained, then one more is sent
        // so a receiver still asleep has something to take.
        while (mq_receive(mq, buf, sizeof buf, nullptr) >= 0) {
        }
        mq_send(mq, "x", 1, 0);
    }
    for (auto& t : receivers) t.join();
}

// A one-slot queue is filled first, so all three senders wait. Each receive frees the slot for one
// of them. s0 must come out first, while the others may arrive in any order, hence the sort.
TEST_F(QueueTest, BlockedSendersProceedAsReceiversMakeRoom)
{
    mqd_t mq = create(1, 16, 0);
    ASSERT_NE(mq, invalidQueue());
    ASSERT_EQ(mq_send(mq, "s0", 2, 0), 0);
    std::vector<std::thread> senders;
    for (int i = 1; i <= 3; ++i) {
        // mq and i are copied, since the thread outlives the loop iteration.
        senders.emplace_back([mq, i] {
            std::string text = "s" + std::to_string(i);
            mq_send(mq, text.data(), text.size(), 0);
        });
    }
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) got.push_back(receive(mq)); // blocks until each sender got its turn
    for (auto& t : senders) t.join();
    EXPECT_EQ(got[0], "s0");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"s0", "s1", "s2", "s3"}));
    EXPECT_EQ(count(mq), 0);
}

} // namespace
