/*
 * Checks an XML document class whose values are addressed by paths: "game.item(2)#v" is the
 * attribute v of the third item element below the root game. Documents are loaded from and saved
 * to an in-memory loader shared by the tests, then read, changed, saved and loaded again. Results
 * are held against written-out tables, a plain walk of the TinyXML tree, and outside tools
 * (xmllint, iconv, Python), which need real files in a scratch folder. Where messages matter, the
 * log sink has to be created before the call that logs, since loading happens in the constructor.
 */
#include "base/core/DomXMLFile.h"
#include "base/core/EntityManager.h"

#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <strings.h>

namespace {

constexpr const char* TestPath = "memory/test.xml";
const std::string Bom = "\xEF\xBB\xBF";

class DomXMLFileTest : public testing::Test {
protected:
    // The loader is global and outlives each test, so files and simulated failures of the previous
    // test are cleared here. A writeLimit of npos means that writes are not cut short.
    void SetUp() override {
        files.files.clear();
        files.writeLimit = std::string::npos;
        files.failClose = false;
    }

    // Puts the text under TestPath and loads it from there, replacing what an earlier call left.
    // The last argument keeps the object out of the EntityManager. The result may be a document
    // that failed to load, so callers check isLoaded() where it matters.
    std::unique_ptr<DomXMLFile> load(const std::string& text, bool convertToUtf8 = true) {
        files.files[TestPath] = text;
        return std::make_unique<DomXMLFile>("test", TestPath, convertToUtf8, false);
    }

    // Writes bytes to a file in the scratch folder and returns its path.
    std::string toDisk(const std::string& name, const std::string& bytes) {
        // Tools started as separate processes cannot see the files of the in-memory loader.
        const std::string path = scratch.path(name);
        TempDir::write(path, bytes);
        return path;
    }

    MemoryFileLoader& files = MemoryFileLoader::global();
    TempDir scratch;
};

// Holds an element for each rule of the lookup: item in three spellings with others in between,
// itemx which merely begins alike, an attribute name with a dot, elements without text, and
// elements whose text comes after a comment or a child. The root has twelve child elements, a
// number the tests below rely on.
const char* const GameXml = R"(<?xml version="1.0" encoding="utf-8" standalone="no" ?>
<game>
    <graphic><display width="1024" height="768">full</display></graphic>
    <audio enable="true" />
    <item v="0">zero</item>
    <Item v="1">one</Item>
    <other />
    <ITEM v="2">two</ITEM>
    <itemx v="x" />
    <b x.y="dots" />
    <empty />
    <pair></pair>
    <commented><!-- note -->text</commented>
    <nested><child />text</nested>
</game>
)";

TEST_F(DomXMLFileTest, GetValueResolvesPropertyPaths) {
    const auto xml = load(GameXml);
    ASSERT_TRUE(xml->isLoaded());
    // Element names ignore case and attribute names do not. An index counts from 0 among children
    // of the same name and is read like strtol reads it: "1x" gives 1, while "x" and an empty
    // index give 0. Negative and too large indexes match nothing, and the root takes no index.
    // Text is found only when it is the first child, so commented and nested have no value.
    const struct {
        const char* path;
        const char* expected; // null: no value
    } cases[] = {
        {"game.graphic.display#width", "1024"},
        {"GAME.Graphic.DISPLAY#width", "1024"},
        {"game.graphic.display#WIDTH", nullptr},
        {"game.graphic.display", "full"},
        {"game.audio#enable", "true"},
        {"game(0).audio#enable", nullptr},
        {"gam.audio#enable", nullptr},
        {"games.audio#enable", nullptr},
        {"game.item#v", "0"},
        {"game.item(0)#v", "0"},
        {"game.item(1)#v", "1"},
        {"game.item(2)#v", "2"},
        {"game.item(3)#v", nullptr},
        {"game.item(-1)#v", nullptr},
        {"game.item( 2)#v", "2"},
        {"game.item(+1)#v", "1"},
        {"game.item(1x)#v", "1"},
        {"game.item(x)#v", "0"},
        {"game.item()#v", "0"},
        {"game.item(99999999999)#v", nullptr},
        {"game.ite#v", nullptr},
        {"game.itemx#v", "x"},
        {"game..item#v", nullptr},
        {"game.item.", nullptr},
        {"game.#v", nullptr},
        {"game.b#x.y", "dots"},
        {"game.b#x", nullptr},
        {"game#missing", nullptr},
        {"game", nullptr},
        {"game.empty", nullptr},
        {"game.pair", nullptr},
        {"game.commented", nullptr},
        {"game.nested", nullptr},
        {"game.item", "zero"},
        {"", nullptr},
        {"#v", nullptr},
    };
    for (const auto& c : cases) {
        const char* const value = xml->getValue(c.path);
        if (c.expected == nullptr) {
            // The message is put together only when the check fails, and then value is not null.
            EXPECT_EQ(value, nullptr) << c.path << " gave " << value;
        } else {
            EXPECT_STREQ(value, c.expected) << c.path;
        }
    }
    EXPECT_EQ(xml->getValue(nullptr), nullptr);
}

// Program code in element text keeps its lines only when asked; either way the next file
// read condenses again.
TEST_F(DomXMLFileTest, WhiteSpaceOfElementTextIsKeptOnRequest) {
    const std::string text = "<s><code>  a;\n  // b\n\tc;  </code><v x=\" 1 \"/></s>";
    files.files[TestPath] = text;
    // The last argument asks for white space to be kept. TinyXML holds this setting in a static
    // for the whole process, so it must be put back after the parse, or the load at the end of
    // this test would keep white space too.
    const DomXMLFile kept("test", TestPath, true, false, true);
    EXPECT_STREQ("  a;\n  // b\n\tc;  ", const_cast<DomXMLFile&>(kept).getValue("s.code"));
    EXPECT_STREQ(" 1 ", const_cast<DomXMLFile&>(kept).getValue("s.v#x"));
    EXPECT_EQ(2u, const_cast<DomXMLFile&>(kept).getNumChildren("s"));
    // Condensing turns each run of spaces, tabs and line ends into one space and drops those at
    // both ends.
    EXPECT_STREQ("a; // b c;", load(text)->getValue("s.code"));
}

