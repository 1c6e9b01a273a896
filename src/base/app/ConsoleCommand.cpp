/*
 * Runs a console command by its variant: it reports or sets a bool, reports or sets three floats,
 * or hands the typed words to a callback. Arguments start at token 1, and the two variable
 * variants ignore words beyond those they need. Both read their arguments completely before
 * writing to the variable, so a refused argument changes nothing. The variable pointers are
 * stored, not owned, and must stay valid for as long as the command can run.
 */
#include "base/app/ConsoleCommand.h"

#include "base/util/StringUtil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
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
    // Calling an empty std::function would throw std::bad_function_call; without a callback the
    // output just stays empty.
    if (callback) callback(tokens, output);
    return output;
}

bool ConsoleCommand::readBoolean(const std::string& text, bool& value) {
    std::string word = text;
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII text, hence the cast.
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool isTrue = word == "true" || word == "1";
    if (!isTrue && word != "false" && word != "0") return false;
    value = isTrue;
    return true;
}

bool ConsoleCommand::readNumber(const std::string& text, f32& value) {
    // An optional sign, then a digit or a point with a digit after it.
    const std::size_t start = text.starts_with('-') ? 1 : 0;
    // For "-.5" start is 1 and digit is 2, the '5'. The test below turns away "inf", "+5" and a
    // lone "." before the parser sees them.
    const std::size_t digit = start < text.size() && text[start] == '.' ? start + 1 : start;
    if (digit >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digit])))
        return false;
    f32 number = 0.0f;
    if (parseFloat(text.c_str(), number) != text.c_str() + text.size() || !std::isfinite(number))
        return false;
    value = number;
    return true;
}

std::string ConsoleCommand::argumentError(const std::string& name, const char* what,
                                          const std::string& text) {
    return "Error: " + name + " takes " + what + ", not '" + text + "'";
}

std::string ConsoleCommand::executeBoolean(const std::vector<std::string>& tokens) {
    // Starting from the current value makes a call without argument or toggling a plain report.
    bool value = *boolTarget;
    if (tokens.size() >= 2) {
        if (!readBoolean(tokens[1], value)) return argumentError(name, "true or false", tokens[1]);
    } else if (toggleWithoutArgument) {
        value = !value;
    }
    *boolTarget = value;
    return name + " = " + (value ? "true" : "false");
}

std::string ConsoleCommand::executeVector(const std::vector<std::string>& tokens) {
    if (tokens.size() >= 4) {
        // The numbers collect here first: in "ambient 1 0 x" the third one fails and the target
        // keeps all its old values.
        f32 color[3];
        for (std::size_t i = 0; i < 3; ++i) {
            if (!readNumber(tokens[i + 1], color[i]))
                return argumentError(name, "three numbers", tokens[i + 1]);
        }
        std::copy(color, color + 3, vectorTarget);
    }
    std::ostringstream output;
    output << name << " = " << vectorTarget[0] << ' ' << vectorTarget[1] << ' ' << vectorTarget[2];
    return output.str();
}
