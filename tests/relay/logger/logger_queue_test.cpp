// Tests of the threaded logger's queue: a process killed while it makes or holds the queue leaves
// nothing of it in any file system.
#include "logtestutil.h"

#include <csignal>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

using namespace logtest;

namespace {

// Makes and releases the queue of a threaded start over and over, as fast as it can.
class QueueChurn : public CLogger {
public:
    [[noreturn]] void churn()
    {
        for (;;) {
            createMsgQueue();
            destroyMsgQueue();
        }
    }
};

// A forked child, killed and reaped when the object dies, however the test ends.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Stops it where it is; true once it is stopped.
    bool stop()
    {
        int status = 0;
        return ::kill(m_pid, SIGSTOP) == 0 && ::waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
    }
    void kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid;
};

using FileId = std::pair<dev_t, ino_t>;

// A file a process held: the name it was opened or mapped under, if it still had one.
struct HeldFile {
    FileId id;
    std::string name; // empty: no name left (removed, or never had one)
};

const char kDeleted[] = " (deleted)";

std::string nameOf(const std::string& target)
{
    const size_t mark = target.size() >= sizeof kDeleted - 1 ? target.size() - (sizeof kDeleted - 1) : 0;
    if (target.compare(mark, std::string::npos, kDeleted) == 0 || target.empty() || target[0] != '/') return "";
    return target;
}

// The regular files behind the open descriptors of process pid ("self" for this one).
std::vector<HeldFile> openFilesOf(const std::string& pid)
{
    std::vector<HeldFile> files;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) return files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string link = fds + "/" + e->d_name;
        struct stat st {};
        char target[512];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (e->d_name[0] == '.' || n <= 0 || ::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({{st.st_dev, st.st_ino}, nameOf(std::string(target, static_cast<size_t>(n)))});
    }
    ::closedir(dir);
    return files;
}

// The files process pid maps shared and writable: the queue is the only such mapping of the child.
std::vector<HeldFile> sharedMappingsOf(pid_t pid)
{
    std::vector<HeldFile> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long inode = 0;
        fields >> range >> perms >> offset >> device >> inode;
        if (perms != "rw-s") continue;
        std::string target;
        std::getline(fields >> std::ws, target);
        struct stat st {};
        const std::string name = nameOf(target);
        const bool same = !name.empty() && ::lstat(name.c_str(), &st) == 0 && st.st_ino == inode;
        files.push_back({{same ? st.st_dev : 0, inode}, same ? name : ""});
    }
    return files;
}

// A process killed with SIGKILL at any moment of its logger's start leaves no queue file behind:
// the child makes and releases queues in a loop and is stopped at a moment that varies from round to
// round; each file it then held under a name that this process does not hold must be gone once the
// child is killed.
TEST(LoggerQueue, KilledProcessLeavesNoQueueFile)
{
    const int kRounds = 40;
    std::set<FileId> ours;
    for (const HeldFile& f : openFilesOf("self")) ours.insert(f.id);
    int queuesSeen = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::fflush(nullptr);
        ChildProcess child(::fork());
        ASSERT_GE(child.pid(), 0);
        if (child.pid() == 0) QueueChurn().churn();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * (round % 11)));
        ASSERT_TRUE(child.stop());
        std::vector<HeldFile> held = sharedMappingsOf(child.pid());
        queuesSeen += held.empty() ? 0 : 1;
        for (HeldFile& f : openFilesOf(std::to_string(child.pid())))
            if (ours.count(f.id) == 0) held.push_back(std::move(f));
        child.kill();
        for (const HeldFile& f : held) {
            struct stat st {};
            if (f.name.empty() || ::lstat(f.name.c_str(), &st) != 0 || st.st_ino != f.id.second) continue;
            ADD_FAILURE() << f.name << " is left behind by a process killed in round " << round;
            ::unlink(f.name.c_str());
        }
    }
    EXPECT_GT(queuesSeen, 0) << "no stop found the child holding a queue: the test saw nothing";
}

} // namespace
