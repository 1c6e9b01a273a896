#pragma once

#include "base/3d/null/NullRenderWindow.h"

// The dedicated server's window: its caption goes to the console.
class NullConsoleWindow : public NullRenderWindow {
public:
    // Writes the caption and a line end to standard output and flushes it.
    void setCaption(const char* caption) override;
};
