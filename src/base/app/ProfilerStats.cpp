/*
 * Draws the profiler's report as two text blocks of equal size that start at the same height, so
 * that their rows line up.
 */
#include "base/app/ProfilerStats.h"

#include "base/render/RenderState.h"
#include "base/render/TextureFont.h"
#include "base/util/Profiler.h"

namespace {

constexpr f32 TextSize = 0.02f;
constexpr f32 ValuesX = 0.29f;

} // namespace

void ProfilerStats::updateText(RenderState* state) {
    if (state == nullptr || state->font == nullptr) return;
    Profiler& profiler = Profiler::getInstance();
    profiler.setReportEnabled(true); // the report is built from now on
    TextureFont& font = *state->font;
    prepareFont(font);
    // Both headings contain three line breaks, which puts the first label and the first value on
    // the same row.
    const std::string labels = "Profiler Stats\n\nLabels\n" + profiler.getReportLabels();
    font.renderText(labels.c_str(), TextX, TextY, TextSize, false);
    const std::string values = "\n\nCount     Time     Self     %\n" + profiler.getReportValues();
    font.renderText(values.c_str(), ValuesX, TextY, TextSize, true);
}
