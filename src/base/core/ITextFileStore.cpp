#include "base/core/ITextFileStore.h"

#include <atomic>

namespace {

NullTextFileStore nullStore;
// Worker threads may read documents while the file system is made on another thread.
std::atomic<ITextFileStore*> current{&nullStore};

} // namespace

ITextFileStore& ITextFileStore::getCurrent() {
    return *current.load(std::memory_order_acquire);
}

void ITextFileStore::setCurrent(ITextFileStore* store) {
    current.store(store != nullptr ? store : &nullStore, std::memory_order_release);
}
