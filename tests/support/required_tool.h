// tests/support/required_tool.h -- tests that need a program the machine may lack (keytool, xmlsec1):
// skipped where it is missing, except under CI, whose machines install every one of them
// (scripts/install-deps.sh) and where a test that did not run must not pass for one that did.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace requiredtool {

// Whether an executable file named tool lies in a directory of PATH. Looked up rather than run:
// starting keytool costs a JVM.
bool onPath(const std::string& tool);

// Whether the tests run under CI: the environment's CI is set, and neither "false" nor "0".
bool underCi();

} // namespace requiredtool

// Ends the running test unless tool is on PATH: skipped on a developer's machine, failed under CI.
// A statement of its own, in SetUp or a test body, where GTEST_SKIP could stand.
#define REQUIRE_TOOL(tool)                                                                              \
    switch (0)                                                                                          \
    case 0:                                                                                             \
    default:                                                                                            \
        if (requiredtool::onPath(tool)) {                                                               \
        } else if (requiredtool::underCi())                                                             \
            GTEST_FAIL() << (tool) << " is not installed; CI machines must have it (scripts/install-deps.sh)"; \
        else                                                                                            \
            GTEST_SKIP() << (tool) << " is not installed"
