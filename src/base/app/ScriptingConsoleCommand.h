#pragma once

#include "base/app/IConsoleCommand.h"
#include "base/util/Types.h"

// A console command that calls a script function by name through the engine's script
// host: the typed words after the name (at most 13) are its string arguments, and a string
// result is the command's output.
class ScriptingConsoleCommand : public IConsoleCommand {
public:
    // tableReference (a registry reference holder, or null) is taken over: the function is
    // looked up in that table, and the reference is released with the command.
    ScriptingConsoleCommand(const char* name, const char* description, const char* functionName,
                            i32* tableReference);
    ~ScriptingConsoleCommand() override;
    ScriptingConsoleCommand(const ScriptingConsoleCommand&) = delete;
    ScriptingConsoleCommand& operator=(const ScriptingConsoleCommand&) = delete;

    const std::string& getName() const override { return name; }
    const std::string& getDescription() const override { return description; }
    std::string execute(const std::vector<std::string>& tokens) override;

private:
    std::string name;
    std::string description;
    std::string functionName;
    i32* tableReference;
};
