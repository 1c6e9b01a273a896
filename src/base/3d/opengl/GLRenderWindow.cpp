/*
 * Reads a window's pixels back through the device and passes window events on to the registered
 * listeners. The destructor and readPixels both use the device pointer, so the device has to
 * outlive the window.
 */
#include "base/3d/opengl/GLRenderWindow.h"

#include "base/3d/opengl/GLRenderDevice.h"
#include "base/3d/opengl/WindowEventPump.h"

GLRenderWindow::GLRenderWindow(GLRenderDevice* owner) : device(owner) {}

GLRenderWindow::~GLRenderWindow() {
    device->forgetWindow(this);
}

void GLRenderWindow::resize(u32 newWidth, u32 newHeight) {
    width = newWidth;
    height = newHeight;
}

void GLRenderWindow::addEventListener(IRenderWindowEventListener* listener) {
    listeners.push_back(listener);
}

void GLRenderWindow::processEvents() {
    processWindowEvents(listeners);
}

bool GLRenderWindow::readPixels(void* destination, IRenderDevice*) {
    const GLFunctions& gl = device->functions();
    // Rows of 3-byte pixels are packed without padding.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    IRenderTarget* const previous = device->getCurrentTarget();
    // glReadPixels reads whatever target is bound, so the window is bound for the read and the
    // earlier target is put back afterwards.
    if (previous != this) device->bindTarget(this);
    gl.glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGB,
                    GL_UNSIGNED_BYTE, destination);
    if (previous != this) device->bindTarget(previous);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}
