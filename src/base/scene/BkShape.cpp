/*
 * Joins a geometry, its materials and, for skinned meshes, a set of bone nodes into one drawable
 * node, and keeps its world sphere current. Changes that affect the sphere set dirty flags and
 * queue the node; updateBoundingSphere does the work later. setShapeFlags is the one place that
 * creates or frees the skin record, so setGeometry, setSkinBones and the deletion of a bone all go
 * through it. setSkinBones must follow setGeometry, which drops the bindings. Changing the
 * geometry or the materials discards the render object.
 */
#include "base/scene/BkShape.h"

#include "base/3d/IRenderDevice.h"
#include "base/core/Log.h"
#include "base/render/BkMaterial.h"
#include "base/render/CameraState.h"
#include "base/render/MaterialManager.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"
#include "base/render/Shader.h"
#include "base/scene/SceneCulling.h"
#include "base/util/MatrixMath.h"
#include "base/util/QuaternionMath.h"

#include <algorithm>
#include <mutex>

namespace {

// The flag has to be tested before the cast, because a static_cast checks nothing itself.
DynamicGeometry* asDynamicGeometry(Geometry* geometry) {
    if (geometry == nullptr || (geometry->getFlags() & GeometryDynamic) == 0) return nullptr;
    return static_cast<DynamicGeometry*>(geometry);
}

// Shape flags bits 8 and 16 follow the geometry's skinning and colour attributes.
u32 flagsForGeometry(u32 shapeFlags, const Geometry* geometry) {
    // Both bits are cleared first, so nothing survives from an earlier geometry: flags 0x48 with a
    // geometry that has only colours give 0x40 | 0x10 = 0x50.
    u32 result = shapeFlags & ~(ShapeFlagSkinned | ShapeFlagVertexColors);
    const u32 attributes = geometry != nullptr ? geometry->getAttributeFlags() : 0;
    if (attributes & GeometryHasSkinning) result |= ShapeFlagSkinned;
    if (attributes & GeometryHasColors) result |= ShapeFlagVertexColors;
    return result;
}

// Whether bone i is the first occurrence of its node in the list.
bool isFirstOccurrence(const std::vector<RawTransformGroup*>& bones, u32 i) {
    // For bones {A, B, A} the answers are true, true, false, so A gets one delete listener and
    // later loses one.
    return std::find(bones.begin(), bones.begin() + i, bones[i]) == bones.begin() + i;
}

void releaseMaterial(BkMaterial* material) {
    MaterialManager::getInstance().releaseMaterial(material);
}

} // namespace

BkShape::BkShape(const char* name, Geometry* geometry, i32 scriptClassId)
    : CulledTransformGroup(name, scriptClassId < 0 ? ScriptClassId : static_cast<u32>(scriptClassId),
                           PendingShapes, SceneCulling::getInstance().shapeGrid) {
    addClassBits(EntityClassBkShape);
    setGeometry(geometry);
}

BkShape::~BkShape() {
    renderObject.reset();
    std::for_each(materials.begin(), materials.end(), releaseMaterial);
    materials.clear();
    // Clears the skinned flag as well, which takes the shape off its bones' listener lists before
    // it goes.
    setGeometry(nullptr);
    // The pending list and the grid entry are left by the base.
}

void BkShape::releaseGeometry() {
    // The listener must go while the geometry is still held, as dropping the reference below may
    // delete it.
    if (DynamicGeometry* const dynamic = asDynamicGeometry(geometry))
        dynamic->removeBoundingVolumeDirtyListener(this);
    if (geometry == nullptr) return;
    geometry->setOwnerShape(nullptr);
    geometry->setUpdateRegistered(false);
    if (geometry->removeRef() == 0) delete geometry;
    geometry = nullptr;
}

void BkShape::setGeometry(Geometry* newGeometry) {
    if (newGeometry != nullptr) newGeometry->addRef(); // before the old one may be freed
    releaseGeometry();
    geometry = newGeometry;
    renderObject.reset();
    if (DynamicGeometry* const dynamic = asDynamicGeometry(geometry))
        dynamic->addBoundingVolumeDirtyListener(this);
    if (geometry != nullptr) {
        geometry->setOwnerShape(this);
        geometry->setUpdateRegistered(isEffectivelyVisible());
    }
    // Without a geometry the shape is neither skinned nor coloured, so that the skin record
    // exists exactly while the skinned flag is set.
    setShapeFlags(flagsForGeometry(shapeFlags, geometry));
    // If the record is still there, the new geometry is skinned too, but the old bones were bound
    // for the previous one.
    if (skin) unbindBones();
    markBoundsDirty();
}

