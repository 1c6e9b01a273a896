/*
 * Turns an XML input into a tree, changes it through randomly picked small mutations and writes it
 * back over the input bytes. An input that cannot be read in the chosen form goes to libFuzzer's
 * byte mutation instead. The mutations locate their targets through an index of pointers into the
 * tree, built afresh for each one because an edit can move the nodes it points to. An attribute
 * list takes the same path, wrapped as the start tag of a made-up element and unwrapped on
 * writing. Cross-over reads two inputs and copies a piece of the second into the first. All
 * choices are drawn from the seed.
 */
#include "XmlTreeMutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Where an element stands: its list of siblings and its index in it.
struct Place {
    // Points into the tree, which owns the list, so a place is valid only while neither this list
    // nor one above it changes.
    std::vector<XmlNode>* siblings;
    size_t index;

    XmlNode& node() const { return (*siblings)[index]; }
};

// The node lists of a tree (the top level and each element's children) and its elements, in
// document order. Any change to the tree makes them stale.
struct TreeIndex {
    // The top-level list goes in first, even when it is empty, so there is at least one list to
    // pick from.
    std::vector<std::vector<XmlNode>*> lists;
    std::vector<Place> elements;

    explicit TreeIndex(XmlTree& tree) { add(tree.nodes); }

    // Recurses once per level of nesting. Text nodes get no entry, neither as elements nor for
    // their child list, so nothing is inserted below a text.
    void add(std::vector<XmlNode>& nodes) {
        lists.push_back(&nodes);
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].isElement) continue;
            elements.push_back({&nodes, i});
            add(nodes[i].children);
        }
    }

    std::vector<Place> elementsWithAttributes() const {
        std::vector<Place> found;
        std::copy_if(elements.begin(), elements.end(), std::back_inserter(found),
                     [](const Place& place) { return !place.node().attributes.empty(); });
        return found;
    }

    // Attribute values, and the texts inside elements that are not blank.
    std::vector<std::string*> values() const {
        std::vector<std::string*> found;
        for (const Place& place : elements) {
            for (XmlAttribute& attribute : place.node().attributes)
                found.push_back(&attribute.value);
            for (XmlNode& child : place.node().children)
                if (!child.isElement &&
                    child.text.find_first_not_of(" \t\r\n") != std::string::npos)
                    found.push_back(&child.text);
        }
        return found;
    }
};

// The node is taken by value: it is often a copy of one in the same list, and a reference would
// dangle once the insertion shifts or reallocates that list. The + 1 makes the end of the list a
// possible position, which also lets an empty list take a node.
void insertAnywhere(std::vector<XmlNode>& list, XmlNode node, FuzzRandom& random) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(pickBelow(random, list.size() + 1)),
                std::move(node));
}

constexpr const char* BoundaryValues[] = {
    "0",          "1",          "255", "256", "65535", "65536", "2097152", "2147483647",
    "2147483648", "4294967296", "-1",  "nan", "-nan",  "inf",   "-inf",    ""};

// A boundary value, or a huge number or string of up to the room left (at least 256 bytes).
std::string boundaryValue(FuzzRandom& random, size_t room) {
    // The two choices past the table stand for the long strings: with 16 entries, 16 gives a run
    // of '9' and 17 a run of 'x'.
    const size_t choice = pickBelow(random, std::size(BoundaryValues) + 2);
    if (choice < std::size(BoundaryValues)) return BoundaryValues[choice];
    // A room of 1000 gives 256 + (0 to 744), so 256 to 1000 characters. A room below 256 is raised
    // to 256, which gives exactly 256; the result may then be too long, and write refuses it.
    const size_t length = 256 + pickBelow(random, std::max<size_t>(room, 256) - 255);
    return std::string(length, choice == std::size(BoundaryValues) ? '9' : 'x');
}

