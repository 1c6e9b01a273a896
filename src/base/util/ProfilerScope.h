#pragma once

#include "base/util/Profiler.h"

// Brackets a block with a profiler label: begun at construction, ended at destruction.
class ProfilerScope {
public:
    explicit ProfilerScope(ProfilerLabelId label) : label(label) {
        Profiler::getInstance().beginLabel(label);
    }
    ~ProfilerScope() { Profiler::getInstance().endLabel(label); }
    ProfilerScope(const ProfilerScope&) = delete;
    ProfilerScope& operator=(const ProfilerScope&) = delete;

private:
    ProfilerLabelId label;
};
