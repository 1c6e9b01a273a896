#pragma once

#include "base/render/PreprocessorOutput.h"
#include "base/util/Types.h"

#include <memory>
#include <string>
#include <vector>

// A text being read. Positions are offsets from `base`: position 0 is the last consumed
// character (the character before), position 1 the next one to process. Past the end of
// the text every position reads as 0.
struct PreprocessorInput {
    const char* data = nullptr;
    u32 length = 0;
    u32 base = 0;
    std::string text; // the text itself when the input owns it

    std::string name;
    u32 line = 1;
    bool end = false;
    bool inComment = false; // inside an evaluated comment or string: no comment detection
    u32 ambience = 2;       // 0 macro bodies and evaluated text, 1 arguments, 2 main text
    bool inMacro = false;   // argument references are replaced

    std::vector<std::string> ownArguments;
    const std::vector<std::string>* arguments = nullptr; // values of the macro expanded
    std::shared_ptr<const std::vector<std::string>> namedArguments;

    PreprocessorOutput output;

    void setText(std::string owned) {
        text = std::move(owned);
        data = text.data();
        length = static_cast<u32>(text.size());
        base = 0;
        end = length <= 1;
    }
    bool atEnd(u32 position) const { return u64{base} + position >= length; }
    u8 getChar(u32 position) const {
        return atEnd(position) ? 0 : static_cast<u8>(data[base + position]);
    }
    const char* at(u32 position) const { return data + base + position; }
};
