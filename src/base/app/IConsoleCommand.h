#pragma once

#include <string>
#include <vector>

// A command of the in-game console, found by name and executed with the typed line split
// at blanks (its name first). The console owns its commands.
class IConsoleCommand {
public:
    virtual ~IConsoleCommand() = default;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getDescription() const = 0;
    virtual std::string execute(const std::vector<std::string>& tokens) = 0;
};
