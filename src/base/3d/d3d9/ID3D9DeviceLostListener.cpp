/*
 * Takes a listener off its window's list on destruction, forgetting the window before the call.
 */
#include "base/3d/d3d9/ID3D9DeviceLostListener.h"

#include "base/3d/d3d9/D3D9RenderWindow.h"

ID3D9DeviceLostListener::~ID3D9DeviceLostListener() {
    if (listenerWindow == nullptr) return;
    D3D9RenderWindow* const window = listenerWindow;
    listenerWindow = nullptr;
    window->removeDeviceLostListener(this);
}
