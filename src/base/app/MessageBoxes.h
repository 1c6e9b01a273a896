#pragma once

// The user-facing messages of the program. Every message goes to standard error and to
// the log (so it is seen also before any log sink exists and on a dedicated server).
// Questions are asked on the terminal only while message boxes are allowed and standard
// input is a terminal; otherwise (always on a dedicated server) they are answered no.

void setMessageBoxesAllowed(bool allowed);
bool areMessageBoxesAllowed();

void showErrorMessage(const char* caption, const char* text);
// True for the answer yes.
bool askYesNo(const char* caption, const char* text);
// True for the answer retry.
bool askRetryCancel(const char* caption, const char* text);
