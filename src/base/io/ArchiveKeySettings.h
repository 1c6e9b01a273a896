#pragma once

class Properties;

// Reads the archive keys from the settings, each field an attribute of the element
// "game.archives" ("keyString", "keyWords", "stateKeyWords", "boxOrder", "permutation",
// "slotMembers", "walk"; formats as ArchiveKeysText describes). A missing field keeps the
// built-in value, so settings without the element leave the built-in key in force.
// Invalid settings are reported with an "Error: " line and change nothing.
bool loadArchiveKeys(Properties& settings);
