// The news notifications downloaded at start-up, and the product filters that decide
// which of them show.

#include "base/app/NotificationManager.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <string>

namespace {

NotificationManager& feed() {
    return NotificationManager::getInstance();
}

void notificationsLoaded(void*, ScriptCallFrame* frame) {
    frame->results[0].setBool(feed().isLoaded());
}

void getNumOfNotifications(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<i32>(feed().getVisibleCount()));
}

// Title, message and url of the visible notification with the index; "" for all three
// when there is none. The texts stay here until the next call (scripts run on the main
// thread only), so the script gets copies without a buffer per call.
void getNotification(void*, ScriptCallFrame* frame) {
    static std::string title, message, url;
    title.clear();
    message.clear();
    url.clear();
    const i32 index = intArgument(frame->args[0]);
    if (index >= 0) feed().getNotification(static_cast<u32>(index), title, message, url);
    frame->results[0].setString(title.c_str());
    frame->results[1].setString(message.c_str());
    frame->results[2].setString(url.c_str());
}

void addNotificationFilter(void*, ScriptCallFrame* frame) {
    const char* const productId = stringArgument(frame->args[0]);
    const char* const version = stringArgument(frame->args[1]);
    if (productId != nullptr) feed().addProductFilter(productId, version != nullptr ? version : "");
}

constexpr u32 String = ScriptTypeString;

const Method functions[] = {
    {"notificationsLoaded", notificationsLoaded, {}, {ScriptTypeBoolean}},
    {"getNumOfNotifications", getNumOfNotifications, {}, {ScriptTypeInteger}},
    {"getNotification",
     getNotification,
     {ScriptTypeInteger},
     {String, String, String}},
    {"addNotificationFilter", addNotificationFilter, {String, String}, {}},
};

} // namespace

ScriptApiArea getNotificationScriptApi() {
    return {functions, {}, nullptr};
}
