/*
 * Keeps two forms of a node's local transform in step: the matrix held by the base class and the
 * translation, rotation and scale held here. Setting a matrix only marks the three vectors stale,
 * and they are extracted when next needed. Setting a vector rebuilds the matrix at once through
 * the base setter, which leaves the vectors current.
 */
#include "base/scene/TransformGroup.h"

#include "base/scene/PhysicsObject.h"
#include "base/util/MatrixMath.h"

#include <cmath>

namespace {

// Gives `to` what a clone of source would: a plain object's flags are copied into the plain
// object `to` already holds, instead of replacing it; any other object is cloned for `to`.
void copyPhysicsObject(const PhysicsObject& source, TransformGroup& to) {
    // Both nodes must already hold a physics object, as neither pointer is checked.
    PhysicsObject& target = *to.getPhysicsObject();
    if (source.isPlain() && target.isPlain()) {
        target.flags = source.flags;
        target.changedSettings = source.flags;
        return;
    }
    to.setPhysicsObject(source.clone(&to));
}

} // namespace

TransformGroup::TransformGroup(const char* name) : TransformGroup(name, ScriptClassId) {}

TransformGroup::TransformGroup(const char* name, u32 scriptClassId)
    : RawTransformGroup(name, scriptClassId) {
    addClassBits(EntityClassTransformGroup);
}

void TransformGroup::setLocalTransform(const Matrix4& m, u32 mode) {
    RawTransformGroup::setLocalTransform(m, mode);
    setFlags(NodeFlagTRSStale, true);
}

void TransformGroup::updateTRSFromMatrix() {
    if (!hasFlags(NodeFlagTRSStale)) return;
    const Matrix4& m = getLocalTransform();
    translation = {m[12], m[13], m[14]};
    // The scale has to be extracted first because the angle extraction takes it as input.
    scale = getMatrixScale(m);
    matrixToEulerAngles(m, &scale, rotation);
    setFlags(NodeFlagTRSStale, false);
}

const Vector3& TransformGroup::getTranslation() {
    updateTRSFromMatrix();
    return translation;
}

const Vector3& TransformGroup::getRotation() {
    updateTRSFromMatrix();
    return rotation;
}

const Vector3& TransformGroup::getScale() {
    updateTRSFromMatrix();
    return scale;
}

void TransformGroup::setTranslation(const Vector3& t) {
    // Brings the other two vectors up to date first; otherwise the rebuild would overwrite a newly
    // set matrix with their old values. The rotation and scale setters rely on the same step.
    updateTRSFromMatrix();
    translation = t;
    rebuildLocalTransform();
}

void TransformGroup::setRotation(const Vector3& r) {
    updateTRSFromMatrix();
    rotation = r;
    rebuildLocalTransform();
}

void TransformGroup::setScale(const Vector3& s) {
    updateTRSFromMatrix();
    scale = s;
    rebuildLocalTransform();
}

void TransformGroup::setTRS(const Vector3& t, const Vector3& r, const Vector3& s) {
    // All three vectors are replaced, so stale ones need no extraction beforehand.
    translation = t;
    rotation = r;
    scale = s;
    rebuildLocalTransform();
}

void TransformGroup::rebuildLocalTransform() {
    Matrix4 m;
    buildTransformMatrix(m, translation, rotation, scale);
    // The base version: the three vectors stay current.
    RawTransformGroup::setLocalTransform(m, DirtyModeOrdinary);
    setFlags(NodeFlagTRSStale, false);
}

TransformGroup* TransformGroup::clone() {
    TransformGroup* const copy = new TransformGroup(getName());
    copyPropertiesTo(*this, *copy);
    return copy;
}

void TransformGroup::copyPropertiesTo(TransformGroup& from, TransformGroup& to) {
    // The vectors are read directly below, so they must be current. The copy's matrix is rebuilt
    // from them, so shear in the source matrix does not carry over.
    from.updateTRSFromMatrix();
    to.setTRS(from.translation, from.rotation, from.scale);
    to.setFlags(NodeFlagOccluder, from.hasFlags(NodeFlagOccluder));
    // Copying a node onto itself must skip this, or a physics object that is not plain would be
    // replaced by its own clone.
    if (&from != &to) copyPhysicsObject(*from.getPhysicsObject(), to);
    copyClipAndMasks(from, to);
    copyFlagsAndUserAttributes(from, to);
}

void buildTransformMatrix(Matrix4& out, const Vector3& t, const Vector3& r, const Vector3& s) {
    setIdentityMatrix4x4(out);
    out[12] = t.x;
    out[13] = t.y;
    out[14] = t.z;
    rotateMatrixAboutAxis(out, 2, r.z);
    rotateMatrixAboutAxis(out, 1, r.y);
    rotateMatrixAboutAxis(out, 0, r.x);
    // Scaling the columns applies the scale before the rotation and leaves the translation alone.
    // Without rotation, scale 2 and translation (5, 0, 0) take (1, 0, 0) to (7, 0, 0).
    const f32 factors[3] = {s.x, s.y, s.z};
    for (u32 c = 0; c < 3; ++c)
        for (u32 row = 0; row < 3; ++row)
            out[4 * c + row] *= factors[c];
}

Vector3 getMatrixScale(const Matrix4& m) {
    const auto columnLength = [&m](u32 c) {
        const f32 length = std::sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] +
                                     m[4 * c + 2] * m[4 * c + 2]);
        // Rounding can leave a pure rotation with a column length such as 0.999998, which becomes
        // 1 here. Lengths carry no sign, so a scale of -2 reads back as 2.
        return (length > 0.99999f && length < 1.00001f) ? 1.0f : length;
    };
    return {columnLength(0), columnLength(1), columnLength(2)};
}
