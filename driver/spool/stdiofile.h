// driver/spool/stdiofile.h -- StdioFile: the one owner of a C stream of the spool (request files,
// temporary answers).
#pragma once

#include <cstdio>
#include <memory>

// Closes the stream when its owner goes. Where the result of fclose matters (an answer that must
// reach the disk), release() the stream and close it by hand.
struct StdioFileCloser {
    // NOLINTNEXTLINE(cert-err33-c): an owner that must know whether the data reached the disk closes by hand
    void operator()(FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<FILE, StdioFileCloser>;
