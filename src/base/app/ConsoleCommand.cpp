#include "base/app/ConsoleCommand.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

ConsoleCommand::ConsoleCommand(std::string name, std::string description, bool* variable,
                               bool toggleWithoutArgument)
    : name(std::move(name)), description(std::move(description)), variant(Variant::Boolean),
      boolTarget(variable), toggleWithoutArgument(toggleWithoutArgument) {}

ConsoleCommand::ConsoleCommand(f32* color)
    : name("ambient"), description("Global ambient color (deprecated)"), variant(Variant::Vector),
      vectorTarget(color) {}

ConsoleCommand::ConsoleCommand(std::string name, std::string description,
                               ConsoleCommandCallback callback)
    : name(std::move(name)), description(std::move(description)), variant(Variant::Callback),
      callback(std::move(callback)) {}

std::string ConsoleCommand::execute(const std::vector<std::string>& tokens) {
    switch (variant) {
    case Variant::Boolean:
        return executeBoolean(tokens);
    case Variant::Vector:
        return executeVector(tokens);
    case Variant::Callback:
        break;
    }
    std::string output;
    if (callback) callback(tokens, output);
    return output;
}

std::string ConsoleCommand::executeBoolean(const std::vector<std::string>& tokens) {
    bool value = *boolTarget;
    if (tokens.size() >= 2) {
        std::string argument = tokens[1];
        for (char& c : argument)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        value = argument == "true" || argument == "1";
    } else if (toggleWithoutArgument) {
        value = !value;
    }
    *boolTarget = value;
    return name + " = " + (value ? "true" : "false");
}

std::string ConsoleCommand::executeVector(const std::vector<std::string>& tokens) {
    if (tokens.size() >= 4) {
        for (std::size_t i = 0; i < 3; ++i)
            vectorTarget[i] = std::strtof(tokens[i + 1].c_str(), nullptr);
    }
    std::ostringstream output;
    output << name << " = " << vectorTarget[0] << ' ' << vectorTarget[1] << ' ' << vectorTarget[2];
    return output.str();
}
