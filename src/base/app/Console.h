#pragma once

#include "base/app/IConsoleCommand.h"
#include "base/core/ILogSink.h"

#include <map>
#include <memory>
#include <string>

class TextureFont;

// The in-game console: a log sink with a registry of commands. Its screen (output lines,
// input line, drawing) is not built yet; it takes the log's text and executes lines.
class Console : public ILogSink {
public:
    Console() = default;
    ~Console() override;

    void write(const char* text) override;

    // Takes the command; a name already taken is refused with an "Error: " line and the
    // new command is deleted.
    void addCommand(IConsoleCommand* command);
    void removeCommand(const std::string& name);
    bool hasCommand(const std::string& name) const;
    void removeAllCommands();
    // Runs one typed line; the result text of the command, or empty for an unknown one.
    std::string execute(const std::string& line);

    // Closed -> open with output only -> open with the input line -> closed.
    void toggle();
    void keyEvent(int key, unsigned short unicode, bool isDown);
    void draw(TextureFont* font);
    void releaseRenderObjects();

    bool open = false;
    bool inputMode = true;

private:
    std::map<std::string, std::unique_ptr<IConsoleCommand>> commands;
};
