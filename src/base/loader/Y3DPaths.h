#pragma once

// Whether a file that a scene load names may be read: a name that the file layer takes as
// absolute must lie inside the program's own folders, by its text and by its real
// location (findReadablePlace, OwnedFolders.h); a relative name must not climb above the
// folder it starts from, the program folder, whose loader in the game program checks its
// real place in turn. A refused name is logged with an "Error: " line.
bool isReadableScenePath(const char* path);

// Logs the "Error: " line of a refused name, in one piece.
void logRefusedScenePath(const char* path);
