// tests/driver/spool/requestmove_test.cpp -- moving a request aside in a real directory: the request
// read is known by the bytes it held, whatever stamps and inode number an office puts back; one
// refused unread by the file it was and its size and modification time. What is not the request held
// is put back under the request's name, and a request that cannot be moved is told from one changed.
#include "driver/spool/requestmove.h"

#include "support/office_edit.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Outcome = RequestMove::Outcome;

const std::string kClaimA = "claim A, as the office wrote it and the daemon read and sent it";
const std::string kClaimB = "claim B, the same length as A, which the daemon has never read!";

// What happens to input.001 between its read and its move aside.
enum class Change {
    None,
    Touched,              // its modification time moved, its bytes untouched
    RewrittenKeepingTime, // claim B written over it, its modification time set back
    RecreatedOnItsInode,  // removed, and made again holding B on its inode number, time set back
    ReplacedBySameBytes,  // another file holding the same bytes renamed over it
    Removed,
    Grown,
};

struct MoveCase {
    const char* name;
    Change change;
    bool read;           // false: refused unread, known by its identity
    bool handledBlocked; // a directory that is not empty at _nput.001: the rename fails
    Outcome outcome;
    const char* atName;    // what input.001 holds afterwards; nullptr for nothing
    const char* atHandled; // what _nput.001 holds afterwards (a file); nullptr for no file
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

const char* const A = "A";
const char* const B = "B";

const MoveCase kMoveCases[] = {
    {"untouched_is_moved", Change::None, true, false, Outcome::Moved, nullptr, A},
    {"touched_with_its_bytes_kept_is_moved", Change::Touched, true, false, Outcome::Moved, nullptr, A},
    {"rewritten_keeping_its_size_and_time_is_put_back", Change::RewrittenKeepingTime, true, false, Outcome::Changed, B,
     nullptr},
    {"recreated_on_its_inode_keeping_its_size_and_time_is_put_back", Change::RecreatedOnItsInode, true, false,
     Outcome::Changed, B, nullptr},
    {"another_file_of_the_same_bytes_is_put_back", Change::ReplacedBySameBytes, true, false, Outcome::Replaced, A,
     nullptr},
    {"removed_is_gone", Change::Removed, true, false, Outcome::Gone, nullptr, nullptr},
    {"grown_is_put_back", Change::Grown, true, false, Outcome::Changed, "A+", nullptr},
    {"untouched_but_unmovable_is_stuck", Change::None, true, true, Outcome::Stuck, A, nullptr},
    {"touched_but_unmovable_is_stuck", Change::Touched, true, true, Outcome::Stuck, A, nullptr},
    {"rewritten_keeping_its_size_and_time_and_unmovable_is_changed", Change::RewrittenKeepingTime, true, true,
     Outcome::Changed, B, nullptr},
    // A request refused unread was answered for what it is: its bytes never counted.
    {"refused_unread_and_untouched_is_moved", Change::None, false, false, Outcome::Moved, nullptr, A},
    {"refused_unread_and_touched_is_put_back", Change::Touched, false, false, Outcome::Changed, A, nullptr},
};

class MoveAside : public ::testing::TestWithParam<MoveCase> {
protected:
    std::string path(const std::string& name) const { return dir.file(name); }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool isFile(const std::string& name) const
    {
        struct stat status {};
        return ::lstat(path(name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    }
    static FileIdentity identityOf(const std::string& file)
    {
        struct stat status {};
        EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
        return FileIdentity::of(status);
    }
    // The content a table cell names.
    static std::string contentOf(const char* cell)
    {
        const std::string name = cell;
        if (name == "A") return kClaimA;
        if (name == "B") return kClaimB;
        return kClaimA + "\r\n";
    }

    // Makes the change; returns the identity the held request must have been read as: that of the
    // file read, or, where the file system did not give the inode number back, that of the new file
    // as though it had (what a reused number looks like to the daemon).
    FileIdentity change(Change kind, const FileIdentity& read) const
    {
        const std::string request = path("input.001");
        switch (kind) {
        case Change::None:
            break;
        case Change::Removed:
            EXPECT_EQ(::unlink(request.c_str()), 0);
            break;
        case Change::Touched: {
            const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
            EXPECT_EQ(::utimensat(AT_FDCWD, request.c_str(), now, 0), 0);
            break;
        }
        case Change::RewrittenKeepingTime:
            EXPECT_TRUE(officeedit::rewriteKeepingTime(request, kClaimB));
            break;
        case Change::RecreatedOnItsInode:
            if (!officeedit::recreateKeepingInodeAndTime(request, kClaimB)) return identityOf(request);
            break;
        case Change::ReplacedBySameBytes:
            std::ofstream(path("claim.tmp"), std::ios::binary) << kClaimA;
            EXPECT_EQ(::rename(path("claim.tmp").c_str(), request.c_str()), 0);
            break;
        case Change::Grown:
            std::ofstream(request, std::ios::binary | std::ios::app) << "\r\n";
            break;
        }
        return read;
    }

    testcerts::TempDir dir;
};

TEST_P(MoveAside, OnlyTheRequestHeldIsSetAside)
{
    const MoveCase& c = GetParam();
    std::ofstream(path("input.001"), std::ios::binary) << kClaimA;
    HeldRequest held;
    held.read = c.read;
    if (c.read) held.bytes = kClaimA;
    held.file = change(c.change, identityOf(path("input.001")));
    if (c.handledBlocked) {
        ASSERT_EQ(::mkdir(path("_nput.001").c_str(), 0777), 0);
        std::ofstream(path("_nput.001/keep")) << "an office's file";
    }

    const RequestMove move = moveRequestAside(path("input.001"), path("_nput.001"), held);

    EXPECT_EQ(static_cast<int>(move.outcome), static_cast<int>(c.outcome));
    if (c.atName == nullptr)
        EXPECT_FALSE(isFile("input.001"));
    else
        EXPECT_EQ(read("input.001"), contentOf(c.atName));
    if (c.atHandled == nullptr)
        EXPECT_FALSE(isFile("_nput.001"));
    else
        EXPECT_EQ(read("_nput.001"), contentOf(c.atHandled));
    if (c.outcome == Outcome::Stuck || c.outcome == Outcome::Changed) {
        EXPECT_EQ(nameHolds(path("input.001"), held), c.outcome == Outcome::Stuck) << "the guard's judgement agrees";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveAside, ::testing::ValuesIn(kMoveCases),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