TEST_F(DomXMLFileTest, HasPropertyAndGetNumChildren) {
    const auto xml = load(GameXml);
    // Both calls ignore the part after '#': "GAME#anything" asks about the element game. Only
    // child elements are counted, so display with its text and commented with its comment have 0.
    // A path that leads nowhere also gives 0, which is why hasProperty is needed to tell the two
    // apart.
    const struct {
        const char* path;
        bool has;
        u32 children;
    } cases[] = {
        {"game", true, 12},
        {"GAME#anything", true, 12},
        {"game.b#missing", true, 0},
        {"game.item(1)", true, 0},
        {"game.item(3)", false, 0},
        {"game(0)", false, 0},
        {"game.nope", false, 0},
        {"game.graphic", true, 1},
        {"game.graphic#x.y", true, 1},
        {"game.graphic.display", true, 0}, // text only
        {"game.nested", true, 1},
        {"game.commented", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml->hasProperty(c.path), c.has) << c.path;
        EXPECT_EQ(xml->getNumChildren(c.path), c.children) << c.path;
    }
    // Lookups without create append nothing.
    EXPECT_EQ(xml->getValue("game.item(5)"), nullptr);
    // Reading item(5) must not have created the missing elements, as setValue would.
    EXPECT_EQ(xml->getNumChildren("game"), 12u);
}

TEST_F(DomXMLFileTest, FindNodeReportsTheAttributePart) {
    const auto xml = load(GameXml);
    // Starts with a value that is not null, so the checks below show that findNode itself writes
    // the result, including null when there is no attribute part or no element.
    const char* attribute = "unset";
    const TiXmlElement* element = xml->findNode("game.b#x.y#z", false, &attribute);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->ValueStr(), "b");
    // The path splits at the first '#': dots and further '#' characters after it belong to the
    // attribute name.
    EXPECT_STREQ(attribute, "x.y#z");
    EXPECT_NE(xml->findNode("game.b", false, &attribute), nullptr);
    EXPECT_EQ(attribute, nullptr);
    EXPECT_EQ(xml->findNode("game.none#a", false, &attribute), nullptr);
    EXPECT_EQ(attribute, nullptr);
}

// The names of root's child elements in document order, with the text of each.
std::vector<std::string> childNames(DomXMLFile& xml, const char* rootPath) {
    std::vector<std::string> names;
    // The result of findNode is used without a check, so rootPath must name an existing element.
    for (const TiXmlElement* e = xml.findNode(rootPath, false)->FirstChildElement(); e != nullptr;
         e = e->NextSiblingElement()) {
        // An element without text shows as "b=", with nothing after the sign.
        names.push_back(e->ValueStr() + "=" + (e->GetText() != nullptr ? e->GetText() : ""));
    }
    return names;
}

TEST_F(DomXMLFileTest, SetValueCreatesMissingElements) {
    // A missing index is reached by adding namesakes: "a.b(2)" on an empty root makes three b
    // elements and puts the value in the last. Names, indexes and the root are checked against
    // what a later read could find, so most refused paths leave the tree as it was; "a.b." is the
    // exception and keeps its b. For "a.b.c" only b shows up here, since c lies below it.
    const struct {
        const char* text;
        const char* path;
        std::vector<std::string> children; // of the root afterwards
    } cases[] = {
        {"<a/>", "a.b(2)", {"b=", "b=", "b=v"}},
        {"<a><b>x</b></a>", "a.b(2)", {"b=x", "b=", "b=v"}},
        {"<a><b>x</b></a>", "a.B(1)", {"b=x", "B=v"}}, // spelled as in the path
        {"<a><c/><b>x</b></a>", "A.b", {"c=", "b=v"}},
        {"<a/>", "a.b.c", {"b="}},
        {"<a/>", "z.b", {}},                   // the root is never made
        {"<a/>", "a(0).b", {}},                // nor indexed
        {"<a/>", "a.b(-1)", {}},               // negative indices match nothing
        {"<a/>", "a..b", {}},                  // nor do empty names
        {"<a/>", "a.b.", {"b="}},              // the elements before an empty name stay
        {"<a/>", "a.b(1000001)", {}},          // beyond the creation limit
        {"<a/>", "a.b c", {}},                 // names that could not be read back
        {"<a/>", "a.1b", {}},                  //
        {"<a/>", "a.b#x y", {}},               // the same for attribute names
        {"<a/>", "a.b#", {}},                  //
        {"<a>t</a>", "a", {}},                 // replaces the root's text
        {"<a><b><c/></b></a>", "a.b", {"b="}}, // first child an element: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.path);
        const auto xml = load(c.text);
        xml->setValue(c.path, "v");
        EXPECT_EQ(childNames(*xml, "a"), c.children);
    }
}

TEST_F(DomXMLFileTest, SetValueSetsTextAndAttributes) {
    // This constructor makes a new document with the given root element and reads no file.
    DomXMLFile xml("new", "memory/new.xml", "game");
    xml.setValue("game.audio#enable", "false");
    xml.setValue("game.audio#enable", "true"); // replaced, not added
    xml.setValue("game.audio#x.y", "dotted");
    xml.setValue("game.audio#x#y", "refused"); // '#' cannot be read back in a name
    xml.setValue("game.name", "first");
    xml.setValue("game.name", "second");
    xml.setValue("game.graphic.display#width", "800");
    xml.setValue("game.graphic", "ignored"); // its first child is an element
    // A null value or a null path changes nothing: the name is still "second" below.
    xml.setValue("game.name", nullptr);
    xml.setValue(nullptr, "x");

    EXPECT_STREQ(xml.getValue("game.audio#enable"), "true");
    EXPECT_STREQ(xml.getValue("game.audio#x.y"), "dotted");
    EXPECT_STREQ(xml.getValue("game.name"), "second");
    EXPECT_STREQ(xml.getValue("game.graphic.display#width"), "800");
    EXPECT_EQ(xml.getValue("game.graphic"), nullptr);
    const TiXmlElement* audio = xml.findNode("game.audio", false);
    ASSERT_NE(audio, nullptr);
    int attributes = 0;
    for (const TiXmlAttribute* a = audio->FirstAttribute(); a != nullptr; a = a->Next())
        ++attributes;
    // enable, which was set twice, and x.y; the refused name left no attribute behind.
    EXPECT_EQ(attributes, 2);
    EXPECT_EQ(xml.getNumChildren("game.graphic"), 1u);
}

