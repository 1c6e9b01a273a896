#pragma once

// The process group that takes the terminal back when the launcher ends: that of the
// shell which started the launcher as a foreground job. A game started there, and left
// running by the launcher, still hears the terminal's Ctrl+C. ProcessStartOptions's
// KeepProcessGroup when the launcher is no such job (no terminal, not in the foreground, or
// already in its parent's group, as under a shell without job control).
int findShellProcessGroup();
