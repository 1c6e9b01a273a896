// Runs arbitrary text through the shader preprocessor. The first byte picks the options;
// "#include fuzz.inc" includes the input itself, so include nesting is reached too.
#include "base/io/FileSystem.h"
#include "base/render/Preprocessor.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string includedText;

class TextFile : public File {
public:
    explicit TextFile(const std::string& text) : text(text) { open = true; }
    i32 read(void* buffer, i32 count) override {
        const i32 n = std::min<i32>(count, static_cast<i32>(text.size() - position));
        std::memcpy(buffer, text.data() + position, static_cast<size_t>(n));
        position += static_cast<size_t>(n);
        return n;
    }
    i32 write(const void*, i32) override { return -1; }
    i32 seek(i32 to) override {
        return static_cast<i32>(position = std::min<size_t>(static_cast<size_t>(to), text.size()));
    }
    i32 getSize() override { return static_cast<i32>(text.size()); }
    bool isEof() override { return position == text.size(); }
    u64 getModificationTime() override { return 0; }
    bool hasError() override { return false; }
    bool close() override { return true; }

private:
    std::string text;
    size_t position = 0;
};

class IncludeLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        return mode == FileModeRead && std::strcmp(path, "fuzz.inc") == 0
                   ? new TextFile(includedText)
                   : nullptr;
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return std::strcmp(path, "fuzz.inc") == 0; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<IncludeLoader>());
        return true;
    }();
    (void)registered;
    if (size < 1 || size > 1 << 16) return 0;
    const u8 options = data[0];
    includedText.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string output;
    PreprocessorSettings settings;
    settings.inputText = reinterpret_cast<const char*>(data + 1);
    settings.inputLength = static_cast<u32>(size - 1);
    settings.outputString = &output;
    settings.warnings = (options & 1) != 0;
    settings.lineSync = (options & 2) != 0;
    settings.crLf = (options & 4) != 0;
    settings.keepTrailingBlank = (options & 8) == 0;
    settings.keepComments = (options & 16) != 0;
    settings.workLimit = 1 << 20; // bounded time per input
    Preprocessor preprocessor(settings);
    preprocessor.run();
    return 0;
}