// Guards the lookups that the document remembers between calls: whatever the order of reads,
// appends and a new parse, an indexed path must give what a walk from the first child would.
TEST_F(DomXMLFileTest, IndexedPathsMatchADirectWalkInAnyOrder) {
    // Namesakes in mixed case between other elements, under two parents.
    std::string text = "<r>";
    std::vector<std::vector<std::string>> expected(2);
    for (int p = 0; p < 2; ++p) {
        text += "<p>";
        for (int i = 0; i < 60; ++i) {
            const std::string v = std::to_string(p) + ":" + std::to_string(i);
            text += std::string(i % 3 == 0 ? "<Item" : "<item") + " v=\"" + v + "\"/>";
            // The extra elements make the index among namesakes differ from the position among
            // children: item(4) is the sixth child. There are 15 of them per parent, at 0, 4, ...
            // 56.
            if (i % 4 == 0) text += "<other/>";
            expected[p].push_back(v);
        }
        text += "</p>";
    }
    text += "</r>";
    const auto xml = load(text);

    std::vector<int> order(120);
    for (int i = 0; i < 120; ++i)
        order[i] = i;
    const auto readAll = [&] {
        // One number stands for parent and item: 75 is item 15 below the second parent.
        for (const int k : order) {
            const int p = k / 60, i = k % 60;
            const std::string path =
                "r.p(" + std::to_string(p) + ").item(" + std::to_string(i) + ")#v";
            const char* const value = xml->getValue(path.c_str());
            ASSERT_NE(value, nullptr) << path;
            EXPECT_EQ(value, expected[p][i]) << path;
            // One past the last item, asked between the valid reads, so that a failed lookup is
            // shown not to disturb the following ones.
            EXPECT_EQ(xml->getValue(("r.p(" + std::to_string(p) + ").item(60)").c_str()), nullptr);
        }
    };
    readAll();
    std::reverse(order.begin(), order.end());
    readAll();
    // The fixed seed gives the same order in each run, so a failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    readAll();

    // Appending while reading by index.
    EXPECT_EQ(xml->getValue("r.p(1).item(59)#v"), expected[1][59]);
    // Item 61 with 60 items present adds two elements, 60 and 61. The count is 60 items, 15 others
    // and 2 new ones; item 60 exists but has no attribute v, so reading it gives null.
    xml->setValue("r.p(1).item(61)#v", "appended");
    EXPECT_EQ(xml->getNumChildren("r.p(1)"), 60u + 15u + 2u);
    EXPECT_STREQ(xml->getValue("r.p(1).item(61)#v"), "appended");
    EXPECT_EQ(xml->getValue("r.p(1).item(60)#v"), nullptr);
    EXPECT_EQ(xml->getValue("r.p(1).item(59)#v"), expected[1][59]);

    // A replaced document is looked up afresh.
    xml->parseText("<r><p><item v=\"new\"/></p></r>", "text", true, false);
    EXPECT_STREQ(xml->getValue("r.p.item#v"), "new");
    EXPECT_EQ(xml->getValue("r.p.item(1)#v"), nullptr);
}

