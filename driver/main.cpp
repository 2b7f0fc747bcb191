// driver/main.cpp -- the claims driver daemon's entry point.
#include "driver/vivaz.h"

#include <memory>

int main(int argc, char** argv)
{
    auto app = std::make_unique<CVivaz>();
    const unsigned long result = app->execute(argc, const_cast<const char**>(argv));
    // Stops listeners, session threads, the logger and libcurl before the process ends.
    return CRelay::endProcess(std::move(app), result);
}
