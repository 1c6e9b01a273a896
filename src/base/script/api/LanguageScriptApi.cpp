// The game languages: the user's language and the names and codes of the 13 languages.

#include "base/app/Language.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <algorithm>

namespace {

// Indices below 0 give the first language, above the last the last.
u32 clampedLanguage(const ScriptValue& index) {
    // NumLanguages is made signed before the subtraction, because std::clamp needs one common type
    // and a negative index must compare as below 0. With 13 languages, -1 gives 0, 5 stays 5 and
    // 13 gives 12, so the name and code lookups stay within NumLanguages entries.
    return static_cast<u32>(std::clamp(intArgument(index), 0, static_cast<i32>(NumLanguages) - 1));
}

void getSystemLanguage(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<i32>(getSystemLanguageIndex()));
}

void getIsSystemLanguageForced(void*, ScriptCallFrame* frame) {
    // A constant answer: no setting is consulted.
    frame->results[0].setBool(false);
}

void getLanguageName(void*, ScriptCallFrame* frame) {
    frame->results[0].setString(languageNames[clampedLanguage(frame->args[0])]);
}

void getLanguageCode(void*, ScriptCallFrame* frame) {
    frame->results[0].setString(languageCodes[clampedLanguage(frame->args[0])]);
}

void getNumOfLanguages(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<i32>(NumLanguages));
}

constexpr u32 Int = ScriptTypeInteger;

const Method functions[] = {
    {"getSystemLanguage", getSystemLanguage, {}, {Int}},
    {"getIsSystemLanguageForced", getIsSystemLanguageForced, {}, {ScriptTypeBoolean}},
    {"getLanguageName", getLanguageName, {Int}, {ScriptTypeString}},
    {"getLanguageCode", getLanguageCode, {Int}, {ScriptTypeString}},
    {"getNumOfLanguages", getNumOfLanguages, {}, {Int}},
};

} // namespace

ScriptApiArea getLanguageScriptApi() {
    // The area has free functions alone: no class methods and no host callback.
    return {functions, {}, nullptr};
}
