/*
 * Builds the common part of a resource; the Streamable base enters it in the queue before type and
 * name are set.
 */
#include "base/core/Resource.h"

Resource::Resource(const std::string& name, u32 type, StreamQueue* queue)
    : Streamable(queue), type(type), name(name) {}

Resource::~Resource() = default;

void Resource::setCustomReloader(std::unique_ptr<CustomResourceReloader> reloader) {
    customReloader = std::move(reloader);
}
