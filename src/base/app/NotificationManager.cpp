/*
 * Downloads a list of notifications on a background thread and decides which of them to show.
 * startRequest launches the thread, which fetches and parses the document, stores the items and
 * then sets the loaded flag; queries give nothing before that. Visibility is worked out lazily:
 * adding an item or a product filter marks it stale, and the next query recomputes it.
 */
#include "base/app/NotificationManager.h"

#include "base/core/DomXMLFile.h"
#include "base/util/StringUtil.h"

#include <cstdio>
#include <strings.h>

namespace {

// Null and text that is no hex number give 0, which addProductFilter takes as no id. "1F" gives
// 31.
u32 parseHexId(const char* text) {
    unsigned int value = 0;
    return text != nullptr && std::sscanf(text, "%x", &value) == 1 ? value : 0;
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

Notification makeNotification(const char* productId, const char* version, bool isUpdate,
                              const char* title, const char* message, const char* url) {
    return {parseHexId(productId),
            parseVersionNumber(version),
            isUpdate,
            orEmpty(title),
            orEmpty(message),
            orEmpty(url),
            false};
}

} // namespace

// Packs up to four pieces into one number, the first in the top byte, so that versions compare as
// integers: "1.2.3" becomes 0x01020300, and "1.10" ranks above "1.9". This order holds for pieces
// up to 255; a larger one carries into the piece before it. Further pieces are ignored.
u32 parseVersionNumber(const char* text) {
    std::vector<std::string> pieces;
    tokenizeString(orEmpty(text), ".", pieces, false, true);
    u32 result = 0;
    for (std::size_t i = 0; i < pieces.size() && i < 4; ++i)
        result += parseUInt(pieces[i].c_str()) << (8 * (3 - i));
    return result;
}

NotificationManager& NotificationManager::getInstance() {
    static NotificationManager instance;
    return instance;
}

// The thread goes first: the download still uses the other members until it ends.
NotificationManager::~NotificationManager() {
    thread.reset();
}

void NotificationManager::startRequest(const char* requestAddress) {
    // The thread object stays after the download ends, so a further call does nothing. Only a
    // failed start clears it and leaves room for another try.
    if (!enabled || thread || requestAddress == nullptr) return;
    // Set before the thread starts, because download reads it there.
    address = requestAddress;
    thread = std::make_unique<Thread>(&NotificationManager::downloadNotifications, this,
                                      Thread::DefaultStackSize);
    if (!thread->start()) thread.reset();
}

void NotificationManager::waitForDownload() {
    // Without a started thread nobody would signal the end, and the wait would not return.
    if (!thread) return;
    std::unique_lock guard(downloadLock);
    // The predicate covers a download that ended before this call as well as spurious wake-ups.
    downloadEnded.wait(guard, [this] { return downloadFinished; });
}

void NotificationManager::downloadNotifications(void* manager,
                                                const std::atomic<bool>* stopRequested) {
    static_cast<NotificationManager*>(manager)->download(stopRequested);
}

void NotificationManager::download(const std::atomic<bool>* stopRequested) {
    // The cancel flag goes into a copy, so httpLimits keeps no pointer to the thread's stop flag.
    HttpLimits limits = httpLimits;
    limits.cancel = stopRequested;
    const std::unique_ptr<char[]> answer = httpGet(address.c_str(), limits);
    if (answer) parseDocument(answer.get());
    const std::lock_guard guard(downloadLock);
    // Set after a failed download too, so waiters are released either way. The end of the wait
    // therefore says nothing about success; isLoaded does.
    downloadFinished = true;
    downloadEnded.notify_all();
}

void NotificationManager::parseDocument(const char* text) {
    DomXMLFile document("notifications URL", "", "notifications");
    document.parseText(text, "notifications URL", true, false);
    if (!document.isLoaded()) return;
    // Collected apart and handed over whole: the main thread reads the list once it sees
    // the loaded flag, and the dirty flag is still set from the start.
    std::vector<Notification> parsed;
    const u32 count = document.getNumChildren("notifications");
    for (u32 i = 0; i < count; ++i) {
        const std::string base = "notifications.notification(" + std::to_string(i) + ")";
        const auto value = [&](const char* suffix) {
            return std::string(orEmpty(document.getValue((base + suffix).c_str())));
        };
        const std::string productId = value("#productId");
        const std::string version = value("#version");
        const std::string title = value(".title");
        const std::string message = value(".message");
        const std::string url = value(".url");
        // An item lacking one of these five values is skipped whole. A missing isUpdate is no
        // reason to skip: it reads as "" and counts as false.
        if (productId.empty() || version.empty() || title.empty() || message.empty() || url.empty())
            continue;
        parsed.push_back(makeNotification(productId.c_str(), version.c_str(),
                                          strcasecmp(value("#isUpdate").c_str(), "true") == 0,
                                          title.c_str(), message.c_str(), url.c_str()));
    }
    items = std::move(parsed);
    // Must follow the assignment of items: the release order makes the finished list visible to a
    // thread that reads the flag with acquire order.
    loaded.store(true, std::memory_order_release);
}

void NotificationManager::addNotification(const char* productId, const char* version, bool isUpdate,
                                          const char* title, const char* message, const char* url) {
    items.push_back(makeNotification(productId, version, isUpdate, title, message, url));
    visibilityDirty = true;
}

void NotificationManager::updateVisibility() {
    // Before loading, the stale mark is kept, so the first query after it does the work.
    if (!visibilityDirty || !isLoaded()) return;
    visibleCount = 0;
    for (Notification& item : items) {
        // Products with a filter show only updates newer than the filter's version; products
        // without one show only items that are not updates. With a filter of "1.2", an update to
        // "1.3" is visible and one to "1.2" is not.
        const auto filter = productFilters.find(item.productId);
        if (filter == productFilters.end())
            item.visible = !item.isUpdate;
        else
            item.visible = item.isUpdate && item.version > filter->second;
        visibleCount += item.visible ? 1 : 0;
    }
    visibilityDirty = false;
}

u32 NotificationManager::getVisibleCount() {
    if (!enabled || !isLoaded()) return 0;
    updateVisibility();
    return visibleCount;
}

// index counts visible items only, from 0, in list order. The three strings stay untouched when
// the index is too high or nothing is loaded.
void NotificationManager::getNotification(u32 index, std::string& title, std::string& message,
                                          std::string& url) {
    updateVisibility();
    if (!isLoaded()) return;
    for (const Notification& item : items) {
        if (!item.visible) continue;
        if (index-- == 0) {
            title = item.title;
            message = item.message;
            url = item.url;
            return;
        }
    }
}

void NotificationManager::addProductFilter(const char* productId, const char* version) {
    const u32 id = parseHexId(productId);
    // Id 0 is refused because unreadable ids also parse to 0, and such a filter would apply to all
    // items with an unreadable id.
    if (id == 0) return;
    productFilters.emplace(id, parseVersionNumber(version));
    visibilityDirty = true;
}
