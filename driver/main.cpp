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
// bounded. MALLOC_ARENA_MAX in the environment still wins.
constexpr int kMallocArenas = 4;

// Every connection's and every submission's gSOAP context is one block of 160 KB, above glibc's
// initial mapping threshold (128 KB): each is mapped on its own and goes back to the system when
// freed. glibc raises the threshold past such a block after the first is freed, and from then on the
// contexts of the connections in hand (and of those in their release pause) fill the arenas, which
// keep their high-water mark and the holes between them: about twice the live memory at 64
// connections. Fixing the threshold where it starts keeps the contexts mapped. MALLOC_MMAP_THRESHOLD_
// in the environment still wins.
constexpr int kMallocMapThreshold = 128 * 1024;

} // namespace

int main(int argc, char** argv)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kMallocArenas);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread exists yet
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
    auto app = std::make_unique<CVivaz>();
    const unsigned long result = app->execute(argc, const_cast<const char**>(argv));
    // Stops listeners, session threads, the logger and libcurl before the process ends.
    return CRelay::endProcess(std::move(app), result);
}
