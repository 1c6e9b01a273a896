#pragma once

class Application;
class Console;

// Called once by the game application's start with itself: its console then serves the
// script functions addConsoleCommand and removeConsoleCommand. The application's script
// functions themselves are registered with the rest of the script API.
void registerApplicationScriptFunctions(Application* application);
// The console those two functions work on; null (the default) refuses every addition.
void setApplicationScriptConsole(Console* console);
