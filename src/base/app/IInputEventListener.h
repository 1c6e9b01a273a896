#pragma once

#include "base/util/Types.h"

// Receives the key and mouse events of the input device. Key codes and modifier bits are
// those of SDL 1.2. Returning true keeps the event from later listeners.
class IInputEventListener {
public:
    virtual ~IInputEventListener() = default;
    virtual bool keyEvent(u16 unicode, i32 key, i32 modifiers, bool isDown) = 0;
    virtual bool mouseEvent(f32 x, f32 y, bool isDown, bool isUp, i32 button) = 0;
};