void BkShape::addMaterial(BkMaterial* material) {
    renderObject.reset();
    {
        const std::lock_guard<std::recursive_mutex> guard(MaterialManager::getInstance().getLock());
        material->addRef();
    }
    materials.push_back(material);
    if (material->isRefractive()) setFlags(NodeFlagRefractive, true);
}

void BkShape::removeFirstMaterial() {
    if (materials.empty()) return;
    renderObject.reset();
    releaseMaterial(materials.front());
    materials.erase(materials.begin());
    // Adding a material can only turn the flag on; taking one away needs a look at those that
    // remain.
    updateRefractiveFlag();
}

void BkShape::updateRefractiveFlag() {
    const bool refractive = std::any_of(materials.begin(), materials.end(),
                                        [](const BkMaterial* m) { return m->isRefractive(); });
    setFlags(NodeFlagRefractive, refractive);
}

void BkShape::setShapeFlags(u32 newFlags) {
    if (newFlags == shapeFlags) return;
    const u32 changed = newFlags ^ shapeFlags;
    shapeFlags = newFlags;
    if (isSkinned() && !skin) {
        skin = std::make_unique<ShapeSkin>();
    } else if (!isSkinned() && skin) {
        // unbindBones reads the bone list from the record, so it has to run before the record is
        // freed.
        unbindBones();
        skin.reset();
    }
    if (changed & ShapeFlagNonRenderable) requestCullingUpdate();
    if (renderObject) renderObject->prepareShaders();
}

void BkShape::markDirty(u32 mask, u32 mode) {
    // The base handles the change first; only then is the effective visibility asked for.
    CulledTransformGroup::markDirty(mask, mode);
    if ((mask & DirtyVisibility) != 0 && geometry != nullptr)
        geometry->setUpdateRegistered(isEffectivelyVisible());
}

void BkShape::markBoundsDirty() {
    // When the sphere changes, its place in the grid is stale as well. requestCullingUpdate marks
    // only the latter, for changes that leave the sphere alone.
    setFlags(NodeFlagBoundsDirty | NodeFlagCullingEntryDirty, true);
    queue();
}

void BkShape::onBoundingVolumeDirty() {
    markBoundsDirty();
}

void BkShape::onWorldTransformationDirty(ScenegraphNode*, u32) {
    markBoundsDirty();
}

void BkShape::onNodeDeleted(Node*) {
    // Only bones are listened to: a shape without one of its bones draws unskinned.
    setShapeFlags(shapeFlags & ~ShapeFlagSkinned);
    markBoundsDirty();
}

void BkShape::requestCullingUpdate() {
    setFlags(NodeFlagCullingEntryDirty, true);
    queue();
}

bool BkShape::mayHaveCullingEntry() const {
    return (shapeFlags & ShapeFlagNonRenderable) == 0;
}

bool BkShape::wantsCullingEntry() const {
    // A sphere of radius 0 gets no grid entry.
    return mayHaveCullingEntry() && bounds.radius > 0.0f;
}

// Follows bone 0 alone: its movement since binding is applied on top of the node's world matrix.
// Right after binding, bone matrix times inverse bind matrix is the identity and the result equals
// world. The returned reference is either the node's own matrix or the caller's skinned, which
// must therefore outlive its use.
const Matrix4& BkShape::getBoundsTransform(Matrix4& skinned) {
    const Matrix4& world = getWorldTransform();
    if (!skin || skin->getBoneCount() == 0) return world;
    Matrix4 boneSkin;
    multiplyAffineMatrices(skin->bones[0]->getWorldTransform(), skin->inverseBindMatrices[0],
                           boneSkin);
    multiplyAffineMatrices(boneSkin, world, skinned);
    return skinned;
}

void BkShape::updateBoundingSphere() {
    if (!hasFlags(NodeFlagBoundsDirty)) return;
    // Cleared before the work and also when there is no volume, so a shape without one is not
    // recomputed at each call.
    setFlags(NodeFlagBoundsDirty, false);
    const BoundingVolume* const model = geometry != nullptr ? geometry->getBoundingVolume() : nullptr;
    if (model == nullptr) {
        bounds.makeEmpty();
        return;
    }
    bounds.copyFrom(*model);
    Matrix4 skinned;
    bounds.transform(getBoundsTransform(skinned));
}

