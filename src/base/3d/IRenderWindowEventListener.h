#pragma once

// Receives the events of a render window; registered with IRenderWindow::addEventListener.
class IRenderWindowEventListener {
public:
    virtual ~IRenderWindowEventListener() = default;

    // True: the window has the keyboard input or was restored; false: it lost it.
    virtual void onActiveStateChanged(bool active) = 0;
    virtual void onCloseRequested() = 0;
};
