#pragma once

// Objects of every kind that a call does not name, and a record of how they stand: timers
// and delete listeners, character controllers, script joints, and an object of every class
// that the sweep can make, made only to stand by (the transform group with a listener and
// a controller of its own). A call whose arguments hold no number
// that names them must leave every one of them as it was.

#include "SweptGame.h"

#include "base/app/EngineManager.h"
#include "base/core/EntityManager.h"
#include "base/physics/PhysicsCharacterController.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/physics/ScriptJointTable.h"
#include "base/scene/TransformGroup.h"
#include "base/script/api/ScriptingTimerActionListener.h"

#include <functional>
#include <map>
#include <sstream>
#include <string>

class Bystanders {
public:
    // Listener, controller and joint numbers up to this are looked at.
    static constexpr u32 ProbedIds = 64;
    // The id that the plain value of every number place names: what a call does to it is
    // no bystander's business.
    static constexpr u32 PlainId = 1;

    // Starts the listener ids with two timers that never fire (the first is timer 0, where
    // a value read as 0 would land) and makes an object of every class that make gives
    // one of; the transform group is moved and watched by a delete listener.
    void make(SweptGame& game, const std::map<u32, std::string>& classes,
              const std::function<u32(const std::string&)>& maker) {
        game.run("addTimer(1e9, 'sweepNeverCalled') addTimer(1e9, 'sweepNeverCalled')");
        const auto first = ScriptingActionListener::listeners.find(0);
        EXPECT_TRUE(first != ScriptingActionListener::listeners.end() &&
                    first->second->getKind() == ScriptingActionListener::TimerListenerKind)
            << "timer 0 is not the sweep's own";
        for (const auto& [classId, name] : classes)
            if (const u32 id = maker(name)) entities[id] = classId;
        for (const auto& [id, classId] : entities)
            if (classId == TransformGroupClassId) watchGroup(game, std::to_string(id));
        game.frames(1); // the controller is made
        EXPECT_NE(EngineManager::getInstance().getPhysicsContext()->findController(0), nullptr)
            << "no controller 0 for a value read as 0 to land on";
    }

    // How every bystander stands, by name.
    std::map<std::string, std::string> record() const {
        std::map<std::string, std::string> state;
        recordListeners(state);
        ScenegraphPhysicsContext* const physics = EngineManager::getInstance().getPhysicsContext();
        for (u32 id = 0; id < ProbedIds; ++id) {
            if (id == PlainId) continue;
            const PhysicsCharacterController* const controller = physics->findController(id);
            if (controller != nullptr)
                state["controller " + std::to_string(id)] = controller->isValid() ? "valid" : "invalid";
            if (physics->getScriptJoints().find(id) != nullptr)
                state["joint " + std::to_string(id)] = "alive";
        }
        for (const auto& [id, classId] : entities)
            state["entity " + std::to_string(id)] = describeEntity(id, classId);
        return state;
    }

private:
    static constexpr u32 TransformGroupClassId = 27;

    // Moves the group, hangs a delete listener on it and a character controller (controller
    // 0 when the game has none) on it.
    static void watchGroup(SweptGame& game, const std::string& id) {
        game.run("setTranslation(" + id + ", 1, 2, 3) addDeleteListener(" + id +
                 ", 'sweepNeverCalled') createCCT(" + id + ", 0.3, 1, 0.3, 45, 0.01, 255, 1000)");
    }

    static void recordListeners(std::map<std::string, std::string>& state) {
        for (const auto& [id, listener] : ScriptingActionListener::listeners) {
            if (id == PlainId) continue;
            std::ostringstream text;
            if (listener->getKind() == ScriptingActionListener::TimerListenerKind)
                text << "timer every "
                     << static_cast<const ScriptingTimerActionListener*>(listener)->getInterval();
            else
                text << "delete listener on " << listener->getWatchedNode();
            state["listener " + std::to_string(id)] = text.str();
        }
    }

    static std::string describeEntity(u32 id, u32 classId) {
        Entity* const entity = EntityManager::getInstance().getEntity(id);
        if (entity == nullptr) return "gone";
        std::ostringstream text;
        text << "class " << entity->getScriptClassId() << " named " << entity->getName();
        if (classId == TransformGroupClassId && entity->getScriptClassId() == classId) {
            auto* const group = static_cast<TransformGroup*>(entity);
            const Vector3& t = group->getTranslation();
            text << " at " << t.x << " " << t.y << " " << t.z << " under " << group->getParent()
                 << " with " << group->getNumChildren() << " children";
        }
        return text.str();
    }

    std::map<u32, u32> entities; // id to script class id
};
