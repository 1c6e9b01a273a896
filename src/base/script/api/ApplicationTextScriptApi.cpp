// The application's script functions that draw text with the engine's texture font, and
// the RenderText table of its alignments.

#include "base/app/EngineManager.h"
#include "base/render/TextureFont.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptConstantTables.h"

namespace {

// Passes script calls for drawing and measuring text on to the engine's default font, which is
// looked up anew in each call. Colour, boldness, alignment and wrap width are set on that one font
// object, so scripts set them before renderText and set them back afterwards if later text should
// not share them. Without a font the setters and renderText do nothing, and the queries answer 0
// or false. The area also carries a hook that registers the alignment constants.
TextureFont* font() {
    return EngineManager::getInstance().getDefaultFont();
}

// Used for measuring, where a missing text counts as empty. renderText differs: it draws the word
// "nil" instead, so the mistake shows on screen.
const char* textArgument(const ScriptValue& value) {
    const char* const text = stringArgument(value);
    return text != nullptr ? text : "";
}

void renderText(void*, ScriptCallFrame* frame) {
    const char* const text = stringArgument(frame->args[3]);
    if (font() != nullptr)
        font()->renderText(text != nullptr ? text : "nil", floatArgument(frame->args[0]),
                           floatArgument(frame->args[1]), floatArgument(frame->args[2]), false);
}

void setTextColor(void*, ScriptCallFrame* frame) {
    // The four components are passed on in the script's order and are not clamped here.
    if (font() != nullptr)
        font()->setTextColor(floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                             floatArgument(frame->args[2]), floatArgument(frame->args[3]));
}

void setTextBold(void*, ScriptCallFrame* frame) {
    // Written straight into the font, so it holds until the next call changes it.
    if (font() != nullptr) font()->bold = boolArgument(frame->args[0]);
}

// Alignments other than the three are kept: the font draws them as left-aligned.
void setTextAlignment(void*, ScriptCallFrame* frame) {
    if (font() != nullptr) font()->alignment = static_cast<u32>(intArgument(frame->args[0]));
}

void setTextWrapWidth(void*, ScriptCallFrame* frame) {
    // The number is stored as given; a missing argument is not told apart from one that was
    // passed.
    if (font() != nullptr) font()->wrapWidth = floatArgument(frame->args[0]);
}

void getTextWidth(void*, ScriptCallFrame* frame) {
    // Scripts give the number first and the text second, while the font takes them the other way
    // round.
    const f32 width = font() != nullptr ? font()->getTextWidth(textArgument(frame->args[1]),
                                                               floatArgument(frame->args[0]))
                                        : 0.0f;
    frame->results[0].setFloat(width);
}

void getTextHeight(void*, ScriptCallFrame* frame) {
    // Starts at 0 because the font fills it in only when there is one; the script then gets 0 for
    // both the height and the lines.
    u32 lines = 0;
    const f32 height = font() != nullptr
                           ? font()->getTextHeight(textArgument(frame->args[1]),
                                                   floatArgument(frame->args[0]), lines)
                           : 0.0f;
    frame->results[0].setFloat(height);
    frame->results[1].setInt(static_cast<i32>(lines));
}

void getCanRenderUnicode(void*, ScriptCallFrame* frame) {
    const i32 codePoint = intArgument(frame->args[0]);
    // Negative numbers are refused before the cast, which would turn -1 into 4294967295 and ask
    // the font for that glyph.
    frame->results[0].setBool(font() != nullptr && codePoint >= 0 &&
                              font()->hasGlyph(static_cast<u32>(codePoint)));
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 Str = ScriptTypeString;

const Method functions[] = {
    Method("renderText", renderText, {Float, Float, Float, Str}),
    Method("setTextColor", setTextColor, {Float, Float, Float, Float}),
    Method("setTextBold", setTextBold, {Bool}),
    Method("setTextAlignment", setTextAlignment, {Int}),
    Method("setTextWrapWidth", setTextWrapWidth, {Float}),
    Method("getTextWidth", getTextWidth, {Float, Str}, {Float}),
    Method("getTextHeight", getTextHeight, {Float, Str}, {Float, Int}),
    Method("getCanRenderUnicode", getCanRenderUnicode, {Int}, {Bool}),
};

// The values are the font's own constants, so a script can hand them to setTextAlignment, which
// stores them unchanged.
const ScriptConstant alignments[] = {
    {"ALIGN_LEFT", TextAlignLeft},
    {"ALIGN_CENTER", TextAlignCenter},
    {"ALIGN_RIGHT", TextAlignRight},
};
const ScriptConstantTable renderTextTable = {"RenderText", alignments};

// Handed out as the last entry of the area, so it runs only when that entry is called with a
// script host.
void registerRenderTextTable(LuaScriptSystem& host) {
    registerConstantTable(host, renderTextTable);
}

} // namespace

ScriptApiArea getApplicationTextScriptApi() {
    return {functions, {}, registerRenderTextTable};
}
