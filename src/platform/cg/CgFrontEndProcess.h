#pragma once

#include "platform/cg/CgFrontEnd.h"

#include <sys/types.h>

// Runs CgFrontEnd::compile (glslang's HLSL front end and the SPIR-V passes) in a child
// process, forked on first use and kept for the compiles that follow. glslang crashes on
// some malformed sources; then only the child ends: the compile fails with a diagnostic
// and the next compile forks a new child. A child that takes longer than the time limit
// is killed the same way.
class CgFrontEndProcess {
public:
    explicit CgFrontEndProcess(int timeLimitMs = 20000) : timeLimitMs(timeLimitMs) {}
    ~CgFrontEndProcess();
    CgFrontEndProcess(const CgFrontEndProcess&) = delete;
    CgFrontEndProcess& operator=(const CgFrontEndProcess&) = delete;

    bool compile(const std::string& text, bool fragment, const std::string& entryPoint,
                 std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics,
                 CgSourceLines lines);

private:
    bool start();
    void stop();
    // Takes the channel out of the set that later children close.
    void forgetChannel();
    bool exchange(std::vector<u8>& request, std::vector<u8>& reply);

    const int timeLimitMs;
    int channel = -1;
    pid_t child = -1;
    bool spin = false; // wait for replies awake first (several processors)
};
