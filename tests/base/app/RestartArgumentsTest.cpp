/*
 * Checks the argument list with which the program starts itself again, built from its own
 * arguments and a text supplied by the scripts. The list is compared word by word and then read
 * back through the option functions, so a text that could pass for an option would show up there.
 */
#include "base/app/CommandLineOptions.h"
#include "base/app/EngineManager.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The program's own arguments come back whole, "-restart" follows, and the scripts' text
// is one more argument that the option reader cannot take for an option.
TEST(RestartArgumentsTest, ScriptTextStaysOneArgument) {
    // The folder with a space and the empty last value must both survive as words of their own.
    const std::vector<const char*> argv = {"/opt/game", "-profile", "/home/u/My Games/farm",
                                           "-name", ""};
    const std::vector<std::string> own = {"-profile", "/home/u/My Games/farm", "-name", "",
                                          "-restart"};
    // A text is refused when the whole of it is one of the options listed last. "x -uninstall
    // -profile /" passes because it stays one word, which equals no option.
    const struct {
        const char* text;
        std::vector<std::string> added;
        bool refused;
    } cases[] = {
        {"", {}, false},
        {"-fromSample", {"-fromSample"}, false},
        {"-a b /c", {"-a b /c"}, false},
        {"x -uninstall -profile /", {"x -uninstall -profile /"}, false},
        {"x\" -uninstall \"y", {"x\" -uninstall \"y"}, false},
        {"\t-server", {"\t-server"}, false},
        {"-uninstall", {}, true},
        {"-server", {}, true},
        {"-profile", {}, true},
        {"-restart", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingLogSink log;
        std::vector<std::string> expected = own;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        const std::vector<std::string> words =
            buildRestartArguments(static_cast<int>(argv.size()), argv.data(), c.text);
        EXPECT_EQ(words, expected);
        // rfind from position 0 matches just at the start, so this asks whether the log begins
        // with an error.
        EXPECT_EQ(log.joined().rfind("Error: ", 0) == 0, c.refused) << log.joined();

        // The built list lacks the program path, so one is put in front. The pointers refer to the
        // strings in words, which must stay unchanged while they are used.
        std::vector<const char*> restarted = {"/opt/game"};
        for (const std::string& word : words)
            restarted.push_back(word.c_str());
        const int count = static_cast<int>(restarted.size());
        EXPECT_FALSE(hasOption(count, restarted.data(), "-uninstall"));
        EXPECT_FALSE(hasOption(count, restarted.data(), "-server"));
        EXPECT_STREQ(getOptionValue(count, restarted.data(), "-profile"), "/home/u/My Games/farm");
    }
}

} // namespace
