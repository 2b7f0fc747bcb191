// driver/main.cpp -- the claims driver daemon's entry point.
#include "driver/vivaz.h"

#include <malloc.h>

#include <cstdlib>
#include <memory>

namespace {

// glibc gives each thread that allocates under contention an arena of its own (up to eight per core)
// and keeps each arena's high-water mark: with one thread per office connection the daemon's memory
// then grows with the peak number of connections, not with the work in hand. A few arenas keep the
// contention low (claims spend their time in TLS and the insurer, not in malloc) and the memory
// bounded.
constexpr int kMallocArenas = 4;

// Blocks from this size up (a gSOAP context, its buffers) are mapped on their own and returned to the
// system when freed. Setting it fixes it: glibc would otherwise raise it after the first such block is
// freed, and every claim's contexts would then land in the arenas, fragmenting them so that the
// resident memory crept up for minutes under sustained load.
constexpr int kMallocMmapThreshold = 128 * 1024;

// The malloc settings above; MALLOC_ARENA_MAX and MALLOC_MMAP_THRESHOLD_ in the environment still win.
void tuneMalloc()
{
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
}

}  // namespace

int main(int argc, char** argv)
{
    tuneMalloc();
    auto app = std::make_unique<CVivaz>();
    const unsigned long result = app->execute(argc, const_cast<const char**>(argv));
    // Stops listeners, session threads, the logger and libcurl before the process ends.
    return CRelay::endProcess(std::move(app), result);
}
