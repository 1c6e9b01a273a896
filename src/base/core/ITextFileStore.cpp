#include "base/core/ITextFileStore.h"

#include <atomic>

namespace {

NullTextFileStore nullStore;
// Worker threads may read documents while the file system is made on another thread.
std::atomic<ITextFileStore*> installed{&nullStore};

} // namespace

ITextFileStore& ITextFileStore::current() {
    return *installed.load(std::memory_order_acquire);
}

void ITextFileStore::setCurrent(ITextFileStore* store) {
    installed.store(store != nullptr ? store : &nullStore, std::memory_order_release);
}
