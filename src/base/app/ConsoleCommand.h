#pragma once

#include "base/app/IConsoleCommand.h"

#include <functional>

// Fills the output text from the typed tokens.
using ConsoleCommandCallback =
    std::function<void(const std::vector<std::string>& tokens, std::string& output)>;

// A console command bound to a boolean variable (not owned) or to a callback.
class ConsoleCommand : public IConsoleCommand {
public:
    // "name true" or "name 1" sets the variable (any other argument clears it); without an
    // argument it is inverted when toggleWithoutArgument is set. Outputs "name = value".
    ConsoleCommand(std::string name, std::string description, bool* variable,
                   bool toggleWithoutArgument);
    ConsoleCommand(std::string name, std::string description, ConsoleCommandCallback callback);

    const std::string& getName() const override { return name; }
    const std::string& getDescription() const override { return description; }
    std::string execute(const std::vector<std::string>& tokens) override;

private:
    std::string name;
    std::string description;
    bool* variable = nullptr;
    bool toggleWithoutArgument = false;
    ConsoleCommandCallback callback;
};
