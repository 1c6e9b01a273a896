#include "base/app/ConsoleCommand.h"

#include <cctype>

ConsoleCommand::ConsoleCommand(std::string name, std::string description, bool* variable,
                               bool toggleWithoutArgument)
    : name(std::move(name)), description(std::move(description)), variable(variable),
      toggleWithoutArgument(toggleWithoutArgument) {}

ConsoleCommand::ConsoleCommand(std::string name, std::string description,
                               ConsoleCommandCallback callback)
    : name(std::move(name)), description(std::move(description)), callback(std::move(callback)) {}

std::string ConsoleCommand::execute(const std::vector<std::string>& tokens) {
    std::string output;
    if (callback) {
        callback(tokens, output);
        return output;
    }
    bool value = *variable;
    if (tokens.size() >= 2) {
        std::string argument = tokens[1];
        for (char& c : argument)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        value = argument == "true" || argument == "1";
    } else if (toggleWithoutArgument) {
        value = !value;
    }
    *variable = value;
    return name + " = " + (value ? "true" : "false");
}
