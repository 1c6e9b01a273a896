/*
 * Checks that deleting a FileEntity closes the file it wraps and removes the entity from the
 * EntityManager.
 */
#include "base/core/EntityManager.h"
#include "base/io/NativeFileLoader.h"
#include "base/script/api/FileEntity.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileEntityTest, DeletingTheEntityClosesItsFile) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    NativeFileLoader loader(dir.path(""));
    File* const file = loader.openFile("out.txt", FileModeWrite, false);
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(5, file->write("hello", 5));
    // The entity takes over the file, which the test never closes itself.
    auto* const entity = new FileEntity(file);
    EXPECT_EQ(entity, EntityManager::getInstance().getEntity(entity->getId()));
    EXPECT_EQ(30u, entity->getScriptClassId());
    // Copied now, since the entity cannot be asked after its deletion.
    const u32 id = entity->getId();
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.txt"))) << "written only when closed";
    delete entity;
    EXPECT_EQ(nullptr, EntityManager::getInstance().getEntity(id));
    EXPECT_EQ("hello", TempDir::read(dir.path("out.txt")));
}

} // namespace
