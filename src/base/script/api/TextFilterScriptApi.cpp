// The chat text filter and the opener of the game's web pages.

#include "base/app/TextFilter.h"
#include "base/app/WebPageOpener.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

// The word lists are prepared at the first use of either filter function.
TextFilter& preparedFilter() {
    TextFilter& filter = TextFilter::getInstance();
    filter.load();
    return filter;
}

void searchText(void*, ScriptCallFrame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    frame->results[0].setBool(text != nullptr && preparedFilter().containsWord(text));
}

// The result is the filter's buffer, copied by the script host before the next call.
void filterText(void*, ScriptCallFrame* frame) {
    frame->results[0].setString(preparedFilter().filterText(stringArgument(frame->args[0])));
}

void openWebFile(void*, ScriptCallFrame* frame) {
    openWebPage(stringArgument(frame->args[0]), stringArgument(frame->args[1]));
}

constexpr u32 String = ScriptTypeString;

const Method functions[] = {
    {"searchText", searchText, {String}, {ScriptTypeBoolean}},
    {"filterText", filterText, {String}, {String}},
    {"openWebFile", openWebFile, {String, String}, {}},
};

} // namespace

ScriptApiArea getTextFilterScriptApi() {
    return {functions, {}, nullptr};
}
