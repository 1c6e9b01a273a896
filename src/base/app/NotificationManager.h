#pragma once

#include "base/app/HttpClient.h"
#include "base/util/Thread.h"
#include "base/util/Types.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One news item of the game's web server.
struct Notification {
    u32 productId = 0;
    u32 version = 0;
    bool isUpdate = false;
    std::string title;
    std::string message;
    std::string url;
    bool visible = false;
};

// "a.b.c.d" packed with a in the highest byte; missing pieces are 0, pieces after the
// fourth are ignored and a piece above 255 carries into the next higher byte.
u32 parseVersionNumber(const char* text);

// The news feed: downloaded once on a background thread, then read by the scripts on the
// main thread. The download thread only appends items and finally publishes the loaded
// flag; the main thread reads the items only after it saw that flag.
class NotificationManager {
public:
    static NotificationManager& getInstance();

    NotificationManager() = default;
    // The thread record's destructor asks a download still running to stop and waits for it
    // (bounded by the client's poll slice), so the manager never goes away under it.
    ~NotificationManager();
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    // Starts the download of address once; does nothing while disabled or once started.
    void startRequest(const char* address);
    static void downloadNotifications(void* manager, const std::atomic<bool>* stopRequested);

    // Main thread only, like the filters and the visibility pass.
    void addNotification(const char* productId, const char* version, bool isUpdate,
                         const char* title, const char* message, const char* url);
    // Waits for the loaded flag: before it, the list belongs to the download thread.
    void updateVisibility();
    u32 getVisibleCount();
    // The n-th visible item's texts; the outputs stay as they were when there is none.
    void getNotification(u32 index, std::string& title, std::string& message, std::string& url);
    void addProductFilter(const char* productId, const char* version);
    bool isLoaded() const { return loaded.load(std::memory_order_acquire); }

    void setEnabled(bool enable) { enabled = enable; }
    bool isEnabled() const { return enabled; }
    // Tests shorten the waits of the download.
    void setHttpLimits(const HttpLimits& limits) { httpLimits = limits; }
    // Blocks until a started download has ended by itself (tests).
    void waitForDownload();
    // Reads the downloaded feed document: its complete items replace the list and the loaded
    // flag is set; a document that does not parse changes nothing. The download calls it
    // with the answer's body; tests hand it documents directly.
    void parseDocument(const char* text);

private:
    void download(const std::atomic<bool>* stopRequested);

    std::unique_ptr<Thread> thread;
    std::atomic<bool> loaded{false};
    bool visibilityDirty = true;
    bool enabled = true;
    std::string address;
    std::map<u32, u32> productFilters;
    u32 visibleCount = 0;
    std::vector<Notification> items;
    HttpLimits httpLimits;
    std::mutex downloadLock;
    std::condition_variable downloadEnded;
    bool downloadFinished = false;
};
