#include "base/core/DomXMLFile.h"

#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/util/StringUtil.h"
#include "base/util/Utf8.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// Stops at the NUL of text, so it never reads past a short text.
bool startsWithNoCase(const char* text, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] == '\0' || asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    }
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAsciiLetter(char c) {
    return asciiLower(c) >= 'a' && asciiLower(c) <= 'z';
}

// Like atoi: leading blanks, an optional sign, digits up to the first other character;
// no digits give 0. Values beyond the i32 range saturate instead of overflowing.
i32 parseIndex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    i64 value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = std::min<i64>(value * 10 + (text[i] - '0'), i64{INT_MAX} + 1);
    }
    return static_cast<i32>(negative ? -value : std::min<i64>(value, INT_MAX));
}

// A name TinyXML reads back (and XML accepts): a letter, '_' or a non-ASCII byte first,
// then also digits, '-', '.' and ':'. Anything else would make the saved file unreadable.
bool isXmlName(std::string_view name) {
    const auto isStart = [](char c) {
        return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    };
    const auto isInner = [&](char c) {
        return isStart(c) || isDigit(c) || c == '-' || c == '.' || c == ':';
    };
    return !name.empty() && isStart(name[0]) && std::all_of(name.begin() + 1, name.end(), isInner);
}

// UTF-8 when the text begins with the byte order mark, or when it has an XML declaration
// that names no encoding or names "UTF-8"/"UTF8" in the first double-quoted value after
// "encoding".
bool isUtf8Text(const char* text, std::size_t length) {
    if (length >= ByteOrderMark.size() && ByteOrderMark.compare(0, 3, text, 3) == 0) return true;
    const char* const declaration = std::strstr(text, "<?xml");
    if (declaration == nullptr) return false;
    const char* const declarationEnd = std::strstr(declaration, "?>");
    if (declarationEnd == nullptr) return false;
    const char* const encoding = findStringNoCase(declaration, "encoding");
    if (encoding == nullptr || encoding >= declarationEnd) return true;
    const char* const quote = std::strchr(encoding + std::strlen("encoding"), '"');
    if (quote == nullptr) return false;
    return startsWithNoCase(quote + 1, "UTF-8") || startsWithNoCase(quote + 1, "UTF8");
}

// Replaces the first declaration by one naming "utf-8", keeping version and standalone.
void declareUtf8(TiXmlDocument& document) {
    for (TiXmlNode* node = document.FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (TiXmlDeclaration* const old = node->ToDeclaration()) {
            const TiXmlDeclaration replacement(old->Version(), "utf-8", old->Standalone());
            document.InsertBeforeChild(old, replacement);
            document.RemoveChild(old);
            return;
        }
    }
}

