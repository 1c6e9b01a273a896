#include "support/ExternalTool.h"

#include <gtest/gtest.h>

// The compare of codes and proofs takes the same path whatever the bytes: valgrind, with the
// compared bytes marked undefined, finds no branch that depends on them. The probe is built
// without sanitizers, which valgrind cannot run beside.
TEST(SecureCompareTest, NoBranchDependsOnTheComparedBytes) {
    if (runCommand("command -v valgrind >/dev/null").exitCode != 0)
        GTEST_SKIP() << "valgrind is not installed";
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string data = TEST_DATA_DIR;
    const std::string source = data + "/../../src";
    const std::string probe = folder.file("probe");
    const CommandResult build =
        runCommand("g++ -O2 -std=c++20 -I" + source + " " + data +
                   "/crypto/ConstantTimeProbe.cpp " + source +
                   "/platform/crypto/SecureWipe.cpp -o " + probe + " 2>&1");
    ASSERT_EQ(build.exitCode, 0) << build.text();
    const CommandResult run =
        runCommand("valgrind -q --error-exitcode=3 --track-origins=yes " + probe + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.text();
}
