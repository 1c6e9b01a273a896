#pragma once

// Areas of the sample game's 640 x 480 window that change from frame to frame or from run
// to run while the engine's developer overlays show, as ImageMagick -draw arguments for
// WindowCapture (painted black before comparing).

// The frame rate ("%4d FPS" at the top right, over its backing).
inline constexpr const char* FrameRateMask = "-draw 'rectangle 536,0 639,44'";
// The script memory line of the render statistics (under the console, the console's
// background covers what it drew).
inline constexpr const char* ScriptMemoryMask = "-draw 'rectangle 0,210 639,234'";
// The load times of the farm, the sky, the paddock and the terrain in the console's log
// lines (the last two load at once, on two threads, so their lines come in either order).
inline constexpr const char* LoadTimesMask = "-draw 'rectangle 64,159 220,171' "
                                             "-draw 'rectangle 64,189 220,201' "
                                             "-draw 'rectangle 40,220 220,243'";
