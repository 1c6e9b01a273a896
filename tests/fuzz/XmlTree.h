#pragma once

// An XML text as a tree that writes back to the text, for mutating fuzz inputs. Reading never
// fails: markup it does not take apart (comments, declarations, stray end tags, broken tags)
// is kept as text, and so are elements nested deeper than 256; elements left open end with
// the input. Text and attribute values stay as
// they stand in the input (entities are not replaced), so writing back gives the input again
// but for the spacing inside tags and the end tags of elements left open. A text may hold
// several top-level nodes (a fragment).

#include <string>
#include <string_view>
#include <vector>

struct XmlAttribute {
    std::string name;
    std::string value;
};

struct XmlNode {
    bool isElement = false;
    // The element's name, or the text as it stands.
    std::string text;
    std::vector<XmlAttribute> attributes;
    std::vector<XmlNode> children;
};

class XmlTree {
public:
    static XmlTree read(std::string_view text);
    std::string write() const;

    std::vector<XmlNode> nodes;
};
