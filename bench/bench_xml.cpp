// Reading every child of an element with 10,000 children: by indexed property paths
// "root.item(i)#v" through DomXMLFile, against a plain TinyXML sibling walk of the same
// document.
#include "base/core/DomXMLFile.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int ChildCount = 10000;

std::string makeDocument() {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
    for (int i = 0; i < ChildCount; ++i) {
        text += "    <item v=\"" + std::to_string(i) + "\" />\n";
    }
    return text + "</root>\n";
}

// Writes "root.item(i)#v" into path (room for any int).
const char* formatPath(char (&path)[32], int i) {
    constexpr std::string_view head = "root.item(";
    char* const digits = std::copy(head.begin(), head.end(), path);
    char* const end = std::to_chars(digits, path + sizeof(path) - 4, i).ptr;
    std::memcpy(end, ")#v", 4);
    return path;
}

void BM_PropertyPathIndexed(benchmark::State& state) {
    DomXMLFile xml("bench", "", "root");
    xml.parseText(makeDocument().c_str(), "bench", true, false);
    char path[32];
    for (auto _ : state) {
        for (int i = 0; i < ChildCount; ++i) {
            benchmark::DoNotOptimize(xml.getValue(formatPath(path, i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * ChildCount);
}
BENCHMARK(BM_PropertyPathIndexed)->Unit(benchmark::kMicrosecond);

// The same with the path formatted by snprintf, as much of the engine does.
void BM_PropertyPathIndexedFormatted(benchmark::State& state) {
    DomXMLFile xml("bench", "", "root");
    xml.parseText(makeDocument().c_str(), "bench", true, false);
    char path[64];
    for (auto _ : state) {
        for (int i = 0; i < ChildCount; ++i) {
            std::snprintf(path, sizeof(path), "root.item(%d)#v", i);
            benchmark::DoNotOptimize(xml.getValue(path));
        }
    }
    state.SetItemsProcessed(state.iterations() * ChildCount);
}
BENCHMARK(BM_PropertyPathIndexedFormatted)->Unit(benchmark::kMicrosecond);

void BM_TinyXmlIteration(benchmark::State& state) {
    TiXmlDocument document;
    document.Parse(makeDocument().c_str());
    const TiXmlElement* const root = document.FirstChildElement();
    for (auto _ : state) {
        for (const TiXmlElement* item = root->FirstChildElement("item"); item != nullptr;
             item = item->NextSiblingElement("item")) {
            benchmark::DoNotOptimize(item->Attribute("v"));
        }
    }
    state.SetItemsProcessed(state.iterations() * ChildCount);
}
BENCHMARK(BM_TinyXmlIteration)->Unit(benchmark::kMicrosecond);

} // namespace
