/*
 * Lays the values found in the settings over the text form of the built-in archive keys, then has
 * the whole set checked and made current in one step.
 */
#include "base/io/ArchiveKeySettings.h"

#include "base/core/Properties.h"
#include "base/io/ArchiveKeys.h"

#include <string>

namespace {

void readField(Properties& settings, const char* name, std::string& field) {
    const std::string path = std::string("game.archives#") + name;
    if (const char* const value = settings.getValue(path.c_str())) field = value;
}

} // namespace

bool loadArchiveKeys(Properties& settings) {
    // Starts from the defaults, not the current keys, so a second load inherits nothing from an
    // earlier one.
    ArchiveKeysText text = archiveKeysToText(defaultArchiveKeys());
    readField(settings, "keyString", text.keyString);
    readField(settings, "keyWords", text.keyWords);
    readField(settings, "stateKeyWords", text.stateKeyWords);
    readField(settings, "boxOrder", text.boxOrder);
    readField(settings, "permutation", text.permutation);
    readField(settings, "slotMembers", text.slotMembers);
    readField(settings, "walk", text.walk);
    return setArchiveKeysFromText(text);
}
