/*
 * Checks the script function delete on entities: one that the engine made is refused with a logged
 * error and lives on, one handed over with adoptScriptEntity is destroyed. Scripts name an entity
 * by its id.
 */
#include "base/core/DomXMLFile.h"
#include "base/core/EntityManager.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/ScriptOwnedEntities.h"

#include <memory>

namespace {

class EntityApiTest : public ScriptTest {
protected:
    EntityApiTest() {
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        registerScriptFunctions(*host);
    }
};

TEST_F(EntityApiTest, DeleteRefusesAnEntityTheEngineOwns) {
    // The unique_ptr stays the owner, so the script must not free the object.
    const auto engineFile = std::make_unique<DomXMLFile>("engine", "engine.xml", "root");
    const std::string id = std::to_string(engineFile->getId());
    EXPECT_TRUE(run("delete(" + id + ")"));
    EXPECT_EQ("Error: Can't delete object " + id + ", it was not created by a script\n", takeLog());
    EXPECT_EQ(engineFile.get(), EntityManager::getInstance().getEntity(engineFile->getId()));
    EXPECT_EQ("XMLConfigFile", eval("getClassName(" + id + ")"));
}

TEST_F(EntityApiTest, DeleteEndsAScriptCreatedEntityOnce) {
    auto* const file = new DomXMLFile("script", "script.xml", "root");
    // From here on the script side owns the file; the id is kept because the pointer is dead after
    // the delete.
    const u32 id = adoptScriptEntity(file);
    EXPECT_TRUE(run("delete(" + std::to_string(id) + ")"));
    EXPECT_EQ(nullptr, EntityManager::getInstance().getEntity(id));
    EXPECT_EQ("", takeLog());
}

} // namespace
