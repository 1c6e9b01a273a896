#include "base/util/ErrorReport.h"

#include <atomic>

namespace {

// Threads report while the log may still be in the making on another.
std::atomic<ErrorReport::Writer> writer{nullptr};

} // namespace

void ErrorReport::setWriter(Writer newWriter) {
    writer.store(newWriter, std::memory_order_release);
}

void ErrorReport::write(const char* text) {
    if (const Writer current = writer.load(std::memory_order_acquire)) current(text);
}
