/*
 * Keeps button masks and raw axis values per controller and answers 0 for indices outside the
 * arrays.
 */
#include "base/app/GameControllerDevicesBase.h"

#include <algorithm>
#include <iterator>

u32 GameControllerDevicesBase::getButtons(u32 device) const {
    return device < MaxControllers ? buttonMasks[device] : 0;
}

f32 GameControllerDevicesBase::getAxis(u32 device, u32 axis) const {
    return device < MaxControllers && axis < NumAxes ? axes[device][axis] : 0.0f;
}

// Does not check device: the caller must pass one below MaxControllers.
void GameControllerDevicesBase::clearController(u32 device) {
    buttonMasks[device] = 0;
    std::fill(std::begin(axes[device]), std::end(axes[device]), 0.0f);
}
