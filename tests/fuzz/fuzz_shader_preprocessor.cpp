// Runs arbitrary text through the shader preprocessor. The first byte picks the options;
// "#include fuzz.inc" includes the input itself, so include nesting is reached too.
#include "FuzzTextFile.h"
#include "base/io/FileSystem.h"
#include "base/render/Preprocessor.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The input without its option byte. It is refilled for each input, because the loader that reads
// it is registered once and outlives them.
std::string includedText;

class IncludeLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        return mode == FileModeRead && std::strcmp(path, "fuzz.inc") == 0
                   ? new FuzzTextFile(includedText)
                   : nullptr;
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return std::strcmp(path, "fuzz.inc") == 0; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs once per process, so repeated inputs do not pile up loaders.
    static const bool registered = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<IncludeLoader>());
        return true;
    }();
    (void)registered;
    // The option byte must exist; a one-byte input gives an empty text.
    if (size < 1 || size > 1 << 16) return 0;
    const u8 options = data[0];
    includedText.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string output;
    PreprocessorSettings settings;
    // Points into the fuzzer's buffer, which has no terminating zero, so the length must go with
    // it.
    settings.inputText = reinterpret_cast<const char*>(data + 1);
    settings.inputLength = static_cast<u32>(size - 1);
    settings.outputString = &output;
    settings.warnings = (options & 1) != 0;
    settings.lineSync = (options & 2) != 0;
    settings.crLf = (options & 4) != 0;
    // This bit is inverted: options 9 (8 + 1) turns warnings on and the trailing blank off.
    settings.keepTrailingBlank = (options & 8) == 0;
    settings.keepComments = (options & 16) != 0;
    // A text including itself twice doubles at each level, so the input size alone does not bound
    // the work.
    settings.workLimit = 1 << 20; // bounded time per input
    Preprocessor preprocessor(settings);
    preprocessor.run();
    return 0;
}
