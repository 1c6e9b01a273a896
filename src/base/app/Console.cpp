#include "base/app/Console.h"

#include "base/core/Log.h"
#include "base/util/StringUtil.h"

#include <vector>

Console::~Console() {
    removeAllCommands();
}

void Console::write(const char*) {}

void Console::addCommand(IConsoleCommand* command) {
    std::unique_ptr<IConsoleCommand> owned(command);
    const std::string& name = owned->getName();
    if (commands.count(name) != 0) {
        Log::getInstance()
            .writeText("Error: failed to add command ")
            .writeText(name.c_str())
            .writeText(". Another command with the same name already exists\n");
        return;
    }
    commands.emplace(name, std::move(owned));
}

void Console::removeCommand(const std::string& name) {
    commands.erase(name);
}

bool Console::hasCommand(const std::string& name) const {
    return commands.count(name) != 0;
}

void Console::removeAllCommands() {
    commands.clear();
}

std::string Console::execute(const std::string& line) {
    std::vector<std::string> tokens;
    tokenizeString(line, " ", tokens, true, true);
    std::erase(tokens, std::string());
    if (tokens.empty()) return {};
    const auto found = commands.find(tokens[0]);
    return found != commands.end() ? found->second->execute(tokens) : std::string();
}

void Console::toggle() {
    if (!open) {
        open = true;
        inputMode = false;
    } else if (!inputMode) {
        inputMode = true;
    } else {
        open = false;
        inputMode = false;
    }
}

void Console::keyEvent(int, unsigned short, bool) {}

void Console::draw(TextureFont*) {}

void Console::releaseRenderObjects() {}
