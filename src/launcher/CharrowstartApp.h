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

    // Does all the work and answers the launcher's exit code: 1 when the processor or the
    // configuration fails (after an error message), else 0, also when no game was started.
    int InitInstance(const std::vector<std::string>& arguments);

private:
    ProcessorCheck processorCheck;
};
