/*
 * Sets up the default comment and string kinds and appends further ones in the order they are
 * added.
 */
#include "base/render/PreprocessorSettings.h"

#include "base/core/Log.h"

PreprocessorSettings::PreprocessorSettings() {
    addCommentSpec("/*", "*/", "ccc", 0, 0);
    addCommentSpec("\\\n", "", "ccc", 0, 0); // line continuation
    addCommentSpec("\"", "\"", "sss", 0, 0);
    addCommentSpec("'", "'", "sss", '\\', '\n');
    addCommentSpec("//", "\n", "ccc", 0, 0);
}

void PreprocessorSettings::addCommentSpec(const std::string& start, const std::string& end,
                                          const char* flags, u8 quoteChar, u8 warningChar) {
    CommentSpec comment{start, end, quoteChar, warningChar, {}};
    bool atEnd = false;
    for (u32 context = 0; context < 3; ++context) {
        // Once the letters run out, atEnd stays set so nothing is read past the terminator. With
        // "cc" the third context logs an error, and the kind is still appended.
        atEnd = atEnd || flags == nullptr || flags[context] == 0;
        if (atEnd || !commentFlagsFromLetter(flags[context], comment.flags[context]))
            Log::getInstance().writeText("error: invalid comment/string specification\n");
    }
    commentSpecs.push_back(std::move(comment));
}
