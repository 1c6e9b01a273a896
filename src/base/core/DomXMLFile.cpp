#include "base/core/DomXMLFile.h"

#include "base/core/ITextFileStore.h"
#include "base/core/Log.h"
#include "base/util/StringUtil.h"
#include "base/util/Utf8.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names are short and mostly spelled alike: a plain loop beats library calls here.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// Stops at the NUL of text, so it never reads past a short text. Inline: a library call
// costs more than comparing a path's few bytes.
inline bool startsWith(const char* text, std::string_view prefix) {
    for (const char c : prefix) {
        if (*text++ != c) return false;
    }
    return true;
}

// Whether text equals the C string in name, as strcmp on name.c_str() tells; inline for the
// same reason.
inline bool equalsCString(const char* text, const std::string& name) {
    for (const char c : name) {
        if (*text != c) return false;
        if (c == '\0') return true;
        ++text;
    }
    return *text == '\0';
}

// The value of the element's attribute of that name, as TiXmlElement::Attribute finds it;
// elements have few attributes with short names, so a loop beats the library's strcmp.
const char* findAttribute(const TiXmlElement& element, const char* name) {
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        if (equalsCString(name, attribute->NameTStr())) return attribute->Value();
    }
    return nullptr;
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

// Path segments end at '.', at the '#' that begins the attribute part, or at the end.
const char* segmentEnd(const char* position) {
    while (*position != '\0' && *position != '.' && *position != '#')
        ++position;
    return position;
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

// The end '>' of the start tag at tag, skipping quoted attribute values; null if none.
const char* startTagEnd(const char* tag) {
    char quote = '\0';
    for (const char* p = tag + 1; *p != '\0'; ++p) {
        if (quote != '\0') {
            if (*p == quote) quote = '\0';
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

// The first start tag that opens an element deeper than limit, or null. Tags are told apart
// as the parser does: comments, CDATA sections, declarations and quoted attribute values
// open nothing.
const char* findTooDeepTag(const char* text, u32 limit) {
    u32 depth = 0;
    for (const char* tag = std::strchr(text, '<'); tag != nullptr; tag = std::strchr(tag, '<')) {
        const char* end = nullptr;
        if (std::strncmp(tag, "<!--", 4) == 0) {
            end = std::strstr(tag + 4, "-->");
        } else if (std::strncmp(tag, "<![CDATA[", 9) == 0) {
            end = std::strstr(tag + 9, "]]>");
        } else if (tag[1] == '?' || tag[1] == '!') {
            end = std::strchr(tag, '>');
        } else if (tag[1] == '/') {
            depth -= depth > 0 ? 1 : 0;
            end = std::strchr(tag, '>');
        } else {
            end = startTagEnd(tag);
            if (end != nullptr && end[-1] != '/' && ++depth > limit) return tag;
        }
        if (end == nullptr) return nullptr;
        tag = end + 1;
    }
    return nullptr;
}

// The text followed by zero bytes for the parser: in UTF-8 it steps over a whole sequence
// from its lead byte, up to three bytes past a terminator that cuts the sequence short,
// and reads on from there (an '&' there starts an entity).
std::string paddedForParse(const char* text) {
    constexpr std::size_t Padding = 8;
    std::string padded(text);
    padded.append(Padding, '\0');
    return padded;
}

// The length of the sequence at text as its lead byte announces it, when the continuation
// bytes follow; 1 for ASCII, 0 for a byte that is part of no sequence. Surrogates and
// overlong forms count as sequences: the parser reads them as such, and makes them of
// character references itself.
std::size_t sequenceLength(const char* text) {
    const auto lead = static_cast<u8>(*text);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    if (lead >= 0xC0 && lead < 0xF8) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<u8>(text[i]) & 0xC0) != 0x80) return 0;
    return length;
}

// The UTF-8 text with each byte that is part of no sequence read as a Latin-1 character.
// The parser steps over as many bytes as a lead byte announces, so a lead byte without its
// continuation bytes takes the markup after it along, but only where it reads the text as
// UTF-8, as it always reads a saved file: that would read otherwise than the document it
// was saved from.
std::string withStrayBytesAsLatin1(const char* text) {
    std::string repaired;
    while (*text != '\0') {
        const std::size_t length = sequenceLength(text);
        if (length != 0) {
            repaired.append(text, length);
            text += length;
            continue;
        }
        u8 bytes[4];
        repaired.append(reinterpret_cast<const char*>(bytes),
                        encodeUtf8(static_cast<u8>(*text++), bytes));
    }
    return repaired;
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

// The library's printer writes a declaration's values as they stand. One read from single
// quotes may hold a double quote, and character references may make any markup: written
// bare, it ends the declaration early and its rest reads as elements of the saved file. The
// values are written as references instead, which the parser reads back as they were.
class DeclarationEscapingPrinter : public TiXmlPrinter {
public:
    using TiXmlPrinter::Visit;

    bool Visit(const TiXmlDeclaration& declaration) override {
        return TiXmlPrinter::Visit(TiXmlDeclaration(escaped(declaration.Version()),
                                                    escaped(declaration.Encoding()),
                                                    escaped(declaration.Standalone())));
    }

private:
    static std::string escaped(const char* value) {
        std::string text;
        TiXmlBase::EncodeString(value, &text);
        return text;
    }
};

struct TextPlace {
    int row;
    int column;
};

// The row and column (both from 1) just after the text's last character.
TextPlace endOfText(const char* text) {
    const char* const end = text + std::strlen(text);
    const char* const lastBreak = std::find(std::make_reverse_iterator(end),
                                            std::make_reverse_iterator(text), '\n')
                                      .base();
    return {static_cast<int>(std::count(text, end, '\n')) + 1,
            static_cast<int>(end - lastBreak) + 1};
}

} // namespace

DomXMLFile::DomXMLFile(const char* name, const char* path, bool convertToUtf8, bool registerEntity,
                       bool keepWhiteSpace, LoadErrors loadErrors)
    : Properties(name, registerEntity, ScriptClassId), keepWhiteSpace(keepWhiteSpace),
      loadErrors(loadErrors) {
    std::string text;
    if (path == nullptr || !ITextFileStore::current().readText(path, text)) {
        loadError = "the file cannot be opened";
        if (loadErrors == LoadErrors::Logged)
            Log::getInstance()
                .writeText("Error: Failed to open xml file ")
                .writeText(orEmpty(path))
                .writeText("'\n");
        return;
    }
    loadText(std::move(text), path, convertToUtf8);
}

DomXMLFile::DomXMLFile(const char* name, const char* fileName, const char* rootName)
    : Properties(name, true, ScriptClassId), loaded(true), fileName(orEmpty(fileName)),
      document(std::make_unique<TiXmlDocument>()) {
    document->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", "no"));
    root = document->LinkEndChild(new TiXmlElement(orEmpty(rootName)))->ToElement();
}

DomXMLFile::~DomXMLFile() = default;

void DomXMLFile::logLoadError(const char* sourceName, int row, const std::string& reason) const {
    if (loadErrors == LoadErrors::Logged)
        Log::getInstance()
            .writeText("Error: ")
            .writeText(orEmpty(sourceName))
            .writeText("(")
            .writeInt(row)
            .writeText("): ")
            .writeText(reason.c_str())
            .writeText("\n");
}

// A short read parses what arrived, and the parser reports what is missing.
void DomXMLFile::loadText(std::string text, const char* path, bool convertToUtf8) {
    const bool textIsUtf8 = isUtf8Text(text.c_str(), text.size());
    if (convertToUtf8) {
        std::string converted =
            textIsUtf8 ? withStrayBytesAsLatin1(text.c_str()) : latin1ToUtf8(text.c_str(), true);
        if (converted != text.c_str()) {
            Log::getInstance()
                .writeText("Warning: converting '")
                .writeText(orEmpty(path))
                .writeText("' to utf8\n");
            text = std::move(converted);
        }
    }
    parseText(text.c_str(), path, textIsUtf8, convertToUtf8);
    fileName = orEmpty(path);
}

void DomXMLFile::parseText(const char* text, const char* sourceName, bool textIsUtf8,
                           bool convertToUtf8) {
    // The remembered lookups point into the document about to go.
    pathSteps.clear();
    lastIndexed.parent = nullptr;
    document = std::make_unique<TiXmlDocument>();
    root = nullptr;
    loaded = false;
    loadError.clear();
    text = orEmpty(text);
    // The parser, the printer and the tree's destructor recurse once per level, so nesting
    // beyond any real file's is refused before it can exhaust the stack.
    if (const char* const tag = findTooDeepTag(text, MaxNestingDepth)) {
        const i32 row = static_cast<i32>(std::count(text, tag, '\n')) + 1;
        const std::string reason =
            "Elements nested deeper than " + std::to_string(MaxNestingDepth) + " levels.";
        loadError = "row " + std::to_string(row) + ": " + reason;
        logLoadError(sourceName, row, reason);
        return;
    }
    {
        // The library's white-space mode is one process-wide switch: parses take turns.
        static std::mutex parseLock;
        const std::lock_guard guard(parseLock);
        TiXmlBase::SetCondenseWhiteSpace(!keepWhiteSpace);
        // A converted text is UTF-8 whatever its declaration names, as a saved file is: read
        // in the declared encoding, a character reference would become one truncated byte.
        document->Parse(paddedForParse(text).c_str(), nullptr,
                        convertToUtf8 ? TIXML_ENCODING_UTF8 : TIXML_DEFAULT_ENCODING);
    }
    loaded = !document->Error();
    root = loaded ? document->FirstChildElement() : nullptr;
    if (!loaded) {
        // Where the parser ran out of text it gives no place: that is the text's end.
        const TextPlace place = document->ErrorRow() > 0
                                    ? TextPlace{document->ErrorRow(), document->ErrorCol()}
                                    : endOfText(text);
        loadError = "row " + std::to_string(place.row) + ", column " +
                    std::to_string(place.column) + ": " + document->ErrorDesc();
        logLoadError(sourceName, place.row, document->ErrorDesc());
        return;
    }
    if (!textIsUtf8 && convertToUtf8) declareUtf8(*document);
}

TiXmlElement* DomXMLFile::findNode(const char* path, bool create, const char** attribute) {
    if (attribute != nullptr) *attribute = nullptr;
    if (!loaded || path == nullptr) return nullptr;

    const char* end = nullptr; // where the element part of the path ends
    TiXmlElement* const element = findRepeated(path, create, end);
    if (element != nullptr && attribute != nullptr && *end == '#') *attribute = end + 1;
    return element;
}

TiXmlElement* DomXMLFile::findRepeated(const char* path, bool create, const char*& end) {
    const std::string& prefix = lastIndexed.prefix;
    if (lastIndexed.parent == nullptr || !startsWith(path, prefix)) {
        return resolvePath(path, create, end);
    }
    // Plain digits only; every other form of index takes the full way.
    const char* const digits = path + prefix.size();
    const char* position = digits;
    i32 index = 0;
    while (isDigit(*position) && position - digits < 9)
        index = index * 10 + (*position++ - '0');
    if (position == digits || position[0] != ')' || (position[1] != '#' && position[1] != '\0')) {
        return resolvePath(path, create, end);
    }
    end = position + 1;
    return findListed(index, create);
}

TiXmlElement* DomXMLFile::findListed(i32 index, bool create) {
    std::vector<TiXmlElement*>& namesakes = lastIndexed.namesakes;
    const auto wanted = static_cast<std::size_t>(index);
    const std::string_view name(lastIndexed.prefix.data() + lastIndexed.nameStart,
                                lastIndexed.prefix.size() - 1 - lastIndexed.nameStart);
    if (wanted >= namesakes.size() && !lastIndexed.listedAll) {
        TiXmlElement* child = namesakes.empty() ? lastIndexed.parent->FirstChildElement()
                                                : namesakes.back()->NextSiblingElement();
        for (; child != nullptr && wanted >= namesakes.size();
             child = child->NextSiblingElement()) {
            if (equalsNoCase(child->ValueStr(), name)) namesakes.push_back(child);
        }
        lastIndexed.listedAll = child == nullptr;
    }
    if (wanted < namesakes.size()) return namesakes[wanted];
    return create ? findIndexed(lastIndexed.parent, name, index, lastIndexed.depth, true) : nullptr;
}

TiXmlElement* DomXMLFile::resolvePath(const char* path, bool create, const char*& end) {
    // Refused before anything is created on the way.
    const char* const elementsEnd = path + std::strcspn(path, "#");
    if (std::count(path, elementsEnd, '.') >= static_cast<std::ptrdiff_t>(MaxNestingDepth)) {
        return nullptr;
    }
    end = segmentEnd(path);
    if (root == nullptr || !equalsNoCase(root->ValueStr(), {path, std::size_t(end - path)})) {
        return nullptr;
    }
    TiXmlElement* element = root;
    TiXmlElement* parent = nullptr;
    const char* start = path;
    std::size_t depth = 0;
    for (; element != nullptr && *end == '.'; ++depth) {
        parent = element;
        start = end + 1;
        end = segmentEnd(start);
        element = findChild(parent, {start, std::size_t(end - start)}, depth, create);
    }
    // An index in the last segment: the next lookup probably asks for the following one.
    const std::string_view last(start, std::size_t(end - start));
    const std::size_t open = last.ends_with(')') ? last.rfind('(') : std::string_view::npos;
    if (element != nullptr && parent != nullptr && open != std::string_view::npos) {
        lastIndexed.prefix.assign(path, std::size_t(start - path) + open + 1);
        lastIndexed.nameStart = std::size_t(start - path);
        lastIndexed.depth = depth - 1;
        lastIndexed.parent = parent;
        lastIndexed.namesakes.clear();
        lastIndexed.listedAll = false;
    }
    return element;
}

TiXmlElement* DomXMLFile::findChild(TiXmlElement* parent, std::string_view segment,
                                    std::size_t depth, bool create) {
    std::string_view name = segment;
    i32 index = 0;
    const std::size_t open = segment.ends_with(')') ? segment.rfind('(') : std::string_view::npos;
    if (open != std::string_view::npos) {
        name = segment.substr(0, open);
        index = parseIndex(segment.substr(open + 1));
    }
    return findIndexed(parent, name, index, depth, create);
}

TiXmlElement* DomXMLFile::findIndexed(TiXmlElement* parent, std::string_view name, i32 index,
                                      std::size_t depth, bool create) {
    if (name.empty() || index < 0) return nullptr;

    // Continue after the element reached last time at this depth when it is a namesake
    // with an index not above the wanted one.
    if (pathSteps.size() <= depth) pathSteps.resize(depth + 1);
    PathStep& step = pathSteps[depth];
    const bool resume =
        step.parent == parent && step.index <= index && equalsNoCase(step.name, name);
    i32 count = resume ? step.index + 1 : 0;
    TiXmlElement* match = resume ? step.element : nullptr;
    TiXmlElement* child = nullptr;
    if (count <= index) child = resume ? match->NextSiblingElement() : parent->FirstChildElement();
    for (; child != nullptr; child = child->NextSiblingElement()) {
        if (!equalsNoCase(child->ValueStr(), name)) continue;
        match = child;
        if (++count > index) break;
    }
    if (count <= index && create && index <= MaxCreatedIndex && isXmlName(name)) {
        for (; count <= index; ++count) {
            match = parent->LinkEndChild(new TiXmlElement(std::string(name)))->ToElement();
        }
        // The listed children may have new namesakes after them.
        if (parent == lastIndexed.parent) lastIndexed.listedAll = false;
    }
    if (match != nullptr) {
        if (!resume) {
            step.parent = parent;
            step.name.assign(name);
        }
        step.index = count - 1;
        step.element = match;
    }
    return count > index ? match : nullptr;
}

const char* DomXMLFile::getValue(const char* path) {
    const char* attribute = nullptr;
    const TiXmlElement* const element = findNode(path, false, &attribute);
    if (element == nullptr) return nullptr;
    if (attribute != nullptr) return findAttribute(*element, attribute);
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
    DeclarationEscapingPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document->Accept(&printer);
    const std::string_view text(printer.CStr(), printer.Size());

    // Saved files begin with the byte order mark.
    std::string marked;
    if (!text.starts_with(ByteOrderMark)) marked.append(ByteOrderMark).append(text);
    // The file layer leaves the system's reason for a failure in errno.
    errno = 0;
    const bool saved = ITextFileStore::current().writeText(path, marked.empty() ? text : marked);
    const int error = errno;
    if (!saved) {
        Log::getInstance()
            .writeText("Error: Can't save xml file '")
            .writeText(path)
            .writeText(error != 0 ? "': " : "'")
            .writeText(error != 0 ? std::strerror(error) : "")
            .writeText("\n");
    }
    return saved;
}
