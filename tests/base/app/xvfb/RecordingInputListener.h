/*
 * Appends each key or mouse event to a vector in arrival order, so a test can feed input and then
 * check the calls by index.
 */
#pragma once

#include "base/app/IInputEventListener.h"

#include <vector>

// Records the key and mouse events it is given; consumes keys when asked to.
class RecordingInputListener : public IInputEventListener {
public:
    struct Key {
        u16 unicode;
        i32 key;
        i32 modifiers;
        bool isDown;
    };
    struct Mouse {
        f32 x;
        f32 y;
        bool isDown;
        bool isUp;
        i32 button;
    };

    explicit RecordingInputListener(bool consumesKeys = false) : consumesKeys(consumesKeys) {}

    bool keyEvent(u16 unicode, i32 key, i32 modifiers, bool isDown) override {
        keys.push_back({unicode, key, modifiers, isDown});
        return consumesKeys;
    }
    bool mouseEvent(f32 x, f32 y, bool isDown, bool isUp, i32 button) override {
        mice.push_back({x, y, isDown, isUp, button});
        return true;
    }

    // Only the answer of keyEvent depends on this; the key is recorded either way, and mouseEvent
    // returns true regardless.
    bool consumesKeys;
    std::vector<Key> keys;
    std::vector<Mouse> mice;
};