// The value a property path names, found by walking the tree as the path reads, without
// any of the lookups the file remembers: names without regard to ASCII case, an index as
// strtoll reads it from the "(...)" that ends a segment, and TinyXML's own attribute lookup.
const char* walkedValue(const TiXmlDocument& document, const std::string& path) {
    // Without a '#' the position is npos, and substr then takes the whole path.
    const std::size_t hash = path.find('#');
    const std::string elements = path.substr(0, hash);
    std::vector<std::string> segments;
    // Empty segments are kept, so "a..b" gives "a", "" and "b", and the empty name ends the walk
    // below. For the last segment dot is npos; dot - start is then a huge count, which substr cuts
    // to the end of the string.
    for (std::size_t start = 0;;) {
        const std::size_t dot = elements.find('.', start);
        segments.push_back(elements.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const TiXmlElement* element = document.FirstChildElement();
    // The first segment is compared as it stands, so "root(0)" matches no root.
    if (element == nullptr || strcasecmp(element->Value(), segments[0].c_str()) != 0)
        return nullptr;
    for (std::size_t s = 1; s < segments.size() && element != nullptr; ++s) {
        std::string name = segments[s];
        long long index = 0;
        // Looks for the last '(': in "item(1)(2)" the index is 2 and the name "item(1)", which no
        // element has.
        const std::size_t open = name.rfind('(');
        if (!name.empty() && name.back() == ')' && open != std::string::npos) {
            // Read as 64 bits, so that 99999999999 stays too large to match and does not wrap to
            // an index that exists.
            index = std::strtoll(name.c_str() + open + 1, nullptr, 10);
            name.resize(open);
        }
        if (name.empty() || index < 0) return nullptr;
        const TiXmlElement* child = element->FirstChildElement();
        for (; child != nullptr; child = child->NextSiblingElement()) {
            // The index is counted down only for children with the right name, because && skips
            // its right side otherwise. The loop stops at the match or leaves child null when
            // there are too few.
            if (strcasecmp(child->Value(), name.c_str()) == 0 && index-- == 0) break;
        }
        element = child;
    }
    if (element == nullptr) return nullptr;
    if (hash != std::string::npos) return element->Attribute(path.c_str() + hash + 1);
    // Text counts only as the first child. A comment or an element before it means that there is
    // no value.
    const TiXmlNode* const first = element->FirstChild();
    return first != nullptr && first->ToText() != nullptr ? first->Value() : nullptr;
}

// Runs of reads that share all but the last index, as loops over a list do, mixed with
// jumps, malformed and out-of-range indexes, other attributes and appends by setValue.
TEST_F(DomXMLFileTest, IndexedReadsMatchAWalkOfTheTreeOnRandomDocuments) {
    // Three spellings that count as the same name, two that share its beginning, and one
    // unrelated. Among the attributes, "#V" differs from "#v" by case, "#" has an empty name and
    // "" asks for the text.
    const char* const names[] = {"item", "Item", "ITEM", "it", "items", "other"};
    const char* const attributes[] = {"#v", "#w", "#V", "#", "#vw", ""};
    const char* const oddIndexes[] = {"-1",  " 2",          "+1",         "1x",  "x",   "",
                                      "007", "99999999999", "2147483647", "\t3", "1)(2"};
    // The fixed seed makes the documents and the reads the same in each run.
    std::mt19937 random(2024);
    const auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    for (int document = 0; document < 12; ++document) {
        SCOPED_TRACE(document);
        std::string text = "<root>";
        for (int p = 0; p < 3; ++p) {
            text += "<list>";
            const int children = static_cast<int>(random() % 80);
            for (int i = 0; i < children; ++i) {
                text += std::string("<") + pick(names);
                if (random() % 3 == 0) text += " w=\"w" + std::to_string(i) + "\"";
                if (random() % 4 != 0) text += " v=\"" + std::to_string(p * 100 + i) + "\"";
                // The closing tag is a placeholder here, because the random name was not kept; the
                // loop after the document is built fills in the right one.
                text += random() % 5 == 0 ? ">text</x>" : "/>";
            }
            text += "</list>";
        }
        text += "</root>";
        // Any closing tag name must match its element's.
        for (std::size_t at = text.find(">text</x>"); at != std::string::npos;
             at = text.find(">text</x>", at)) {
            // The nearest '<' before the match opens the element, and its name runs to the first
            // space or '>'. For "<it w=\"w3\">text</x>" the name is "it" and the ending becomes
            // "</it>".
            const std::size_t open = text.rfind('<', at);
            const std::string name =
                text.substr(open + 1, text.find_first_of(" >", open) - open - 1);
            text.replace(at, 9, ">text</" + name + ">");
            at += 1;
        }
        const auto xml = load(text);
        ASSERT_TRUE(xml->isLoaded());

        for (int run = 0; run < 60; ++run) {
            // Four list indexes for three lists: a run on list(3) reads below a missing parent
            // until a write has created it.
            const std::string prefix = std::string(random() % 2 ? "root" : "ROOT") + ".list(" +
                                       std::to_string(random() % 4) + ")." + pick(names) + "(";
            const int length = 1 + static_cast<int>(random() % 30);
            int index = static_cast<int>(random() % 8);
            for (int k = 0; k < length; ++k) {
                // Of 16 kinds, 0 to 9 step to the next index, as a loop over a list does, and the
                // rest jump to a random one. Kind 14 also writes when the path ends in "#v", and
                // kind 15 replaces the index by an odd text.
                const u32 kind = random() % 16;
                // Jumps go up to 89 while a list starts with at most 79 children, so some indexes
                // lie past the end, and a write there appends elements.
                index = kind < 10 ? index + 1 : static_cast<int>(random() % 90);
                const std::string indexText = kind == 15 ? pick(oddIndexes) : std::to_string(index);
                const std::string path = prefix + indexText + ")" + pick(attributes);
                if (kind == 14 && path.ends_with("#v")) {
                    xml->setValue(path.c_str(), "set");
                    EXPECT_STREQ(xml->getValue(path.c_str()), "set") << path;
                }
                // The walk is done after a possible write, on the tree as it then stands, so
                // appended elements are part of the expected answer.
                const char* const expected = walkedValue(*xml->getDocument(), path);
                const char* const value = xml->getValue(path.c_str());
                if (expected == nullptr) {
                    EXPECT_EQ(value, nullptr) << path << " gave " << value;
                } else {
                    EXPECT_STREQ(value, expected) << path;
                }
            }
        }
    }
}

// Each call adds exactly one element, since the entries before it exist. If a lookup missed the
// newest entry, namesakes would be added again and the count would pass 500. Reading from the end
// backwards checks that each value went to its own index.
TEST_F(DomXMLFileTest, SetValueByIndexBuildsEachElementOnce) {
    DomXMLFile xml("list", "memory/list.xml", "list");
    for (int i = 0; i < 500; ++i) {
        xml.setValue(("list.entry(" + std::to_string(i) + ")#n").c_str(),
                     std::to_string(i).c_str());
    }
    EXPECT_EQ(xml.getNumChildren("list"), 500u);
    for (int i = 499; i >= 0; --i) {
        EXPECT_EQ(xml.getValue(("list.entry(" + std::to_string(i) + ")#n").c_str()),
                  std::to_string(i));
    }
}

TEST_F(DomXMLFileTest, FileThatCannotBeOpenedLeavesAnEmptyObject) {
    RecordingLogSink log;
    DomXMLFile xml("missing", "memory/missing.xml", true, false);
    EXPECT_EQ(log.joined(), "Error: Failed to open xml file memory/missing.xml'\n");
    EXPECT_FALSE(xml.isLoaded());
    EXPECT_EQ(xml.getFileName(), "");
    // A file that cannot be opened leaves no document at all, while one that opens but does not
    // parse keeps its failed document. Each call below must cope with the null document and give
    // the answer for "not there".
    EXPECT_EQ(xml.getDocument(), nullptr);
    EXPECT_EQ(xml.getValue("a"), nullptr);
    xml.setValue("a.b", "x");
    EXPECT_FALSE(xml.hasProperty("a"));
    EXPECT_EQ(xml.getNumChildren("a"), 0u);
    EXPECT_FALSE(xml.save());
    EXPECT_FALSE(xml.saveAs("memory/out.xml"));
    // Neither the ignored setValue nor the refused saves created a file.
    EXPECT_TRUE(files.files.empty());
}

TEST_F(DomXMLFileTest, MalformedXmlIsReportedWithItsRow) {
    // Besides the two kinds of misplaced end tags, the texts stop inside a tag, an attribute, a
    // comment or a reference, or hold bytes that are not valid UTF-8. For these, only a single
    // well-formed error line is asked for, not TinyXML's exact words.
    const struct {
        std::string text;
        const char* message; // null: only the form of the line is checked
    } cases[] = {
        {"<a>\n<b>\n</a>", "Error: memory/test.xml(3): Error reading end tag.\n"},
        // Where TinyXML gives no place, the parse ran to the text's end.
        {"", "Error: memory/test.xml(1): Error document empty.\n"},
        {"<game>\n  <a>", "Error: memory/test.xml(2): Error reading Element value.\n"},
        {"<a", nullptr},
        {"<a x=\"1></a>", nullptr},
        {"<a><!-- open", nullptr},
        {"<a></b>", nullptr},
        {Bom, nullptr},
        {std::string("<a>\0</a>", 8), nullptr},
        {"<a>&#xFFFFFFFF;&#;&;&#x;</a", nullptr},
        {"\xEF\xBB\xBF<\xEF\xBB", nullptr},
        {"<\xF4\x90\x80\x80>\xFF\xFE<", nullptr},
        {"<a " + std::string(100000, 'x'), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        RecordingLogSink log;
        const auto xml = load(c.text);
        EXPECT_FALSE(xml->isLoaded());
        EXPECT_NE(xml->getDocument(), nullptr); // the failed document stays
        EXPECT_EQ(xml->getFileName(), TestPath);
        EXPECT_EQ(xml->getValue("a"), nullptr);
        EXPECT_FALSE(xml->hasProperty("a"));
        // A document that failed to parse is not saved, so a damaged file is not replaced by the
        // part that could be read.
        EXPECT_FALSE(xml->save());
        const std::string all = log.joined();
        // A conversion warning may come before the error, so the comparison starts at "Error: ".
        // Without an error find gives npos, for which substr would throw; limiting it to the size
        // gives an empty line and a plain failed check.
        const std::string line = all.substr(std::min(all.find("Error: "), all.size()));
        if (c.message != nullptr) {
            EXPECT_EQ(line, c.message);
        } else {
            EXPECT_THAT(line,
                        testing::MatchesRegex("Error: memory/test\\.xml\\([0-9]+\\): [^\n]+\n"));
        }
    }
}

// Puts inner into the innermost element: nested(2, "x") is "<a><a>x</a></a>".
std::string nested(int levels, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text;
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// What the program shows when its configuration file does not load: TinyXML's text with
// the row and the column where the parser stopped (both counted from 1), the text's end
// where the parser ran out of text before it knew a place.
TEST_F(DomXMLFileTest, LoadErrorNamesRowAndColumn) {
    // Columns count from 1, so a text that runs out is reported one past its last character: "not
    // xml at all" has 14 characters and gives column 15. Excessive nesting is found before the
    // parse and comes with a row but no column.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"<a>\n<b>\n</a>", "row 3, column 1: Error reading end tag."},
        {"<game>\n  <x a=\"1></x>\n</game>", "row 2, column 6: Error parsing Element."},
        {"not xml at all", "row 1, column 15: Error document empty."},
        {"<game>\n  <a>", "row 2, column 6: Error reading Element value."},
        {"\n\n" + nested(300), "row 3: Elements nested deeper than 256 levels."},
    };
    for (const auto& c : cases) {
        RecordingLogSink log;
        const auto xml = load(c.text, false);
        EXPECT_EQ(xml->getLoadError(), c.error) << c.text;
    }
    // The error text is empty after a successful load, so it can serve as the test for one.
    EXPECT_EQ(load("<a/>")->getLoadError(), "");
    RecordingLogSink log;
    EXPECT_EQ(DomXMLFile("missing", "memory/missing.xml", true, false).getLoadError(),
              "the file cannot be opened");
}

// The parser recurses once per level: nesting beyond the limit is refused before parsing,
// while markup that only looks like start tags does not count.
TEST_F(DomXMLFileTest, NestingDepthIsLimited) {
    const std::string deepMessage = "): Elements nested deeper than 256 levels.\n";
    // 256 levels are the last that load. The 1000 siblings stay at depth two because each is
    // closed again, also where a quoted '/' comes just before the '>'. Start tags within comments,
    // CDATA and attribute values are not counted, nor are the declaration and the DOCTYPE: r with
    // 255 levels below it is exactly 256.
    const struct {
        std::string text;
        bool loaded;
    } cases[] = {
        {nested(256), true},
        {nested(257), false},
        {nested(200000), false},
        {"\n\n" + nested(300), false},
        {"<r>" + repeated("<b/>", 1000) + "</r>", true},
        {"<r>" + repeated("<b x='/'></b>", 1000) + "</r>", true},
        {"<r><!-- " + repeated("<a>", 1000) + " --></r>", true},
        {"<r><![CDATA[" + repeated("<a>", 1000) + "]]></r>", true},
        {"<r v=\"" + repeated("<a>", 1000) + "\" w='" + repeated("<a>", 1000) + "'/>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE r><r>" + nested(255) + "</r>", true},
        {repeated("<a>", 300), false}, // never closed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        RecordingLogSink log;
        const auto xml = load(c.text, false);
        EXPECT_EQ(xml->isLoaded(), c.loaded);
        // The message must appear exactly when the load was refused.
        EXPECT_EQ(log.joined().find(deepMessage) != std::string::npos, !c.loaded) << log.joined();
    }
    RecordingLogSink log;
    load("\n\n" + nested(300), false);
    // The row counts the two empty lines before the nested elements.
    EXPECT_EQ(log.joined(), "Error: memory/test.xml(3" + deepMessage);
}

TEST_F(DomXMLFileTest, PathsDeeperThanTheLimitCreateNothing) {
    DomXMLFile xml("deep", "memory/deep.xml", "a");
    const std::string tooDeep = "a" + repeated(".b", 256); // 257 levels
    xml.setValue(tooDeep.c_str(), "x");
    EXPECT_EQ(xml.getNumChildren("a"), 0u);

    // The root and 255 names below it make 256 levels, the most the loader accepts. setValue keeps
    // the same limit, so that a document built by paths can be read back after a save, as the
    // reload here shows.
    const std::string deepest = "a" + repeated(".b", 255);
    xml.setValue(deepest.c_str(), "x");
    EXPECT_STREQ(xml.getValue(deepest.c_str()), "x");
    ASSERT_TRUE(xml.save());
    const DomXMLFile reloaded("again", "memory/deep.xml", true, false);
    EXPECT_TRUE(reloaded.isLoaded());
}

TEST_F(DomXMLFileTest, ParseTextReplacesTheDocument) {
    DomXMLFile xml("news", "", "feed");
    RecordingLogSink log;
    // The second argument takes the place of a file name in error messages, as the failed parse
    // below shows.
    xml.parseText("<feed><title>t</title></feed>", "news feed", true, false);
    EXPECT_TRUE(xml.isLoaded());
    EXPECT_STREQ(xml.getValue("feed.title"), "t");
    xml.parseText("<feed><title>t</feed>", "news feed", true, false);
    EXPECT_FALSE(xml.isLoaded());
    // The failed parse also drops the old content: the title read before is not found any more.
    // The object stays usable, and the next good text loads again.
    EXPECT_EQ(xml.getValue("feed.title"), nullptr);
    EXPECT_EQ(log.joined().rfind("Error: news feed(1): ", 0), 0u) << log.joined();
    xml.parseText("<feed/>", "news feed", true, false);
    EXPECT_TRUE(xml.isLoaded());
}

// Text cut short inside a UTF-8 sequence or an entity is refused without a read past its
// end, whatever follows the terminator: each text sits at the end of an allocation, its
// terminator followed only by "x&".
TEST_F(DomXMLFileTest, TextCutShortIsRefusedWithoutReadingPastItsEnd) {
    const std::string cases[] = {Bom + "<a>\xE3", Bom + "<a>\xF0\x9F", Bom + "<a b='\xE3",
                                 "<a>&#x", "<a b='&am", Bom + "<a>&#x", Bom + "<a>&am"};
    for (const std::string& text : cases) {
        // The length is given because the string begins with a zero byte, at which a plain literal
        // would end. The two characters after it are bait: a parser that steps over the terminator
        // would find a digit mark or the start of another entity there.
        const std::string bytes = text + std::string("\0x&", 3);
        // Sized to the exact number of bytes, so that a read beyond them leaves the allocation,
        // where a memory checker can notice it.
        const auto buffer = std::make_unique<char[]>(bytes.size());
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        DomXMLFile xml("cut", "", "a");
        const RecordingLogSink log;
        xml.parseText(buffer.get(), "cut", true, false);
        EXPECT_FALSE(xml.isLoaded()) << text;
        EXPECT_EQ(log.joined().rfind("Error: cut(", 0), 0u) << log.joined();
    }
}

// Decides UTF-8 or not from the beginning of the text; the body holds "é" in UTF-8, so a
// conversion from Latin-1 shows as two characters.
TEST_F(DomXMLFileTest, EncodingDecisionAndConversion) {
    const std::string body = "<a v=\"\xC3\xA9\"/>";
    // The byte order mark wins over a declared encoding. Without a mark, a text with no
    // declaration is not taken as UTF-8, while a declaration that names no encoding is. A named
    // encoding is compared without regard to case and by its beginning, and what a later comment
    // says does not count.
    const struct {
        std::string prolog;
        bool utf8;
    } cases[] = {
        {Bom + "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", true},
        {"", false},
        {"<?xml version=\"1.0\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"utf8\"?>", true},
        {"<?xml version=\"1.0\" ENCODING=\"Utf-8\"?>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8x\"?>", true}, // only the beginning counts
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
        {"<?xml version=\"1.0\" encoding='UTF-8'?>", false}, // no double quote follows
        {"<?xml version=\"1.0\"?><!-- encoding=\"latin1\" -->", true},
        {"  <?xml version=\"1.0\" encoding=\"latin1\"?>", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"", false}, // the declaration never ends
    };
    for (const auto& c : cases) {
        for (const bool convert : {true, false}) {
            SCOPED_TRACE(c.prolog + (convert ? " converted" : ""));
            RecordingLogSink log;
            const auto xml = load(c.prolog + body, convert);
            // Conversion needs both: a text not taken as UTF-8 and a caller who asks for it. With
            // convert off the bytes are kept as they are.
            const bool converted = !c.utf8 && convert;
            const std::string warning = "Warning: converting 'memory/test.xml' to utf8\n";
            EXPECT_EQ(log.joined().find(warning) != std::string::npos, converted) << log.joined();
            if (c.prolog.find("?>") == std::string::npos) continue; // the body is swallowed
            // Read as Latin-1, the bytes C3 and A9 are two characters, and each becomes two bytes:
            // C3 83 and C2 A9.
            EXPECT_STREQ(xml->getValue("a#v"), converted ? "\xC3\x83\xC2\xA9" : "\xC3\xA9");
        }
    }
}

TEST_F(DomXMLFileTest, ConvertedDocumentDeclaresUtf8) {
    // After a conversion the declaration must name the new encoding, or the saved text would
    // contradict it. Version, standalone and its place among the nodes are kept, and a document
    // without a declaration does not get one.
    const struct {
        std::string text;
        std::optional<std::string> standalone; // nullopt: no declaration at all
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><!-- c --><a/>", "yes"},
        {"<!-- c --><?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", ""},
        {"<a/>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto xml = load(c.text);
        ASSERT_TRUE(xml->isLoaded());
        int declarations = 0;
        for (const TiXmlNode* n = xml->getDocument()->FirstChild(); n != nullptr;
             n = n->NextSibling()) {
            const TiXmlDeclaration* const d = n->ToDeclaration();
            if (d == nullptr) continue;
            ++declarations;
            EXPECT_STREQ(d->Version(), "1.0");
            EXPECT_STREQ(d->Encoding(), "utf-8");
            EXPECT_EQ(d->Standalone(), c.standalone);
            // In both texts with a declaration something follows it. One that was removed and
            // added again at the end would have no next sibling.
            ASSERT_NE(n->NextSibling(), nullptr); // kept in its place
        }
        EXPECT_EQ(declarations, c.standalone ? 1 : 0);
    }
}

TEST_F(DomXMLFileTest, NewDocumentSavedAtOnce) {
    DomXMLFile xml("config", "memory/game.xml", "game");
    EXPECT_TRUE(xml.isLoaded());
    EXPECT_TRUE(xml.isRegistered());
    EXPECT_EQ(xml.getScriptClassId(), 4u);
    // A new document registers itself without being asked, whereas a loaded one does so by its
    // last constructor argument.
    EXPECT_EQ(EntityManager::getInstance().getEntity(xml.getId()), &xml);
    EXPECT_TRUE(files.files.empty()); // nothing written before save

    ASSERT_TRUE(xml.save());
    const std::string saved = files.files["memory/game.xml"];
    // The exact bytes matter here: the byte order mark, the declaration and a line end after the
    // last element. The order mark is what makes a later load take the file as UTF-8.
    EXPECT_EQ(saved, Bom + "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n"
                           "<game />\n");
    const CommandResult lint = runCommand("xmllint --noout " + toDisk("new.xml", saved) + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << lint.text();

    // Four spaces per level, "\n" after each line.
    xml.setValue("game.audio#enable", "true");
    xml.setValue("game.player.name", "x");
    ASSERT_TRUE(xml.save());
    EXPECT_EQ(files.files["memory/game.xml"],
              Bom + "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n"
                    "<game>\n"
                    "    <audio enable=\"true\" />\n"
                    "    <player>\n"
                    "        <name>x</name>\n"
                    "    </player>\n"
                    "</game>\n");
}

TEST_F(DomXMLFileTest, LoadedFileRegistersOnRequest) {
    files.files[TestPath] = "<a/>";
    DomXMLFile registered("r", TestPath, true, true);
    DomXMLFile unregistered("u", TestPath, true, false);
    EXPECT_EQ(EntityManager::getInstance().getEntity(registered.getId()), &registered);
    // The unregistered object has an id too, but the manager must not find it.
    EXPECT_EQ(EntityManager::getInstance().getEntity(unregistered.getId()), nullptr);
    EXPECT_EQ(registered.getScriptClassId(), 4u);
    EXPECT_STREQ(registered.getName(), "r");
}

// Python's ElementTree, which nobody here wrote, compares the two documents: tags,
// attributes and trimmed texts, recursively.
CommandResult compareWithElementTree(const TempDir& scratch, const std::string& a,
                                     const std::string& b) {
    // The script strips the texts because saving indents elements and so changes the white space
    // around them. It checks the number of children before pairing them, as zip would silently
    // stop at the shorter list.
    const std::string script = scratch.path("compare.py");
    TempDir::write(script, R"(import sys
import xml.etree.ElementTree as ET
def same(x, y):
    return (x.tag == y.tag and x.attrib == y.attrib
            and (x.text or '').strip() == (y.text or '').strip()
            and len(x) == len(y) and all(same(p, q) for p, q in zip(x, y)))
a = ET.parse(sys.argv[1]).getroot()
b = ET.parse(sys.argv[2]).getroot()
print('same' if same(a, b) else 'different')
)");
    // Error output is merged into the result, so a Python failure shows up in the compared text
    // and does not pass as "same".
    return runCommand("python3 " + script + " " + a + " " + b + " 2>&1");
}

TEST_F(DomXMLFileTest, SaveAndReloadKeepsTheDocument) {
    const std::string original = R"(<?xml version="1.0" encoding="utf-8"?>
<game version="2">
    <!-- settings -->
    <graphic><display width="1024" height="768" fullscreen="false"/></graphic>
    <player name="J&#xFC;rgen &amp; &quot;Ann&quot; &lt;3">Stra&#xDF;e &gt; Weg</player>
    <list><entry>1</entry><entry>2</entry><Entry>3</Entry></list>
    <cdata><![CDATA[a < b]]></cdata>
    <unicode text="&#x20AC;&#x1F600;">&#x65E5;&#x672C;</unicode>
</game>
)";
    const auto xml = load(original);
    ASSERT_TRUE(xml->isLoaded());
    // Writes a copy under another name. The document keeps its own file name, so the save()
    // further down goes to TestPath.
    ASSERT_TRUE(xml->saveAs("memory/saved.xml"));
    const std::string saved = files.files["memory/saved.xml"];
    EXPECT_EQ(saved.rfind(Bom, 0), 0u);

    const std::string savedPath = toDisk("saved.xml", saved);
    const CommandResult lint = runCommand("xmllint --noout " + savedPath + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << lint.text();
    const CommandResult compared =
        compareWithElementTree(scratch, toDisk("original.xml", original), savedPath);
    EXPECT_EQ(compared.text(), "same\n");

    // Values of every kind written and read back through a saved file.
    const struct {
        const char* path;
        const char* value;
    } values[] = {
        {"game#version", "3"},
        {"game.graphic.display#width", "1920"},
        {"game.player", "<&> \"quoted\" 'single'"},
        {"game.player#name", "\xC3\xA9t\xC3\xA9 & <\"'>"},
        {"game.list.entry(2)", "3"}, // the Entry element, names ignore case
        {"game.list.entry(4)", "5"},
        {"game.new.deep.element#a.b", "\xE2\x82\xAC"},
        {"game.new.deep.element", "text"},
        {"game.empty#e", ""},
    };
    for (const auto& v : values)
        xml->setValue(v.path, v.value);
    ASSERT_TRUE(xml->save());
    // A fresh object reads the saved bytes, so the values cannot come from the tree still in
    // memory.
    const auto reloaded = std::make_unique<DomXMLFile>("again", TestPath, true, false);
    ASSERT_TRUE(reloaded->isLoaded());
    for (const auto& v : values)
        EXPECT_STREQ(reloaded->getValue(v.path), v.value) << v.path;
    EXPECT_EQ(reloaded->getNumChildren("game.list"), 5u);
    EXPECT_STREQ(reloaded->getValue("game.player(0)#name"), "\xC3\xA9t\xC3\xA9 & <\"'>");

    const std::string resaved = files.files[TestPath];
    const CommandResult lintAgain =
        runCommand("xmllint --noout " + toDisk("resaved.xml", resaved) + " 2>&1");
    EXPECT_EQ(lintAgain.exitCode, 0) << lintAgain.text();
}

TEST_F(DomXMLFileTest, Latin1InputConvertsAsIconvDoes) {
    std::string latin1;
    // An int, since an unsigned char could not get past 0xFF to end the loop. The range starts at
    // 0xA0 and leaves out the control characters from 0x80 to 0x9F.
    for (int b = 0xA0; b <= 0xFF; ++b)
        latin1 += static_cast<char>(b);
    const std::string original = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a v=\"" +
                                 latin1 + "\"><t>" + latin1 + "</t></a>\n";
    RecordingLogSink log;
    const auto xml = load(original);
    ASSERT_TRUE(xml->isLoaded());
    EXPECT_EQ(log.joined(), "Warning: converting 'memory/test.xml' to utf8\n");

    // iconv gives the expected bytes, so the conversion is not checked against a table written for
    // this test.
    const CommandResult iconv =
        runCommand("iconv -f LATIN1 -t UTF-8 " + toDisk("latin1.txt", latin1));
    ASSERT_EQ(iconv.exitCode, 0);
    EXPECT_STREQ(xml->getValue("a#v"), iconv.text().c_str());
    EXPECT_STREQ(xml->getValue("a.t"), iconv.text().c_str());

    ASSERT_TRUE(xml->saveAs("memory/utf8.xml"));
    const std::string savedPath = toDisk("utf8.xml", files.files["memory/utf8.xml"]);
    EXPECT_EQ(runCommand("xmllint --noout " + savedPath).exitCode, 0);
    EXPECT_EQ(compareWithElementTree(scratch, toDisk("latin1.xml", original), savedPath).text(),
              "same\n");
}

// Latin-1 bytes in a text taken as UTF-8 (it has the byte order mark, or an XML declaration
// that names no other encoding, here one inside a comment) are Latin-1 characters: the
// parser would otherwise read a lead byte's announced sequence over the markup after it,
// and read a saved file otherwise than the document that was saved. What the parser makes
// of a character reference (a surrogate's three bytes, in UTF-8) is saved and read back alike.
TEST_F(DomXMLFileTest, StrayBytesOfUtf8TextAreLatin1AndSaveAlike) {
    // 0xE9 announces a sequence of three bytes and would take in the 'e' and the '<' after it;
    // 0xF0 announces four and would swallow "</e". The letter after 0xE9 is written as \x65
    // because a plain 'e' is a hexadecimal digit and would become part of the escape.
    const std::string body = "<game><name>Ren\xE9\x65</name><e>\xF0</e><r>&#xD800;</r></game>";
    const std::string prologs[] = {Bom, "<!-- <?xml version=\"1.0\"?> -->",
                                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>"};
    for (const std::string& prolog : prologs) {
        SCOPED_TRACE(prolog);
        RecordingLogSink log;
        const auto xml = load(prolog + body);
        ASSERT_TRUE(xml->isLoaded()) << xml->getLoadError();
        EXPECT_EQ(log.joined(), "Warning: converting 'memory/test.xml' to utf8\n");
        // The stray byte E9 becomes C3 A9, the UTF-8 form of the same Latin-1 character, and the
        // letter after it survives.
        EXPECT_STREQ(xml->getValue("game.name"), "Ren\xC3\xA9\x65");
        EXPECT_STREQ(xml->getValue("game.e"), "\xC3\xB0");

        ASSERT_TRUE(xml->saveAs("memory/saved.xml"));
        const auto saved = std::make_unique<DomXMLFile>("saved", "memory/saved.xml", true, false);
        ASSERT_TRUE(saved->isLoaded()) << saved->getLoadError();
        // The saved values are compared with those in memory and not with fixed bytes, as the
        // point for the surrogate in r is that it comes back unchanged.
        for (const char* path : {"game.name", "game.e", "game.r"})
            EXPECT_STREQ(saved->getValue(path), xml->getValue(path)) << path;
    }
}

// A text taken as UTF-8 parses as UTF-8 also where its declaration names another encoding
// in a form the encoding check does not read (here in single quotes), as the saved file
// always does: character references would otherwise become single Latin-1 bytes, and
// those read back otherwise.
TEST_F(DomXMLFileTest, TextTakenAsUtf8ParsesAsUtf8) {
    const auto xml =
        load("<?xml version=\"1.0\" encoding='latin1'?><a b=\"UTF-8\">&#xE9;&#x20AC;</a>");
    ASSERT_TRUE(xml->isLoaded()) << xml->getLoadError();
    // The references must give two and three bytes. In Latin-1 the first would be the single byte
    // E9, and the euro sign has no code there.
    EXPECT_STREQ(xml->getValue("a"), "\xC3\xA9\xE2\x82\xAC");

    ASSERT_TRUE(xml->saveAs("memory/saved.xml"));
    const auto saved = std::make_unique<DomXMLFile>("saved", "memory/saved.xml", true, false);
    ASSERT_TRUE(saved->isLoaded()) << saved->getLoadError();
    EXPECT_STREQ(saved->getValue("a"), xml->getValue("a"));
}

// Turns the whole tree into text, so that two documents can be compared at once, declarations and
// nesting included.
std::string printed(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    document.Accept(&printer);
    return printer.Str();
}

// A declaration's values come back from the saved file as they were read, also when they
// hold a quote or markup: a value in single quotes with a double quote in it, or one with
// character references. Written as they stand they would end the declaration early and let
// its rest read as elements, at the top or within an element.
TEST_F(DomXMLFileTest, DeclarationValuesSaveAsRead) {
    const struct {
        const char* text;
        const char* path; // an element only the broken save would make
    } cases[] = {
        {"<?xml version='1.0\" ?><a>1</a>", "a"},
        {"<?xml version=\"1.0\" standalone=\"&quot; ?&gt;&lt;a&gt;1&lt;/a&gt;\"?>", "a"},
        {"<r><?xml version='1.0\" ?><a>1</a>'?></r>", "r.a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto xml = load(c.text);
        ASSERT_TRUE(xml->isLoaded()) << xml->getLoadError();
        // Makes sure that the element is not there before the save; otherwise finding it
        // afterwards would prove nothing.
        ASSERT_EQ(xml->getValue(c.path), nullptr);

        ASSERT_TRUE(xml->saveAs("memory/saved.xml"));
        const auto saved = std::make_unique<DomXMLFile>("saved", "memory/saved.xml", true, false);
        ASSERT_TRUE(saved->isLoaded()) << saved->getLoadError();
        EXPECT_EQ(saved->getValue(c.path), nullptr);
        EXPECT_EQ(printed(*saved->getDocument()), printed(*xml->getDocument()));
    }
}

TEST_F(DomXMLFileTest, FailedSaveKeepsThePreviousFileAndSaysSo) {
    files.files["memory/keep.xml"] = "previous";
    DomXMLFile xml("config", "memory/keep.xml", "game");
    // Long enough that the limit of 100 bytes below cuts the file in the middle.
    xml.setValue("game.value", std::string(1000, 'x').c_str());

    const std::string message = "Error: Can't save xml file 'memory/keep.xml'\n";
    // Three ways to fail: nothing can be written, writing stops after 100 bytes, or the data is
    // written and closing fails. In each the old content must still be there, so the new file may
    // replace it only after a successful close.
    for (const int failure : {0, 1, 2}) {
        SCOPED_TRACE(failure);
        files.writeLimit = failure == 0 ? 0 : failure == 1 ? 100 : std::string::npos;
        files.failClose = failure == 2;
        RecordingLogSink log;
        EXPECT_FALSE(xml.save());
        EXPECT_EQ(log.joined(), message);
        EXPECT_EQ(files.files["memory/keep.xml"], "previous");
    }

    RecordingLogSink log;
    EXPECT_FALSE(xml.saveAs("nowhere/game.xml")); // no loader serves it
    EXPECT_EQ(log.joined(), "Error: Can't save xml file 'nowhere/game.xml'\n");

    // With the failures switched off the same object saves normally, so a failed save does not
    // spoil the document.
    files.writeLimit = std::string::npos;
    files.failClose = false;
    EXPECT_TRUE(xml.save());
    EXPECT_EQ(files.files["memory/keep.xml"].rfind(Bom + "<?xml", 0), 0u);
}

} // namespace
