/*
 * Runs CharrowstartApp on the arguments without argv[0]; its result is the exit code.
 */
#include "launcher/CharrowstartApp.h"
#include "launcher/ProcessorCheck.h"

int main(int argc, char** argv) {
    CharrowstartApp app(&isProcessorSupported);
    return app.InitInstance({argv + 1, argv + argc});
}
