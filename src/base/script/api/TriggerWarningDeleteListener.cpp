/*
 * Logs a warning that names the dying node, then has the engine manager drop its trigger callback,
 * through one shared listener that is created at first use.
 */
#include "base/script/api/TriggerWarningDeleteListener.h"

#include "base/app/EngineManager.h"
#include "base/core/Log.h"

TriggerWarningDeleteListener& TriggerWarningDeleteListener::getInstance() {
    static TriggerWarningDeleteListener instance;
    return instance;
}

void TriggerWarningDeleteListener::onNodeDeleted(Node* node) {
    Log::getInstance()
        .writeText("Warning: Deleting object '")
        .writeText(node->getName())
        .writeText("' before all triggers are removed\n");
    EngineManager::getInstance().removeTriggerCallback(node);
}
