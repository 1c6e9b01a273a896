#pragma once

#include "base/app/IConsoleCommand.h"
#include "base/core/ILogSink.h"
#include "base/render/ScreenQuad.h"
#include "base/util/Types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IRenderDevice;
class TextureFont;

// The in-game command line for developers. It shows the log's lines over the top of the
// screen, executes typed lines as commands of its registry (which owns the commands), keeps
// a history, completes command names with Tab, scrolls, and fades in and out.
//
// Keys, execution and drawing belong to the main thread. As a log sink it also receives
// text from any thread: the output lines and the pending line are guarded by their own
// lock, which is never held while calling out (the log delivers under its lock, so taking
// the log's lock under ours could deadlock).
class Console : public ILogSink {
public:
    // SDL 1.2 key codes the console handles.
    enum Key : i32 {
        KeyBackspace = 8,
        KeyTab = 9,
        KeyReturn = 13,
        KeyUp = 273,
        KeyDown = 274,
        KeyPageUp = 280,
        KeyPageDown = 281,
    };

    Console();
    ~Console() override;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A line enters the output only when its line end arrives.
    void write(const char* text) override;
    // Appends text to the pending line; every "\n" in it ends a line first.
    void writeText(const std::string& text);

    // Takes the command; a name already taken is refused with an "Error: " line and the
    // new command is deleted.
    void addCommand(IConsoleCommand* command);
    void removeCommand(const std::string& name);
    bool hasCommand(const std::string& name) const;
    void removeAllCommands();

    // Closed -> open with output only -> open with the input line -> closing.
    void toggle();
    // Key presses while open: history, editing, completion, execution and scrolling.
    void keyEvent(i32 key, u16 character, bool down);
    // Echoes the input line, runs the command its first word names (then "clear" and "cls"
    // empty the output, "help" and "man" print descriptions), reports an unknown name, and
    // empties the line.
    void execute();
    // Once per frame: fades, queues the text in font and draws the background through the
    // engine's render device.
    void draw(TextureFont* font);
    // Deletes the device objects; the next draw makes them again.
    void releaseRenderObjects();

    std::vector<std::string> getOutput() const;
    const std::vector<std::string>& getHistory() const { return history; }
    const std::string& getInput() const { return input; }
    i32 getScroll() const { return scroll; }
    f32 getFade() const { return fade; }
    bool isFading() const { return fading; }

    bool open = false;
    bool inputMode = true;

private:
    void appendLine(std::string line);
    // writeText, and with endLine the pending line then enters the output.
    void appendText(const std::string& text, bool endLine);
    void historyBack();
    void historyForward();
    void deleteLastChar();
    void completeCommand();
    void pageUp();
    void typeCharacter(u16 character);
    bool runCommand(const std::vector<std::string>& tokens);
    void printHelp(const std::vector<std::string>& tokens);
    void updateFade(f32 frameTime);
    std::string buildText(f32 frameTime);
    void drawBackground(IRenderDevice& device);

    std::map<std::string, std::unique_ptr<IConsoleCommand>> commands; // byte order
    // A command removed while it runs (a script command can remove itself) is deleted once
    // it has returned.
    IConsoleCommand* runningCommand = nullptr;
    std::vector<std::unique_ptr<IConsoleCommand>> retiredCommands;
    std::vector<std::string> history;
    i32 historyPos = 0;
    std::string savedInput;
    std::string input;
    std::string prompt = "# ";
    i32 scroll = 0;
    i32 visibleLines = 23;
    bool fading = false;
    f32 fade = 0.0f;
    f32 fadeDuration = 750.0f;
    f32 cursorBlink = 0.0f;
    f32 millisecondsPerSecond = 1000.0f;
    f32 backgroundAlpha = 0.4f;
    std::string completionPrefix;
    i32 completionIndex = -1;

    mutable std::mutex textLock; // guards output and pendingLine
    std::vector<std::string> output;
    std::string pendingLine;

    ScreenQuad background; // made at the first draw
};