void BkShape::setShaderParameter(const char* name, const f32* values) {
    shaderParameters.set(name, values);
}

const f32* BkShape::findShaderParameter(const char* name) const {
    return shaderParameters.find(name);
}

void BkShape::copyPropertiesTo(BkShape& target) {
    // Overwrites the flags the target took from its own geometry, so a shape that lost a bone
    // passes on its unskinned state.
    target.setShapeFlags(shapeFlags);
    for (BkMaterial* const material : materials) target.addMaterial(material);
    TransformGroup::copyPropertiesTo(*this, target);
}

BkShape* BkShape::clone(const char* name, RawTransformGroup* const* bones, u32 boneCount,
                        bool streamNow) {
    Geometry* const copyGeometry =
        geometry != nullptr ? geometry->cloneForShape(streamNow) : nullptr;
    BkShape* const copy = new BkShape(name, copyGeometry);
    copyPropertiesTo(*copy);
    if (isSkinned()) copy->setSkinBones(bones, boneCount);
    return copy;
}

void BkShape::updateSimulatedGeometry(CameraState& camera) {
    if (geometry != nullptr) geometry->updateForFrame(RenderContext(camera));
}

void BkShape::setRenderObject(std::unique_ptr<IShapeRenderObject> object) {
    renderObject = std::move(object);
}

void BkShape::unbindBones() {
    std::vector<RawTransformGroup*>& bones = skin->bones;
    if (!bones.empty()) bones[0]->removeWorldTransformationDirtyListener(this);
    for (u32 i = 0; i < bones.size(); ++i) {
        if (isFirstOccurrence(bones, i)) bones[i]->removeDeleteListener(this);
    }
    skin->resize(0);
}

void BkShape::listenToBones() {
    std::vector<RawTransformGroup*>& bones = skin->bones;
    if (bones.empty()) return;
    // Bone 0 alone steers the bounds, so it alone needs a transform listener; a deletion matters
    // for each bone.
    bones[0]->addWorldTransformationDirtyListener(this);
    for (u32 i = 0; i < bones.size(); ++i) {
        if (isFirstOccurrence(bones, i)) bones[i]->addDeleteListener(this);
    }
}

void BkShape::setSkinBones(RawTransformGroup* const* bones, u32 count) {
    if (geometry == nullptr || !skin) return;
    unbindBones();
    if (geometry->getSourceMesh() == nullptr) return;
    // Only a warning: all the bones are bound, and the upload later stops at MaxBones.
    if (count > ShapeSkin::MaxBones)
        Log::getInstance().writeText("Warning: Max bones per skinned mesh limit exceeded\n");
    skin->resize(count);
    for (u32 i = 0; i < count; ++i) {
        if (bones[i] == nullptr) {
            // No listener has been added yet, so the list is emptied first. Otherwise
            // setShapeFlags would make unbindBones remove listeners that were never added.
            skin->resize(0);
            setShapeFlags(shapeFlags & ~ShapeFlagSkinned);
            return;
        }
        skin->bones[i] = bones[i];
        invertAffineMatrix(bones[i]->getWorldTransform(), skin->inverseBindMatrices[i]);
    }
    listenToBones();
}

void BkShape::setSkinningShaderConstants(const CameraState& camera, const BkShape& shape,
                                         const Shader& vertexShader) {
    const ShapeSkin* const skin = shape.skin.get();
    if (skin == nullptr || vertexShader.blendMatrices == ShaderHandleAbsent) return;
    IRenderDevice* const device = camera.renderState->device;
    const u32 base = vertexShader.blendMatrices;
    const u32 count = std::min(skin->getBoneCount(), ShapeSkin::MaxBones);
    for (u32 i = 0; i < count; ++i) {
        Matrix4 skinMatrix;
        multiplyAffineMatrices(skin->bones[i]->getWorldTransform(), skin->inverseBindMatrices[i],
                               skinMatrix);
        Quaternion rotation;
        quaternionFromMatrix(skinMatrix, rotation);
        DualQuaternion dq;
        makeDualQuaternion({skinMatrix[12], skinMatrix[13], skinMatrix[14]}, dq, rotation);
        // Two constants per bone: with base 10, bone 3 fills 16 and 17.
        device->setShaderParameter(false, base + 2 * i, &dq.real.w);
        device->setShaderParameter(false, base + 2 * i + 1, &dq.dual.w);
    }
}