// The whole value, or one of the numbers of a list in it, becomes a boundary value.
void setBoundaryValue(std::string& value, FuzzRandom& random, size_t room) {
    // Start and length of each number: "1 0.5,3" gives (0, 1), (2, 3) and (6, 1). The last one has
    // no separator after it, so min turns npos into the end of the value, and the next search ends
    // the loop.
    std::vector<std::pair<size_t, size_t>> tokens;
    for (size_t at = value.find_first_not_of(" \t\r\n,;"); at != std::string::npos;) {
        const size_t end = std::min(value.find_first_of(" \t\r\n,;", at), value.size());
        tokens.emplace_back(at, end - at);
        at = value.find_first_not_of(" \t\r\n,;", end);
    }
    const std::string replacement = boundaryValue(random, room);
    // With fewer than two tokens there is no list to keep, so the whole value goes, blank ones
    // included.
    if (tokens.size() < 2 || pickBelow(random, 2) == 0) {
        value = replacement;
        return;
    }
    const auto [start, length] = tokens[pickBelow(random, tokens.size())];
    // The separators stay: putting 256 for the middle token of "1 0.5,3" gives "1 256,3".
    value.replace(start, length, replacement);
}

using Mutation = bool (*)(XmlTree& tree, FuzzRandom& random, size_t room);

bool swapChildren(XmlTree& tree, FuzzRandom& random, size_t) {
    std::vector<std::vector<XmlNode>*> lists = TreeIndex(tree).lists;
    // A list needs two nodes to swap. Texts count too, and a swapped element takes its whole
    // subtree along.
    std::erase_if(lists, [](const std::vector<XmlNode>* list) { return list->size() < 2; });
    if (lists.empty()) return false;
    std::vector<XmlNode>& list = *lists[pickBelow(random, lists.size())];
    std::swap(list[pickBelow(random, list.size())], list[pickBelow(random, list.size())]);
    return true;
}

bool duplicateElement(XmlTree& tree, FuzzRandom& random, size_t) {
    const TreeIndex index(tree);
    if (index.elements.empty()) return false;
    const Place place = index.elements[pickBelow(random, index.elements.size())];
    insertAnywhere(*place.siblings, place.node(), random);
    return true;
}

bool dropElement(XmlTree& tree, FuzzRandom& random, size_t) {
    const TreeIndex index(tree);
    if (index.elements.empty()) return false;
    const Place place = index.elements[pickBelow(random, index.elements.size())];
    place.siblings->erase(place.siblings->begin() + static_cast<std::ptrdiff_t>(place.index));
    return true;
}

// An element moves, or a copy of it goes, to any place in the tree.
bool moveElement(XmlTree& tree, FuzzRandom& random, size_t) {
    const TreeIndex before(tree);
    if (before.elements.empty()) return false;
    const Place place = before.elements[pickBelow(random, before.elements.size())];
    // Copied before the erase, which destroys the original or shifts its siblings over it.
    XmlNode moved = place.node();
    if (pickBelow(random, 2) == 0)
        place.siblings->erase(place.siblings->begin() + static_cast<std::ptrdiff_t>(place.index));
    // The erase may have moved or destroyed lists that the first index points to, so the target
    // comes from a new one. A moved element is already gone from it and cannot land inside itself;
    // a copied one can land inside its original.
    const TreeIndex after(tree);
    insertAnywhere(*after.lists[pickBelow(random, after.lists.size())], std::move(moved), random);
    return true;
}

bool renameElement(XmlTree& tree, FuzzRandom& random, size_t) {
    const TreeIndex index(tree);
    if (index.elements.size() < 2) return false;
    index.elements[pickBelow(random, index.elements.size())].node().text =
        index.elements[pickBelow(random, index.elements.size())].node().text;
    return true;
}

bool setValue(XmlTree& tree, FuzzRandom& random, size_t room) {
    const std::vector<std::string*> values = TreeIndex(tree).values();
    if (values.empty()) return false;
    setBoundaryValue(*values[pickBelow(random, values.size())], random, room);
    return true;
}

bool dropAttribute(XmlTree& tree, FuzzRandom& random, size_t) {
    const std::vector<Place> owners = TreeIndex(tree).elementsWithAttributes();
    if (owners.empty()) return false;
    std::vector<XmlAttribute>& attributes =
        owners[pickBelow(random, owners.size())].node().attributes;
    attributes.erase(attributes.begin() +
                     static_cast<std::ptrdiff_t>(pickBelow(random, attributes.size())));
    return true;
}

