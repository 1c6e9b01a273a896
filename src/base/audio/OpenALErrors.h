#pragma once

// The AL and ALC error checks every OpenAL call that can fail is followed by.

// Reads alGetError; on an error logs "AL: error ... " and its text, and returns true.
bool checkAlError();
// Reads the ALC error of the current context's device; logs it and returns true on error.
bool checkAlcError();
// checkAlError, followed on an error by the operation's message.
bool alFailed(const char* message);
