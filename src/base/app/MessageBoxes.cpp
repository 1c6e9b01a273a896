/*
 * Reports messages and asks yes-or-no style questions on the terminal. Both kinds pass through
 * report and logOnTerminal, so a question is logged even when nobody can answer it; ask then reads
 * the reply.
 */
#include "base/app/MessageBoxes.h"

#include "base/core/Log.h"
#include "base/core/StdOutLogSink.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

static std::atomic<bool> messageBoxesAllowed{false};

void setMessageBoxesAllowed(bool allowed) {
    messageBoxesAllowed = allowed;
}

bool areMessageBoxesAllowed() {
    return messageBoxesAllowed;
}

void logOnTerminal(const char* text) {
    // While the sink is held, the text goes to the log alone and not to standard error as well.
    if (!StdOutLogSink::isHeld()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
    Log::getInstance().writeText(text);
}

static void report(const char* caption, const char* text) {
    logOnTerminal((std::string(caption) + "\n" + text + "\n").c_str());
}

// Reads one answer line from the terminal; true when it starts with the given letter.
static bool ask(const char* caption, const char* text, const char* choices, char yes) {
    report(caption, text);
    if (!messageBoxesAllowed || !isatty(STDIN_FILENO)) return false;
    std::fprintf(stderr, "%s ", choices);
    std::fflush(stderr);
    char line[64];
    // End of input or a read error counts as no.
    if (!std::fgets(line, sizeof(line), stdin)) return false;
    // yes must be lower case. The cast is needed because tolower is undefined for negative char
    // values.
    return std::tolower(static_cast<unsigned char>(line[0])) == yes;
}

void showErrorMessage(const char* caption, const char* text) {
    report(caption, text);
}

bool askYesNo(const char* caption, const char* text) {
    return ask(caption, text, "[y/n]", 'y');
}

bool askRetryCancel(const char* caption, const char* text) {
    return ask(caption, text, "[r]etry/[c]ancel", 'r');
}
