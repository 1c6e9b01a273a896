#pragma once

#include "base/app/IConsoleCommand.h"
#include "base/util/Types.h"

#include <functional>

// Fills the output text (empty when called) from the typed tokens.
using ConsoleCommandCallback =
    std::function<void(const std::vector<std::string>& tokens, std::string& output)>;

// A console command bound to an engine variable (a bool, or three floats; not owned) or to
// a callback.
class ConsoleCommand : public IConsoleCommand {
public:
    // "name true" or "name 1" sets the variable (any other argument clears it, case aside);
    // without an argument it is inverted when toggleWithoutArgument is set. Outputs
    // "name = true" or "name = false".
    ConsoleCommand(std::string name, std::string description, bool* variable,
                   bool toggleWithoutArgument);
    // "ambient r g b" sets the three floats (text that is no number gives 0); fewer
    // arguments only report them. Outputs "ambient = r g b".
    explicit ConsoleCommand(f32* color);
    ConsoleCommand(std::string name, std::string description, ConsoleCommandCallback callback);

    const std::string& getName() const override { return name; }
    const std::string& getDescription() const override { return description; }
    std::string execute(const std::vector<std::string>& tokens) override;

private:
    enum class Variant { Boolean, Vector, Callback };

    std::string executeBoolean(const std::vector<std::string>& tokens);
    std::string executeVector(const std::vector<std::string>& tokens);

    std::string name;
    std::string description;
    Variant variant;
    bool* boolTarget = nullptr;
    f32* vectorTarget = nullptr;
    bool toggleWithoutArgument = false;
    ConsoleCommandCallback callback;
};
