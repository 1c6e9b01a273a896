/*
 * Keeps a scrolling text log, an input line and a table of commands, and draws the log and input
 * as an overlay. Log text and command results collect in output, which textLock guards because
 * other threads may log; the input, history and command state has no lock. Key events edit the
 * input line, and Return sends it through execute to runCommand, whose result is appended to
 * output. toggle changes the state and starts a fade, which draw then advances with the frame
 * time.
 */
#include "base/app/Console.h"

#include "base/3d/IRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/render/TextureFont.h"
#include "base/util/FrameTimer.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr f32 TextX = 0.025f;
constexpr f32 TextY = 0.955f;
constexpr f32 TextSize = 0.02f;

} // namespace

Console::Console() = default;

Console::~Console() {
    removeAllCommands();
}

// Text after the last line break waits in pendingLine: "ab" and then "c\n" give the one line
// "abc".
void Console::write(const char* text) {
    const std::lock_guard guard(textLock);
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            output.push_back(std::move(pendingLine));
            pendingLine.clear();
        } else {
            pendingLine += *c;
        }
    }
}

void Console::writeText(const std::string& text) {
    appendText(text, false);
}

void Console::appendText(const std::string& text, bool endLine) {
    std::vector<std::string> pieces;
    tokenizeString(text, "\n", pieces, false, false);
    // One critical section, so that a log line from another thread cannot land inside.
    const std::lock_guard guard(textLock);
    // A break lies before each piece but the first: with "a\nb", "a" is closed and "b" stays
    // pending until endLine or later text closes it.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            output.push_back(std::move(pendingLine));
            pendingLine.clear();
        }
        pendingLine += pieces[i];
    }
    if (endLine) {
        output.push_back(std::move(pendingLine));
        pendingLine.clear();
    }
}

void Console::appendLine(std::string line) {
    const std::lock_guard guard(textLock);
    output.push_back(std::move(line));
}

std::vector<std::string> Console::getOutput() const {
    const std::lock_guard guard(textLock);
    return output;
}

void Console::addCommand(IConsoleCommand* command) {
    // Owned at once, so a command refused for its name is deleted on return.
    std::unique_ptr<IConsoleCommand> owned(command);
    if (!owned) return;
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
    const auto found = commands.find(name);
    if (found == commands.end()) return;
    // A command that removes itself is still executing, so it is parked here and deleted by
    // runCommand once execute has returned.
    if (found->second.get() == runningCommand) retiredCommands.push_back(std::move(found->second));
    commands.erase(found);
}

bool Console::hasCommand(const std::string& name) const {
    return commands.count(name) != 0;
}

void Console::removeAllCommands() {
    while (!commands.empty()) {
        const std::string name = commands.begin()->first;
        removeCommand(name);
    }
}

// Goes round three states: closed, open for viewing, open with the input line, closed again. Only
// opening and closing fade.
void Console::toggle() {
    if (!open) {
        open = true;
        inputMode = false;
        fade = 0.0f;
        fading = true;
    } else if (!inputMode) {
        inputMode = true;
    } else {
        open = false;
        inputMode = false;
        fade = 1.0f;
        fading = true;
    }
}

void Console::keyEvent(i32 key, u16 character, bool down) {
    if (!open || !down) return;
    switch (key) {
    case KeyUp:
        historyBack();
        break;
    case KeyDown:
        historyForward();
        break;
    case KeyBackspace:
        deleteLastChar();
        break;
    case KeyTab:
        completeCommand();
        break;
    case KeyReturn:
        execute();
        break;
    case KeyPageUp:
        pageUp();
        break;
    case KeyPageDown:
        if (scroll > 0) --scroll;
        break;
    default:
        typeCharacter(character);
        break;
    }
}

void Console::historyBack() {
    // historyPos counts back from the newest entry, and 0 is the line being typed, saved here for
    // the way back down. With entries "a" and "b", position 1 is "b" and 2 is "a"; further steps
    // stay there.
    if (historyPos == 0) savedInput = input;
    if (historyPos < static_cast<i32>(history.size())) {
        ++historyPos;
        input = history[history.size() - static_cast<std::size_t>(historyPos)];
    }
    scroll = 0;
    completionIndex = -1;
}

void Console::historyForward() {
    if (historyPos > 0) {
        --historyPos;
        input = historyPos == 0 ? savedInput
                                : history[history.size() - static_cast<std::size_t>(historyPos)];
    }
    completionIndex = -1;
    scroll = 0;
}

void Console::deleteLastChar() {
    if (!input.empty()) input.pop_back();
    scroll = 0;
    completionIndex = -1;
}

void Console::pageUp() {
    i64 lines;
    {
        const std::lock_guard guard(textLock);
        lines = static_cast<i64>(output.size());
    }
    // scroll counts lines up from the newest; with 50 lines and 20 visible it stops at 30.
    if (scroll < lines - visibleLines) ++scroll;
}

void Console::typeCharacter(u16 character) {
    const char c = static_cast<char>(character & 0x7F);
    completionIndex = -1;
    scroll = 0;
    // A key without a printable character adds nothing, but has already ended completion and
    // scrolled back to the end.
    if (c >= 0x20 && c <= 0x7E) input += c;
}

