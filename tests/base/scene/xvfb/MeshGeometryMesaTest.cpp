// Mesh geometry on the OpenGL device over Mesa under the private X display: the vertex
// layout the device declares is exactly what the geometry packs, also for a mesh whose
// texture-coordinate sets have a gap, and the mesh draws without a GL error.

#include "../MeshFixtures.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/VertexPacking.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Extends the window fixture with stream targets on the GL device and a way to read a vertex
// buffer back.
class MeshGeometryMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        openWindow(64, 64);
        if (windowMissing()) return;
        // Reading the error also clears it, so one left over from opening the window cannot fail
        // the check after drawing.
        device->functions().glGetError();
        setStreamTargets({device.get(), nullptr, nullptr});
    }
    void TearDown() override {
        // The targets hold the device pointer, so they are reset before the base class tears the
        // window down.
        setStreamTargets({});
        MesaWindowTest::TearDown();
    }
    std::vector<u8> storedBytes(IVertexBuffer& buffer) const {
        std::vector<u8> bytes(buffer.getSize());
        const GLFunctions& gl = device->functions();
        // The buffer came from the GL device, which makes the downcast valid. It stays bound after
        // the call.
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLVertexBuffer&>(buffer).getName());
        gl.glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, buffer.getSize(), bytes.data());
        return bytes;
    }
};

TEST_F(MeshGeometryMesaTest, PackedBytesMatchTheDeclaredStride) {
    // The first mask has set 1 without set 0, the second has sets 0 and 2 without 1, and the third
    // has no gap.
    const u32 masks[] = {VertexFormatNormal | VertexFormatTexCoord1,
                         VertexFormatTexCoord0 | VertexFormatTexCoord2 | VertexFormatColor,
                         VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatTexCoord1 |
                             VertexFormatSkinning};
    for (const u32 mask : masks) {
        SCOPED_TRACE(mask);
        IndexedTriangleSetGeometry geometry(nullptr, "gap", makeGridMesh(3, 3, mask).release(),
                                            GeometryBuildTangents, Vector3{}, 0.0f);
        ASSERT_TRUE(geometry.isUsable());
        const IndexedTriangleSet& set = geometry.getTriangleSet();
        // The geometry closes gaps in its own set, so everything below uses set.formatMask and not
        // the mask asked for.
        EXPECT_EQ(set.formatMask, dropTexCoordGaps(mask));
        IVertexBuffer* const buffer = geometry.getVertexBuffer({});
        ASSERT_NE(buffer, nullptr);
        const u32 stride = geometry.getVertexDeclaration()->getVertexSizeInBytes(0);
        EXPECT_EQ(buffer->getSize(), stride * set.vertexCount);
        VertexDeclarationDesc desc;
        // The expected bytes are packed again from the same set, using the format that belongs to
        // the closed-up mask.
        const MeshVertexFormat format = vertexFormatFromMeshFlags(desc, set.formatMask, true);
        std::vector<u8> expected(packedVertexSize(set.formatMask, format.writesTangents) *
                                 set.vertexCount);
        // Unequal sizes would make the byte comparison below pointless, so the test stops here.
        ASSERT_EQ(expected.size(), buffer->getSize());
        packVertexData(set, expected.data(), format.writesTangents, true, format.firstTexCoordSet);
        EXPECT_EQ(storedBytes(*buffer), expected);

        DrawContext context; // its render state, over the GL device
        context.renderState.device = device.get();
        device->beginRenderWindow(0, 0, 64, 64, ClearColor | ClearDepth, nullptr, 1.0f, false);
        device->setVertexBuffer(buffer);
        geometry.drawSubset(context.args(0));
        device->unsetVertexDeclaration();
        device->endRenderWindow();
        EXPECT_EQ(device->functions().glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // A grid of 3 by 3 cells with two triangles each gives 18. The context is new for each
        // mask, so counts do not add up across the loop.
        EXPECT_EQ(context.renderState.statistics[StatRenderedTriangles], 18u);
    }
}

} // namespace
