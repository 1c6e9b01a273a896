// Reading every child of an element by indexed property paths "root.item(i)#v" through
// DomXMLFile, against a plain TinyXML sibling walk of the same document. The argument is
// the number of children (10,000 is the case that matters; the others show the scaling).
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

std::string makeDocument(int children) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";
    for (int i = 0; i < children; ++i) {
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
    const int children = static_cast<int>(state.range(0));
    DomXMLFile xml("bench", "", "root");
    xml.parseText(makeDocument(children).c_str(), "bench", true, false);
    char path[32];
    for (auto _ : state) {
        for (int i = 0; i < children; ++i) {
            benchmark::DoNotOptimize(xml.getValue(formatPath(path, i)));
        }
    }
    state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_PropertyPathIndexed)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The same with the path formatted by snprintf, as much of the engine does; the formatting
// alone costs more than the lookup.
void BM_PropertyPathIndexedSnprintf(benchmark::State& state) {
    const int children = static_cast<int>(state.range(0));
    DomXMLFile xml("bench", "", "root");
    xml.parseText(makeDocument(children).c_str(), "bench", true, false);
    char path[64];
    for (auto _ : state) {
        for (int i = 0; i < children; ++i) {
            std::snprintf(path, sizeof(path), "root.item(%d)#v", i);
            benchmark::DoNotOptimize(xml.getValue(path));
        }
    }
    state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_PropertyPathIndexedSnprintf)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TinyXmlIteration(benchmark::State& state) {
    const int children = static_cast<int>(state.range(0));
    TiXmlDocument document;
    document.Parse(makeDocument(children).c_str());
    const TiXmlElement* const root = document.FirstChildElement();
    for (auto _ : state) {
        for (const TiXmlElement* item = root->FirstChildElement("item"); item != nullptr;
             item = item->NextSiblingElement("item")) {
            benchmark::DoNotOptimize(item->Attribute("v"));
        }
    }
    state.SetItemsProcessed(state.iterations() * children);
}
BENCHMARK(BM_TinyXmlIteration)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
