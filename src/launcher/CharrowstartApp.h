#pragma once

#include <string>
#include <vector>

// The launcher program: checks the processor, reads its configuration and starts the game
// with the configured command line followed by its own arguments.
class CharrowstartApp {
public:
    // Whether the processor can run the game (see ProcessorCheck.h).
    using ProcessorCheck = bool (*)();

    explicit CharrowstartApp(ProcessorCheck processorCheck);

    // Does all the work and answers the launcher's exit code: 0 when the game was started
    // (and, with "-uninstall", ended well), else 1 after an error message.
    int InitInstance(const std::vector<std::string>& arguments);

private:
    ProcessorCheck processorCheck;
};
