// Feeds arbitrary bytes to the launcher as its configuration "harrowstart.xml", loaded as
// the launcher loads it (no conversion, not registered, a load error said), and builds the
// game's command from "startup.cmdline" with a few sets of launcher arguments, as the
// launcher does before it starts the game (nothing is started here). Whatever the configured
// line holds, the program is the "x86/" path up to its first blank, and the game's argument
// vector ends with every launcher argument intact, unless the command line had to be cut.
#include "FuzzFile.h"
#include "XmlTreeMutator.h"

#include "base/core/DomXMLFile.h"
#include "base/io/Platform.h"
#include "launcher/LauncherConfig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char InputName[] = "fuzz/harrowstart.xml";

using Arguments = std::vector<std::string>;

void checkCommand(const std::string& configured, const Arguments& launcherArguments) {
    std::string program;
    std::string arguments;
    buildGameCommand(configured, launcherArguments, program, arguments);
    if (program.rfind("x86/", 0) != 0 || program.find(' ') != std::string::npos) std::abort();
    const std::string line = buildCommandLine(program, arguments);
    if (line.size() < program.size() + 3 + arguments.size()) return; // cut to its limit
    const Arguments vector = splitCommandLine(line);
    if (vector.size() < launcherArguments.size() ||
        !std::equal(launcherArguments.begin(), launcherArguments.end(),
                    vector.end() - static_cast<std::ptrdiff_t>(launcherArguments.size())))
        std::abort();
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputLoader& loader = fuzzInputLoader(InputName);
    loader.input.assign(data, data + size);
    DomXMLFile config("harrowstart", InputName, false, false);
    if (!config.isLoaded()) {
        if (config.getLoadError().empty()) std::abort();
        return 0;
    }
    const char* const configured = config.getValue("startup.cmdline");
    if (configured == nullptr) return 0;
    for (const Arguments& launcherArguments :
         {Arguments{}, Arguments{"-uninstall"}, Arguments{"-profile", "/home/p/My Games/P", ""}})
        checkCommand(configured, launcherArguments);
    return 0;
}
