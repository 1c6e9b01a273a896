#pragma once

#include "base/core/Entity.h"
#include "base/io/File.h"

#include <memory>

// The native side of a script File object: an entity that owns one open file. Deleting
// the object closes the file.
class FileEntity : public Entity {
public:
    static constexpr u32 ScriptClassId = 30;

    // Takes the file over.
    explicit FileEntity(File* file) : Entity(nullptr, true, ScriptClassId), file(file) {}

    File* getFile() const { return file.get(); }

private:
    std::unique_ptr<File> file;
};
