#pragma once

// Structure-aware mutations of XML inputs for libFuzzer. The input is read as a tree
// (XmlTree), changed by one to three of: swapping two children, duplicating, dropping, moving
// or copying an element to any place in the tree (where the format does not expect it),
// renaming an element after another, setting an attribute value or an element's text (or one
// number of a list in them) to a boundary value (0, 1, 255, 256, 65535, 65536, 2^21, 2^31 - 1,
// 2^31, 2^32, -1, NaN, infinities, a huge number or string), and dropping or copying
// attributes; then written back. libFuzzer's own byte mutation stays one of the choices, and
// is taken when the tree result does not fit. Cross-over grafts an element (or an attribute)
// of one input into the other.
//
// A harness uses it by naming the form of its input once at file scope:
//   FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

#include "FuzzMutator.h"
#include "XmlTree.h"

#include <cstddef>
#include <cstdint>

class XmlTreeMutator {
public:
    enum class Form {
        // A document, a fragment of one, or several documents side by side.
        Document,
        // The attributes of one element, as they stand inside its start tag.
        Attributes,
    };

    explicit XmlTreeMutator(Form form) : form(form) {}

    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const;
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const;

private:
    // The tree of an input; false when an attribute list is not one of a single element.
    bool read(const uint8_t* data, size_t size, XmlTree& tree) const;
    // The tree's text into out; 0 when it does not fit or is no attribute list any more.
    size_t write(const XmlTree& tree, uint8_t* out, size_t maxSize) const;

    Form form;
};
