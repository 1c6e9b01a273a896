#pragma once

#include <vector>

class IRenderWindowEventListener;

// Delivers the queued window events (activation changes and quit requests) to listeners, in
// the order they were added. Every other SDL event stays queued for the input devices.
void processWindowEvents(const std::vector<IRenderWindowEventListener*>& listeners);
