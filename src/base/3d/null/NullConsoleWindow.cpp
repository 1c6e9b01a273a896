/*
 * Prints the caption as a line; a null caption gives an empty one.
 */
#include "base/3d/null/NullConsoleWindow.h"

#include <cstdio>

void NullConsoleWindow::setCaption(const char* caption) {
    std::printf("%s\n", caption != nullptr ? caption : "");
    std::fflush(stdout);
}