bool writeAll(File& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const i32 count = static_cast<i32>(std::min<std::size_t>(bytes.size(), INT_MAX));
        if (file.write(bytes.data(), count) != count) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace

DomXMLFile::DomXMLFile(const char* name, const char* path, bool convertToUtf8, bool registerEntity)
    : Properties(name, registerEntity, ScriptClassId) {
    const std::unique_ptr<File> file(
        path != nullptr ? FileSystem::getInstance().openFile(path, FileModeRead) : nullptr);
    if (!file || !file->isOpen()) {
        Log::getInstance()
            .writeText("Error: Failed to open xml file ")
            .writeText(orEmpty(path))
            .writeText("'\n");
        return;
    }
    loadFromFile(*file, path, convertToUtf8);
}

DomXMLFile::DomXMLFile(const char* name, const char* fileName, const char* rootName)
    : Properties(name, true, ScriptClassId), loaded(true), fileName(orEmpty(fileName)),
      document(std::make_unique<TiXmlDocument>()) {
    document->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", "no"));
    document->LinkEndChild(new TiXmlElement(orEmpty(rootName)));
}

DomXMLFile::~DomXMLFile() = default;

void DomXMLFile::loadFromFile(File& file, const char* path, bool convertToUtf8) {
    std::string text(static_cast<std::size_t>(std::max(file.getSize(), 0)), '\0');
    const i32 got = text.empty() ? 0 : file.read(text.data(), static_cast<i32>(text.size()));
    // A short or failed read parses what arrived, and the parser reports what is missing.
    text.resize(static_cast<std::size_t>(std::clamp<i32>(got, 0, static_cast<i32>(text.size()))));

    const bool textIsUtf8 = isUtf8Text(text.c_str(), text.size());
    if (!textIsUtf8 && convertToUtf8) {
        Log::getInstance()
            .writeText("Warning: converting '")
            .writeText(orEmpty(path))
            .writeText("' to utf8\n");
        text = latin1ToUtf8(text.c_str(), true);
    }
    parseText(text.c_str(), path, textIsUtf8, convertToUtf8);
    fileName = orEmpty(path);
}

void DomXMLFile::parseText(const char* text, const char* sourceName, bool textIsUtf8,
                           bool convertToUtf8) {
    pathSteps.clear(); // they point into the document about to go
    document = std::make_unique<TiXmlDocument>();
    document->Parse(orEmpty(text), nullptr, TIXML_DEFAULT_ENCODING);
    loaded = !document->Error();
    if (!loaded) {
        Log::getInstance()
            .writeText("Error: ")
            .writeText(orEmpty(sourceName))
            .writeText("(")
            .writeInt(document->ErrorRow())
            .writeText("): ")
            .writeText(document->ErrorDesc())
            .writeText("\n");
        return;
    }
    if (!textIsUtf8 && convertToUtf8) declareUtf8(*document);
}

TiXmlElement* DomXMLFile::findNode(const char* path, bool create, const char** attribute) {
    if (attribute != nullptr) *attribute = nullptr;
    if (!loaded || path == nullptr) return nullptr;

    const char* const hash = std::strchr(path, '#');
    const std::string_view elements(path, hash != nullptr ? hash - path : std::strlen(path));
    std::size_t end = elements.find('.');
    TiXmlElement* element = document->FirstChildElement();
    if (element == nullptr || !equalsNoCase(element->ValueStr(), elements.substr(0, end))) {
        return nullptr;
    }
    for (std::size_t depth = 0; element != nullptr && end != std::string_view::npos; ++depth) {
        const std::size_t start = end + 1;
        end = elements.find('.', start);
        const std::size_t length = end == std::string_view::npos ? end : end - start;
        element = findChild(element, elements.substr(start, length), depth, create);
    }
    if (element != nullptr && attribute != nullptr && hash != nullptr) *attribute = hash + 1;
    return element;
}

TiXmlElement* DomXMLFile::findChild(TiXmlElement* parent, std::string_view segment,
                                    std::size_t depth, bool create) {
    std::string_view name = segment;
    i32 index = 0;
    const std::size_t open = segment.rfind('(');
    if (!segment.empty() && segment.back() == ')' && open != std::string_view::npos) {
        name = segment.substr(0, open);
        index = parseIndex(segment.substr(open + 1));
    }
    if (name.empty() || index < 0) return nullptr;

    // Continue after the element reached last time at this depth when it is a namesake
    // with an index not above the wanted one.
    if (pathSteps.size() <= depth) pathSteps.resize(depth + 1);
    PathStep& step = pathSteps[depth];
    i32 count = 0;
    TiXmlElement* match = nullptr;
    TiXmlElement* child = parent->FirstChildElement();
    if (step.parent == parent && step.index <= index && equalsNoCase(step.name, name)) {
        count = step.index + 1;
        match = step.element;
        child = match->NextSiblingElement();
    }
    for (; child != nullptr && count <= index; child = child->NextSiblingElement()) {
        if (equalsNoCase(child->ValueStr(), name)) {
            match = child;
            ++count;
        }
    }
    if (count <= index && create && index <= MaxCreatedIndex && isXmlName(name)) {
        for (; count <= index; ++count) {
            match = parent->LinkEndChild(new TiXmlElement(std::string(name)))->ToElement();
        }
    }
    if (match != nullptr) {
        step.parent = parent;
        step.name.assign(name);
        step.index = count - 1;
        step.element = match;
    }
    return count > index ? match : nullptr;
}

const char* DomXMLFile::getValue(const char* path) {
    const char* attribute = nullptr;
    const TiXmlElement* const element = findNode(path, false, &attribute);
    if (element == nullptr) return nullptr;
    if (attribute != nullptr) return element->Attribute(attribute);
    const TiXmlNode* const first = element->FirstChild();
    return first != nullptr && first->ToText() != nullptr ? first->Value() : nullptr;
}

void DomXMLFile::setValue(const char* path, const char* value) {
    if (path == nullptr || value == nullptr) return;
    const char* const hash = std::strchr(path, '#');
    if (hash != nullptr && !isXmlName(hash + 1)) return; // it could not be read back

    const char* attribute = nullptr;
    TiXmlElement* const element = findNode(path, true, &attribute);
    if (element == nullptr) return;
    if (attribute != nullptr) {
        element->SetAttribute(attribute, value);
        return;
    }
    TiXmlNode* const first = element->FirstChild();
    if (first == nullptr) {
        element->LinkEndChild(new TiXmlText(value));
    } else if (first->ToText() != nullptr) {
        first->SetValue(value);
    }
}

bool DomXMLFile::hasProperty(const char* path) {
    return findNode(path, false) != nullptr;
}

u32 DomXMLFile::getNumChildren(const char* path) {
    const TiXmlElement* const element = findNode(path, false);
    if (element == nullptr) return 0;
    u32 count = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        ++count;
    }
    return count;
}

bool DomXMLFile::save() {
    return saveAs(fileName.c_str());
}

bool DomXMLFile::saveAs(const char* path) {
    if (!loaded || path == nullptr) return false;
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document->Accept(&printer);
    const std::string_view text(printer.CStr(), printer.Size());

    // The file replaces the previous one only at close, and only when every byte arrived.
    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(path, FileModeWrite));
    bool saved = file && file->isOpen();
    if (saved && !text.starts_with(ByteOrderMark)) saved = writeAll(*file, ByteOrderMark);
    saved = saved && writeAll(*file, text);
    if (file) saved = file->close() && saved;
    if (!saved) {
        Log::getInstance()
            .writeText("Error: Can't save xml file '")
            .writeText(path)
            .writeText("'\n");
    }
    return saved;
}
