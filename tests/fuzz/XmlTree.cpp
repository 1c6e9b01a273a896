/*
 * Reads XML-like text into a tree of element and text nodes and writes such a tree back as text.
 * Reading does not fail: whatever does not parse as a tag is kept as text, and comments, CDATA and
 * declarations are kept as text whole. The reader walks the input once with a stack of open
 * elements, trying a TagReader at a '<' and taking over its position when the tag is accepted.
 * Writing normalises the spacing and quotes inside tags.
 */
#include "XmlTree.h"

#include <algorithm>
#include <cctype>

namespace {

// Deeper elements are read as text, so that writing and deleting the tree stay shallow.
constexpr size_t MaxDepth = 256;

// Bytes from 0x80 on count as letters, so UTF-8 names pass undecoded. The cast matters because
// isalpha is undefined for negative char values.
bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Text that follows text joins the same node, so pieces added one character at a time still end up
// as a single text node.
void appendText(std::vector<XmlNode>& nodes, std::string_view text) {
    if (nodes.empty() || nodes.back().isElement) nodes.push_back(XmlNode{});
    nodes.back().text += text;
}

// The end of a comment, CDATA section, processing instruction or declaration that begins at
// `at` (the input's end if it is not closed), or npos when none begins there.
size_t markupEnd(std::string_view in, size_t at) {
    // The order matters: "<!" is a prefix of the comment and CDATA openings, so it has to come
    // last or a comment would end at its first '>'.
    static constexpr std::string_view kinds[][2] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    for (const auto& [open, close] : kinds) {
        if (in.substr(at, open.size()) != open) continue;
        const size_t end = in.find(close, at + open.size());
        return end == std::string_view::npos ? in.size() : end + close.size();
    }
    return std::string_view::npos;
}

class TagReader {
public:
    TagReader(std::string_view in, size_t at) : in(in), at(at) {}

    // Gives an empty name and stays in place when no name starts here; callers take that as a
    // failed tag.
    std::string_view name() {
        const size_t start = at;
        if (at < in.size() && isNameStart(in[at]))
            while (at < in.size() && isNameChar(in[at]))
                ++at;
        return in.substr(start, at - start);
    }

    // A start tag at '<': the element, whether it closes itself, and the end of the tag.
    bool startTag(XmlNode& node, bool& closed) {
        ++at;
        node.isElement = true;
        node.text = name();
        if (node.text.empty()) return false;
        for (;;) {
            const size_t before = at;
            skipSpaces();
            closed = consume("/>");
            if (closed || consume(">")) return true;
            // No space was skipped, so an attribute would touch what precedes it: <a b="1"c="2">
            // is refused at c.
            if (at == before) return false;
            XmlAttribute attribute;
            attribute.name = name();
            skipSpaces();
            if (attribute.name.empty() || !consume("=")) return false;
            skipSpaces();
            if (at >= in.size() || (in[at] != '"' && in[at] != '\'')) return false;
            const size_t end = in.find(in[at], at + 1);
            if (end == std::string_view::npos) return false;
            attribute.value = in.substr(at + 1, end - at - 1);
            at = end + 1;
            node.attributes.push_back(std::move(attribute));
        }
    }

    // An end tag at "</": its name and the end of the tag.
    bool endTag(std::string_view& tagName) {
        at += 2;
        tagName = name();
        skipSpaces();
        return !tagName.empty() && consume(">");
    }

    size_t position() const { return at; }

private:
    void skipSpaces() {
        while (at < in.size() && isSpace(in[at]))
            ++at;
    }
    bool consume(std::string_view token) {
        if (in.substr(at, token.size()) != token) return false;
        at += token.size();
        return true;
    }

    std::string_view in;
    size_t at;
};

void writeNode(const XmlNode& node, std::string& out) {
    if (!node.isElement) {
        out += node.text;
        return;
    }
    out += '<';
    out += node.text;
    for (const XmlAttribute& attribute : node.attributes) {
        // A value that was read cannot contain the quote that enclosed it, so one holding a double
        // quote came in single quotes and can be written in them again.
        const char quote = attribute.value.find('"') == std::string::npos ? '"' : '\'';
        out += ' ';
        out += attribute.name;
        out += '=';
        out += quote;
        out += attribute.value;
        out += quote;
    }
    // An element read as <a></a> also has no children and comes out as <a/>.
    if (node.children.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    for (const XmlNode& child : node.children)
        writeNode(child, out);
    out += "</";
    out += node.text;
    out += '>';
}

} // namespace

XmlTree XmlTree::read(std::string_view in) {
    XmlTree tree;
    // The children of the open elements, outermost first; only the last one grows, so the
    // others stay in place.
    std::vector<std::vector<XmlNode>*> open{&tree.nodes};
    // Always one shorter than open, whose first entry is the top level: openNames[i] names the
    // element whose children are open[i + 1].
    std::vector<std::string_view> openNames;
    size_t at = 0;
    while (at < in.size()) {
        std::vector<XmlNode>& nodes = *open.back();
        if (in[at] != '<') {
            const size_t next = std::min(in.find('<', at), in.size());
            appendText(nodes, in.substr(at, next - at));
            at = next;
            continue;
        }
        if (const size_t end = markupEnd(in, at); end != std::string_view::npos) {
            appendText(nodes, in.substr(at, end - at));
            at = end;
            continue;
        }
        TagReader reader(in, at);
        std::string_view endName;
        XmlNode element;
        bool closed = false;
        if (in.substr(at, 2) == "</" && reader.endTag(endName)) {
            size_t depth = openNames.size();
            // The innermost open element of that name is closed together with those still open
            // inside it. For <a><b></a> depth falls from 2 to 1, leaving just the top level open,
            // and the tree is written as <a><b/></a>. With no match depth reaches 0 and the tag
            // becomes text.
            while (depth > 0 && openNames[depth - 1] != endName)
                --depth;
            if (depth > 0) {
                open.resize(depth);
                openNames.resize(depth - 1);
                at = reader.position();
                continue;
            }
        } else if (in.substr(at, 2) != "</" && open.size() <= MaxDepth &&
                   reader.startTag(element, closed)) {
            nodes.push_back(std::move(element));
            if (!closed) {
                // The view points into the input, just past the '<', so at must not advance before
                // this.
                openNames.push_back(in.substr(at + 1, nodes.back().text.size()));
                open.push_back(&nodes.back().children);
            }
            at = reader.position();
            continue;
        }
        // Taking just the '<' guarantees progress and lets the rest be read afresh: in "<1<b/>"
        // the text "<1" is followed by a proper element b.
        appendText(nodes, in.substr(at, 1));
        ++at;
    }
    return tree;
}

std::string XmlTree::write() const {
    std::string out;
    for (const XmlNode& node : nodes)
        writeNode(node, out);
    return out;
}
