/*
 * Makes a CgCompiler only after the front end initialises; otherwise returns null with the reason
 * in errorString.
 */
#include "platform/cg/CgCompiler.h"
#include "platform/cg/CgFrontEnd.h"

std::unique_ptr<IShaderCompiler> createShaderCompiler(std::string& errorString) {
    if (!CgFrontEnd::initializeProcess()) {
        errorString = "The shader front end could not be initialised.";
        return nullptr;
    }
    return std::make_unique<CgCompiler>();
}
