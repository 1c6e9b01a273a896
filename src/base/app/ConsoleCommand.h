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
    // "name true" or "name 1" sets the variable, "name false" or "name 0" clears it (case
    // aside); without an argument it is inverted when toggleWithoutArgument is set. Outputs
    // "name = true" or "name = false"; any other argument leaves the variable as it is and
    // outputs an error.
    ConsoleCommand(std::string name, std::string description, bool* variable,
                   bool toggleWithoutArgument);
    // "ambient r g b" sets the three floats; fewer arguments only report them. Outputs
    // "ambient = r g b"; when one of the three is no number, nothing changes and the output
    // is an error.
    explicit ConsoleCommand(f32* color);
    ConsoleCommand(std::string name, std::string description, ConsoleCommandCallback callback);

    const std::string& getName() const override { return name; }
    const std::string& getDescription() const override { return description; }
    std::string execute(const std::vector<std::string>& tokens) override;

    // The readings of a typed argument shared by the commands that set variables: a boolean
    // when the text is one of the words above, a number when the whole text is a finite
    // decimal number. Both leave value alone when they answer false.
    static bool readBoolean(const std::string& text, bool& value);
    static bool readNumber(const std::string& text, f32& value);
    // The output for an argument that could not be read: "Error: <name> takes <what>, not
    // '<text>'".
    static std::string argumentError(const std::string& name, const char* what,
                                     const std::string& text);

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
