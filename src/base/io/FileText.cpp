/*
 * Collects a file in pieces of up to 4096 bytes until a read gives 0 or -1, so the size is never
 * asked for and whatever arrived before a failure is kept.
 */
#include "base/io/FileText.h"

#include "base/io/File.h"
#include "base/io/FileSystem.h"

#include <memory>

std::string readFileText(const std::string& fileName) {
    const std::unique_ptr<File> file(
        FileSystem::getInstance().openFile(fileName.c_str(), FileModeRead));
    std::string text;
    if (!file) return text;
    char chunk[4096];
    i32 got;
    while ((got = file->read(chunk, sizeof(chunk))) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}