// An attribute of one element is copied to any element, itself included.
bool copyAttribute(XmlTree& tree, FuzzRandom& random, size_t) {
    const TreeIndex index(tree);
    const std::vector<Place> owners = index.elementsWithAttributes();
    if (owners.empty()) return false;
    const std::vector<XmlAttribute>& from =
        owners[pickBelow(random, owners.size())].node().attributes;
    // A copy, because both picks may be the same element, and the insertion would then move the
    // attribute being read. The target may already have an attribute of that name; both are kept.
    const XmlAttribute copied = from[pickBelow(random, from.size())];
    std::vector<XmlAttribute>& to =
        index.elements[pickBelow(random, index.elements.size())].node().attributes;
    to.insert(to.begin() + static_cast<std::ptrdiff_t>(pickBelow(random, to.size() + 1)), copied);
    return true;
}

constexpr Mutation DocumentMutations[] = {swapChildren,  duplicateElement, dropElement,
                                          moveElement,   renameElement,    setValue,
                                          dropAttribute, copyAttribute};
// Only mutations that leave a single childless element with its one-letter name, as write relies
// on both. Without children, setValue finds attribute values only.
constexpr Mutation AttributeMutations[] = {setValue, dropAttribute, copyAttribute};

bool isAttributeList(const XmlTree& tree) {
    return tree.nodes.size() == 1 && tree.nodes[0].isElement && tree.nodes[0].children.empty();
}

} // namespace

size_t XmlTreeMutator::mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
    FuzzRandom random(seed);
    XmlTree tree;
    if (!read(data, size, tree)) return LLVMFuzzerMutate(data, size, maxSize);
    // The comparison keeps the unsigned subtraction from wrapping when the input is already larger
    // than the limit.
    const size_t room = maxSize > size ? maxSize - size : 0;
    const auto step = [&] {
        if (form == Form::Attributes)
            return AttributeMutations[pickBelow(random, std::size(AttributeMutations))](
                tree, random, room);
        return DocumentMutations[pickBelow(random, std::size(DocumentMutations))](tree, random,
                                                                                  room);
    };
    return mutateInSteps(data, size, maxSize, random, step,
                         [&] { return write(tree, data, maxSize); });
}

size_t XmlTreeMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                 size_t size2, uint8_t* out, size_t maxOutSize,
                                 unsigned seed) const {
    FuzzRandom random(seed);
    XmlTree into;
    XmlTree from;
    if (!read(data1, size1, into) || !read(data2, size2, from)) return 0;
    if (form == Form::Attributes) {
        // A successful read in this form guarantees exactly one element in each tree, so nodes[0]
        // exists.
        const std::vector<XmlAttribute>& source = from.nodes[0].attributes;
        if (source.empty()) return 0;
        std::vector<XmlAttribute>& target = into.nodes[0].attributes;
        target.insert(target.begin() +
                          static_cast<std::ptrdiff_t>(pickBelow(random, target.size() + 1)),
                      source[pickBelow(random, source.size())]);
        return write(into, out, maxOutSize);
    }
    const TreeIndex source(from);
    if (source.elements.empty()) return 0;
    const TreeIndex target(into);
    // The grafted element is copied with its subtree, and the other input's tree stays as it was.
    insertAnywhere(*target.lists[pickBelow(random, target.lists.size())],
                   source.elements[pickBelow(random, source.elements.size())].node(), random);
    return write(into, out, maxOutSize);
}

bool XmlTreeMutator::read(const uint8_t* data, size_t size, XmlTree& tree) const {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (form == Form::Document) {
        tree = XmlTree::read(text);
        return true;
    }
    // The nodes hold their own strings, so neither this temporary text nor the input buffer has to
    // outlive the read. Input that closes the start tag early and opens another element gives the
    // wrapper a child, and is refused.
    tree = XmlTree::read("<a " + std::string(text) + "/>");
    return isAttributeList(tree);
}

size_t XmlTreeMutator::write(const XmlTree& tree, uint8_t* out, size_t maxSize) const {
    std::string text = tree.write();
    if (form == Form::Attributes) {
        // "<a" and "/>" around the list.
        if (!isAttributeList(tree)) return 0;
        // Cuts two characters at each end: of 10 written characters, the middle 6 remain.
        text = text.substr(2, text.size() - 4);
    }
    // Checked before the copy, so a refused result leaves the buffer as it was; in mutate that
    // buffer still holds the input.
    if (text.empty() || text.size() > maxSize) return 0;
    std::memcpy(out, text.data(), text.size());
    return text.size();
}
