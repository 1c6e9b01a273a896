/*
 * Turns zero-based button and axis numbers into fixed labels by table position.
 */
#include "base/app/GameControllerLabels.h"

#include <iterator>

namespace {
// The position is the button number, so the order matters: 15 gives "16", 16 gives "DP-Up" and 20
// gives "17".
constexpr const char* buttonLabels[] = {
    "1",  "2",  "3",  "4",  "5",  "6",     "7",        "8",       "9",       "10", "11",
    "12", "13", "14", "15", "16", "DP-Up", "DP-Right", "DP-Down", "DP-Left", "17", "18",
    "19", "20", "21", "22", "23", "24",    "25",       "26",      "27",      "28"};
constexpr const char* axisLabels[] = {"Axis 1", "Axis 2", "Axis 3", "Axis 4", "Axis 5", "Axis 6"};
} // namespace

const char* getDefaultButtonLabel(u32 button) {
    return button < std::size(buttonLabels) ? buttonLabels[button] : "";
}

const char* getDefaultAxisLabel(u32 axis) {
    return axis < std::size(axisLabels) ? axisLabels[axis] : "";
}
