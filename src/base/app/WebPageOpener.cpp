/*
 * Joins a page to the configured site address and starts the opener program on it as a child
 * process. The settings are one shared object read on each call, so a change takes effect with the
 * next page. Each false return comes before a child exists, so there is nothing to reap then.
 */
#include "base/app/WebPageOpener.h"

#include <cstring>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

bool isWebAddress(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

} // namespace

WebPageOpenerSettings& getWebPageOpenerSettings() {
    static WebPageOpenerSettings settings;
    return settings;
}

bool openWebPage(const char* page, const char* argument) {
    if (page == nullptr || std::strpbrk(page, ":\n\r") != nullptr) return false;
    const WebPageOpenerSettings& settings = getWebPageOpenerSettings();
    std::string address = settings.siteAddress + page;
    if (argument != nullptr && argument[0] != '\0') address.append("?").append(argument);
    // Checks the joined text, so a siteAddress set to another scheme starts nothing.
    if (!isWebAddress(address)) return false;
    std::string opener = settings.opener;
    // posix_spawnp takes writable char pointers, which data() gives; both strings must live until
    // the call returns.
    char* const argv[] = {opener.data(), address.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
    // The opener hands the page to the browser and ends; reaping it must not hold up the
    // main thread.
    if (settings.waitForOpener)
        waitpid(child, nullptr, 0);
    else
        std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return true;
}
