#pragma once

// Where the code of this lowest floor reports the failures it does not only return. The
// log lies above it and hands in its writer when it is made; before that no sink exists
// to hear a report, so reports go nowhere.
class ErrorReport {
public:
    using Writer = void (*)(const char* text);

    static void setWriter(Writer writer);
    // text is a whole line, "Error: ...\n".
    static void write(const char* text);
};
