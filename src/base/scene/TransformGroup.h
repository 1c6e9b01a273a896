#pragma once

#include "base/scene/RawTransformGroup.h"

// A transform group that also keeps its local matrix as translation, Euler rotation
// (radians about x, then y, then z) and scale. When a whole matrix is set, the three are
// taken back out of it on their next use. Every concrete node kind derives from it.
class TransformGroup : public RawTransformGroup {
public:
    static constexpr u32 ScriptClassId = 27;

    explicit TransformGroup(const char* name);
    TransformGroup(const char* name, u32 scriptClassId);

    void setLocalTransform(const Matrix4& m, u32 mode) override;

    // Takes translation, rotation and scale back out of the local matrix if it was set
    // as a whole since.
    void updateTRSFromMatrix();

    const Vector3& getTranslation();
    const Vector3& getRotation();
    const Vector3& getScale();
    void setTranslation(const Vector3& t);
    void setRotation(const Vector3& r);
    void setScale(const Vector3& s);
    void setTRS(const Vector3& t, const Vector3& r, const Vector3& s);

    // A new unlinked node with this one's name and properties; children are not copied.
    TransformGroup* clone();
    // The common copy step of every node clone.
    static void copyPropertiesTo(TransformGroup& from, TransformGroup& to);

private:
    void rebuildLocalTransform();

    Vector3 translation = {0.0f, 0.0f, 0.0f};
    Vector3 rotation = {0.0f, 0.0f, 0.0f};
    Vector3 scale = {1.0f, 1.0f, 1.0f};
};

// out = T(t)·Rz(r.z)·Ry(r.y)·Rx(r.x)·S(s): scale first, then the rotations about x, y and
// z, then the translation.
void buildTransformMatrix(Matrix4& out, const Vector3& t, const Vector3& r, const Vector3& s);

// The lengths of the three axis columns; a length within 1e-5 of 1 reads as exactly 1.
Vector3 getMatrixScale(const Matrix4& m);
