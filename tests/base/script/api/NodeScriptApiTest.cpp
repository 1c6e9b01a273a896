/*
 * Checks that setScale logs an error for a dynamic body but still applies the scale. One
 * TransformGroup serves all cases, with its physics flags set directly from C++, and the result is
 * read back with getScale.
 */
#include "base/scene/PhysicsObject.h"
#include "base/scene/TransformGroup.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"

#include <memory>

namespace {

// Node methods on nodes whose physics side scripts cannot set up themselves.
class NodeScriptApiTest : public ScriptTest {
protected:
    NodeScriptApiTest() {
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        registerScriptFunctions(*host);
    }

    std::string id() const { return std::to_string(node->getId()); }

    std::unique_ptr<TransformGroup> node = std::make_unique<TransformGroup>("body");
};

TEST_F(NodeScriptApiTest, ScaleOfADynamicBodyIsReportedYetApplied) {
    const std::string error = "Error: setScale, scale is not allowed for dynamic objects\n";
    const struct {
        u32 flags;
        const char* scale;
        bool reported;
    } cases[] = {
        {0x1 | 0x4, "2, 1, 1", true},  {0x1 | 0x4, "1, 1, 0.5", true},
        {0x1 | 0x4, "1, 1, 1", false}, {0x1, "2, 2, 2", false}, // static body
        {0x4, "2, 2, 2", false},       {0, "3, 3, 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " / " << c.scale);
        node->getPhysicsObject()->flags = c.flags;
        ASSERT_TRUE(run("setScale(" + id() + ", " + c.scale + ")"));
        // Taking the log also empties it, so the next case starts clean.
        EXPECT_EQ(c.reported ? error : "", takeLog());
        // The scales are exactly representable as floats, so they come back as the same text.
        EXPECT_EQ(std::string(c.scale) + ", ",
                  eval("table.concat({getScale(" + id() + ")}, ', ') .. ', '"));
    }
}

} // namespace
