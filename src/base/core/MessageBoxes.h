#pragma once

// The user-facing messages of the program. Every message goes to the log and to the
// terminal: to standard error, unless the log itself already reaches standard output (the
// dedicated server's), where the message then stands once, among the log's lines.
// Questions are asked in a window of their own (see QuestionDialog.h) while message boxes
// are allowed and the X display opens; otherwise (always on a dedicated server) they are
// answered no. Either way the question and its answer are logged.

void setMessageBoxesAllowed(bool allowed);
bool areMessageBoxesAllowed();

void showErrorMessage(const char* caption, const char* text);
// True for the answer yes.
bool askYesNo(const char* caption, const char* text);
// True for the answer retry.
bool askRetryCancel(const char* caption, const char* text);

// A log message that the user must see on the terminal too, written as one piece.
void logOnTerminal(const char* text);
