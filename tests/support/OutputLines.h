#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Expects each line in the program's output, in the given order (other lines between them).
inline void expectInOrder(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = output.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << output;
        at = found + line.size();
    }
}
