#include "base/core/MessageBoxes.h"

#include "base/core/Log.h"
#include "base/core/QuestionDialog.h"
#include "base/core/StdOutLogSink.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

static std::atomic<bool> messageBoxesAllowed{false};

void setMessageBoxesAllowed(bool allowed) {
    messageBoxesAllowed = allowed;
}

bool areMessageBoxesAllowed() {
    return messageBoxesAllowed;
}

void logOnTerminal(const char* text) {
    if (!StdOutLogSink::isHeld()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    Log::getInstance().writeText(text);
}

// A message for the log and the terminal, its caption beside the text: the caption may be
// the profile folder's name, which alone on a line says nothing.
static void report(const char* caption, const char* text) {
    std::string message = std::string(caption) + ": " + text;
    if (message.back() != '\n') message += '\n';
    logOnTerminal(message.c_str());
}

// The question and its answer go to the log and the terminal. True for the first button.
static bool ask(const char* caption, const char* text, const char* first, const char* second) {
    report(caption, text);
    std::optional<bool> answer;
    if (messageBoxesAllowed) answer = QuestionDialog(caption, text, first, second).ask();
    const std::string said = "Answered \"" + std::string(answer.value_or(false) ? first : second) +
                             "\"" +
                             (answer ? "\n"
                                     : ": nobody can be asked without a display, or on a "
                                       "dedicated server\n");
    logOnTerminal(said.c_str());
    return answer.value_or(false);
}

void showErrorMessage(const char* caption, const char* text) {
    report(caption, text);
}

bool askYesNo(const char* caption, const char* text) {
    return ask(caption, text, "Yes", "No");
}

bool askRetryCancel(const char* caption, const char* text) {
    return ask(caption, text, "Retry", "Cancel");
}