void Console::completeCommand() {
    // A repeated Tab searches with the typed prefix again, not with the name filled in last. With
    // two names starting with "list", the first Tab fills in one, the second the other, and the
    // third returns to the first without the trailing blank.
    if (completionIndex >= 0) input = completionPrefix;
    std::vector<const std::string*> candidates;
    for (const auto& [name, command] : commands) {
        if (name.compare(0, input.size(), input) == 0) candidates.push_back(&name);
    }
    if (candidates.empty()) return;
    const i32 next = completionIndex + 1;
    completionPrefix = input;
    if (next < static_cast<i32>(candidates.size())) {
        completionIndex = next;
        input = *candidates[static_cast<std::size_t>(next)] + " ";
    } else {
        completionIndex = 0;
        input = *candidates.front();
    }
}

void Console::execute() {
    appendLine(prompt + input);
    // An empty line only echoes the prompt and stays out of the history.
    if (!input.empty()) {
        history.push_back(input);
        std::vector<std::string> tokens;
        tokenizeString(trimString(input), " ", tokens, true, true);
        // A line of blanks has no name to look up.
        const bool handled = !tokens.empty() && runCommand(tokens);
        if (!handled) appendLine(input + ": command not found");
        input.clear();
    }
    completionIndex = -1;
    scroll = 0;
    historyPos = 0;
}

bool Console::runCommand(const std::vector<std::string>& tokens) {
    bool handled = false;
    const auto found = commands.find(tokens[0]);
    if (found != commands.end() && found->second) {
        // Marks the command for removeCommand while it runs. textLock is not held, so the command
        // may write to the console itself.
        runningCommand = found->second.get();
        const std::string result = runningCommand->execute(tokens);
        runningCommand = nullptr;
        // found may be stale from here on, as the command could have removed itself.
        retiredCommands.clear();
        appendText(result, true);
        handled = true;
    }
    // Tried after a command of the same name, so a registered "clear" runs and then clears.
    if (tokens[0] == "clear" || tokens[0] == "cls") {
        const std::lock_guard guard(textLock);
        output.clear();
        handled = true;
    }
    if (tokens[0] == "man" || tokens[0] == "help") {
        printHelp(tokens);
        handled = true;
    }
    return handled;
}

void Console::printHelp(const std::vector<std::string>& tokens) {
    if (tokens.size() > 1) {
        const auto found = commands.find(tokens[1]);
        appendText(found != commands.end() ? found->second->getDescription()
                                           : "Command " + tokens[1] + " not found.",
                   true);
    } else {
        std::string text;
        for (const auto& [name, command] : commands)
            text += name + "\n" + command->getDescription() + "\n\n";
        appendText(text, true);
    }
}

void Console::draw(TextureFont* font) {
    IRenderDevice* device = EngineManager::getInstance().renderDevice;
    if (device != nullptr) background.create(*device);
    const f32 frameTime = FrameTimer::getInstance().getFrameTime();
    // Comes before the test below, so the frame that ends a fade-out draws nothing.
    updateFade(frameTime);
    if (!open && !fading) return;
    const std::string text = buildText(frameTime);
    if (device != nullptr) drawBackground(*device);
    if (font == nullptr) return;
    font->bold = false;
    font->setTextColor(1.0f, 1.0f, 1.0f, fade);
    font->renderText(text.c_str(), TextX, TextY, TextSize, false);
    // Restores opaque white, so the fade does not carry over to the font's next user.
    font->setTextColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void Console::releaseRenderObjects() {
    background.release();
}

void Console::updateFade(f32 frameTime) {
    if (!fading) return;
    // With a fadeDuration of 500, a 50 ms frame moves fade by 0.1, up when open and down when
    // closed.
    fade += frameTime / fadeDuration * (open ? 1.0f : -1.0f);
    if (fade > 1.0f) {
        fade = 1.0f;
        fading = false;
    } else if (fade < 0.0f) {
        fade = 0.0f;
        fading = false;
    }
}

std::string Console::buildText(f32 frameTime) {
    std::string text;
    {
        const std::lock_guard guard(textLock);
        const i64 lines = static_cast<i64>(output.size());
        const i64 first = std::max<i64>(lines - scroll - visibleLines, 0);
        // While scrolled, the prompt is hidden and one more log line takes its row. With 100
        // lines, 20 visible and scroll 5, first is 75 and 21 lines show in input mode, 20
        // otherwise.
        const i64 count = visibleLines - (inputMode ? 0 : 1) + (scroll != 0 || !inputMode ? 1 : 0);
        for (i64 i = 0; i < count && first + i < lines; ++i) {
            text += output[static_cast<std::size_t>(first + i)];
            text += '\n';
        }
    }
    if (scroll == 0 && inputMode) {
        text += prompt + input;
        // The cursor shows in the second half of every second.
        cursorBlink += std::min(frameTime / millisecondsPerSecond, 1.0f);
        if (cursorBlink > 0.5f) text += '_';
        if (cursorBlink > 1.0f) cursorBlink = 0.0f;
    }
    return text;
}

void Console::drawBackground(IRenderDevice& device) {
    const f32 rows = static_cast<f32>(visibleLines + (inputMode ? 1 : 0));
    // Twenty rows give 20 * 0.022 + 0.03 = 0.47, and the input row adds 0.022. Starting at 1.0 -
    // height keeps the far edge at 1.0 for any number of rows.
    const f32 height = rows * 0.02f * 1.1f + 0.03f;
    const f32 color[4] = {0.3f, 0.3f, 0.3f, backgroundAlpha * fade};
    background.draw(device, 0.0f, 1.0f - height, 1.0f, height, color);
}
