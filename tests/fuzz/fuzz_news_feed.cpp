// Feeds arbitrary bytes to the news feed as the body of the downloaded answer (text up to
// its first NUL byte, as the HTTP client hands it over; no network), then queries the items
// as the scripts do, before and after registering products. The feed's promises: a document
// that does not parse leaves nothing loaded and nothing visible; every visible item has its
// title, message and url; an index past the visible ones leaves the caller's texts alone.
#include "XmlTreeMutator.h"

#include "base/app/NotificationManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkVisibleItems(NotificationManager& news) {
    const u32 count = news.getVisibleCount();
    for (u32 i = 0; i <= count; ++i) {
        std::string title = "-";
        std::string message = "-";
        std::string url = "-";
        news.getNotification(i, title, message, url);
        const bool defaults = title == "-" && message == "-" && url == "-";
        if (i == count ? !defaults : (title.empty() || message.empty() || url.empty()))
            std::abort();
    }
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    NotificationManager news;
    news.parseDocument(body.c_str());
    if (!news.isLoaded() && news.getVisibleCount() != 0) std::abort();
    checkVisibleItems(news);
    // Products of the seeds, a version that wraps, and an id that reads as 0.
    news.addProductFilter("1a", "1.0.1.0");
    news.addProductFilter("ff", "255.256.65536");
    news.addProductFilter("zz", "1");
    checkVisibleItems(news);
    news.setEnabled(false);
    if (news.getVisibleCount() != 0) std::abort();
    return 0;
}
