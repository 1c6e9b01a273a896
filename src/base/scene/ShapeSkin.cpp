/*
 * Sizes both per-bone arrays together by swapping in new vectors, which releases the old storage.
 */
#include "base/scene/ShapeSkin.h"

#include "base/util/MatrixMath.h"

void ShapeSkin::resize(u32 count) {
    std::vector<RawTransformGroup*>(count, nullptr).swap(bones);
    Matrix4 identity;
    setIdentityMatrix4x4(identity);
    std::vector<Matrix4>(count, identity).swap(inverseBindMatrices);
}
