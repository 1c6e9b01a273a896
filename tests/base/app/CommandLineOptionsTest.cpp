/*
 * Looks up options in one fixed argument array: names match exactly, a value is the argument after
 * its name, and the numeric mask falls back to a default given by the caller.
 */
#include "base/app/CommandLineOptions.h"

#include <gtest/gtest.h>

namespace {
// The order matters: -server is an option at index 1 and the value of -name at index 5, and -name
// comes again as the last argument with nothing after it.
const char* const argv[] = {
    "harrowgame",          "-server", "-profile", "/tmp/P", "-name", "-server",
    "-threadAffinityMask", "12",      "-name"};
constexpr int argc = sizeof(argv) / sizeof(argv[0]);
} // namespace

TEST(CommandLineOptionsTest, OptionsAreFoundByExactName) {
    EXPECT_TRUE(hasOption(argc, argv, "-server"));
    EXPECT_TRUE(hasOption(argc, argv, "harrowgame")); // argv[0] counts too
    EXPECT_FALSE(hasOption(argc, argv, "-Server"));
    EXPECT_FALSE(hasOption(argc, argv, "-serv"));
    EXPECT_FALSE(hasOption(0, nullptr, "-server"));
}

TEST(CommandLineOptionsTest, ValueIsTheArgumentAfterTheFirstOccurrence) {
    EXPECT_STREQ("/tmp/P", getOptionValue(argc, argv, "-profile"));
    EXPECT_STREQ("-server", getOptionValue(argc, argv, "-name"));
    EXPECT_STREQ("-profile", getOptionValue(argc, argv, "-server")); // the first one counts
    EXPECT_EQ(nullptr, getOptionValue(argc, argv, "-restart"));
    const char* const last[] = {"harrowgame", "-profile"};
    EXPECT_EQ(nullptr, getOptionValue(2, last, "-profile")); // no value after the last one
}

TEST(CommandLineOptionsTest, ThreadAffinityMaskIsDecimalOrTheDefault) {
    EXPECT_EQ(12u, getThreadAffinityMaskOption(argc, argv, 0xFFFFFFFFu));
    // A count of 3 ends the array before index 6, where the mask option stands, so the default
    // comes back.
    EXPECT_EQ(0xFFFFFFFFu, getThreadAffinityMaskOption(3, argv, 0xFFFFFFFFu));
    const char* const junk[] = {"harrowgame", "-threadAffinityMask", "x3"};
    EXPECT_EQ(0u, getThreadAffinityMaskOption(3, junk, 7u)); // atoi of no number
}
