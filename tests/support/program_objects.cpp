// tests/support/program_objects.cpp -- the global test environment that destroys the program objects.
#include "support/program_objects.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace programobjects {

namespace {

// Registered before main() runs; gtest owns it and calls TearDown() after the last test of each
// repetition.
class ProgramObjects : public ::testing::Environment {
public:
    static ProgramObjects& instance()
    {
        // Handed to gtest, which owns it from then on.
        static ProgramObjects* const environment = static_cast<ProgramObjects*>(
            ::testing::AddGlobalTestEnvironment(new ProgramObjects));
        return *environment;
    }

    void keep(std::function<void()> release) { m_releases.push_back(std::move(release)); }

    // The releases are taken out first: an object's destructor may use another program object,
    // which then still exists, or make one, released at the next repetition's end.
    void TearDown() override
    {
        std::vector<std::function<void()>> releases;
        {
            std::lock_guard<std::mutex> lock(detail::mutex());
            releases.swap(m_releases);
        }
        for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
    }

private:
    std::vector<std::function<void()>> m_releases; // guarded by detail::mutex()
};

// The environment must be registered before the tests run, not at the first object's making.
const ProgramObjects& registered = ProgramObjects::instance();

} // namespace

namespace detail {

std::mutex& mutex()
{
    static std::mutex guard;
    return guard;
}

void atLastTest(std::function<void()> release)
{
    ProgramObjects::instance().keep(std::move(release));
}

} // namespace detail

} // namespace programobjects
