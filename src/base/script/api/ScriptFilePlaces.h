#pragma once

#include <string>

// Where scripts may write and read files: they write and delete only inside the profile
// folder, and read only inside the program or the profile folder (the owned folders,
// through the one check of OwnedFolders.h). A path is checked by its text and by the place
// the system resolves it to (symbolic links, ".."), and the caller then works on the
// resolved place, so that what was checked is what is touched.

// The real place to write or delete at, or empty (logged) when it is not inside the
// profile folder or its folder does not exist. With followLink a folder to delete is taken
// where a link to it leads.
std::string writablePlace(const char* argument, bool followLink = false);

// The real place of an existing file to read, or empty (logged) when it is not inside the
// program or the profile folder; empty without a message when nothing is there.
std::string readablePlace(const char* argument);
