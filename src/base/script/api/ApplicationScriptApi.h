#pragma once

class Application;
class Console;

// The game application's hook (ApplicationSettings::applicationHook), which main hands in:
// called with the application as it starts, its console then serves the script functions
// addConsoleCommand and removeConsoleCommand; called with null as it ends. The
// application's script functions themselves are registered with the rest of the script API.
void registerApplicationScriptFunctions(Application* application);
// The console those two functions work on; null (the default) refuses every addition.
void setApplicationScriptConsole(Console* console);
