#pragma once

class D3D9RenderWindow;

// An owner of Direct3D resources that a device reset destroys. It registers with the
// window (D3D9RenderWindow::addDeviceLostListener) and leaves its list when destroyed.
class ID3D9DeviceLostListener {
public:
    ID3D9DeviceLostListener() = default;
    ID3D9DeviceLostListener(const ID3D9DeviceLostListener&) = delete;
    ID3D9DeviceLostListener& operator=(const ID3D9DeviceLostListener&) = delete;
    virtual ~ID3D9DeviceLostListener();

    // Release what lives in the default pool.
    virtual void onDeviceLost() = 0;
    // Recreate it; false when that failed.
    virtual bool onDeviceReset() = 0;

    D3D9RenderWindow* getListenerWindow() const { return listenerWindow; }
    void setListenerWindow(D3D9RenderWindow* window) { listenerWindow = window; }

private:
    D3D9RenderWindow* listenerWindow = nullptr;
};
