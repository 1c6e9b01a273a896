#pragma once

// Types a line into the console as a player would and returns what the console printed
// after echoing it, lines joined by "\n".

#include "base/app/Console.h"

#include <string>
#include <vector>

inline std::string runConsoleLine(Console& console, const std::string& line) {
    while (!console.open || !console.inputMode)
        console.toggle();
    const std::size_t before = console.getOutput().size();
    for (const char c : line)
        console.keyEvent(c, static_cast<u16>(c), true);
    console.keyEvent(Console::KeyReturn, 13, true);
    const std::vector<std::string> output = console.getOutput();
    std::string printed;
    for (std::size_t i = before + 1; i < output.size(); ++i)
        printed += (i > before + 1 ? "\n" : "") + output[i];
    return printed;
}
