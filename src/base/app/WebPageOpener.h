#pragma once

#include <string>

// Opens a page of the game's web site in the user's browser through the desktop's opener.
// The address goes to the opener as one argument, never through a shell.

struct WebPageOpenerSettings {
    // Begins with "http://" or "https://" and ends with '/'.
    std::string siteAddress = "http://www.harrowgame.example/";
    // Looked up in PATH; tests put a recorder here.
    std::string opener = "xdg-open";
    // Waits for the opener to end instead of reaping it in the background (tests).
    bool waitForOpener = false;
};

WebPageOpenerSettings& getWebPageOpenerSettings();

// Opens the site address + page (+ "?" + argument when the argument is not empty). A page
// holding ':' or a line break opens nothing; nothing is reported. Returns whether the
// opener was started (for tests).
bool openWebPage(const char* page, const char* argument);
