/*
 * Stores triangle indices in 16 or 32 bits and reorders them, with the vertices, for the vertex
 * cache. The public methods pick the width through hasWideIndices, and templates do the shared
 * work on the array of that width. Optimizing runs in a fixed order: check the indices and find
 * each subset's vertex range, reorder triangles within each subset, renumber vertices by first
 * use, then find the ranges again. Indices and vertex arrays must change together, or triangles
 * would point at the wrong vertices.
 */
#include "base/scene/IndexedTriangleSet.h"

#include "base/scene/VertexCacheOptimizer.h"

#include <algorithm>

namespace {

constexpr u32 NoNumber = 0xFFFFFFFFu;

// The two overloads let the templated reorderSubsets choose the optimizer by its index type.
void optimizeVertexCache(const u16* source, u16* destination, u32 triangleCount, u32 first,
                         u32 range) {
    optimizeVertexCache16(source, destination, triangleCount, first, range);
}

void optimizeVertexCache(const u32* source, u32* destination, u32 triangleCount, u32 first,
                         u32 range) {
    optimizeVertexCache32(source, destination, triangleCount, first, range);
}

// Moves the stride values of vertex v to position newNumbers[v].
template <typename T>
void permute(std::vector<T>& array, u32 stride, const std::vector<u32>& newNumbers) {
    // An attribute the set does not carry has an empty array and stays empty.
    if (array.empty()) return;
    std::vector<T> moved(array.size());
    // With stride 3 and newNumbers {2, 0, 1}, the values of vertex 0 move from places 0 to 2 to
    // places 6 to 8.
    for (size_t v = 0; v < newNumbers.size(); ++v)
        std::copy_n(&array[v * stride], stride, &moved[static_cast<size_t>(newNumbers[v]) * stride]);
    array.swap(moved);
}

} // namespace

// The specialisations have to come before the templates below that use them.
template <> std::vector<u16>& IndexedTriangleSet::indexArray<u16>() {
    return indices16;
}

template <> std::vector<u32>& IndexedTriangleSet::indexArray<u32>() {
    return indices32;
}

void IndexedTriangleSet::allocateIndices(u32 count) {
    // A second call keeps the existing indices, whatever count it asks for.
    if (indexCount != 0) return;
    if (hasWideIndices())
        indices32.assign(count, 0);
    else
        indices16.assign(count, 0);
    indexCount = count;
}

u32 IndexedTriangleSet::getIndex(u32 position) const {
    return hasWideIndices() ? indices32[position] : indices16[position];
}

bool IndexedTriangleSet::changesIndexWidth(u32 count) const {
    // Matters only while indices exist but no vertex count is set: the count then given may call
    // for the other width than the array was allocated with.
    return indexCount != 0 && vertexCount == 0 && usesWideIndices(count) != hasWideIndices();
}

bool IndexedTriangleSet::setIndex(u32 position, u32 value) {
    if (hasWideIndices()) {
        if (position >= indices32.size()) return false;
        indices32[position] = value;
    } else {
        if (position >= indices16.size()) return false;
        indices16[position] = static_cast<u16>(value);
    }
    return true;
}

const void* IndexedTriangleSet::getIndexData() const {
    return hasWideIndices() ? static_cast<const void*>(indices32.data()) : indices16.data();
}

u32 IndexedTriangleSet::getIndexDataSize() const {
    return indexCount * (hasWideIndices() ? 4 : 2);
}

bool IndexedTriangleSet::checkIndices() {
    return hasWideIndices() ? checkIndexArray<u32>() : checkIndexArray<u16>();
}

// Both checks finish before any subset is written, so a failure leaves the subsets' vertex ranges
// as they were.
template <typename Index> bool IndexedTriangleSet::checkIndexArray() {
    const std::vector<Index>& indices = indexArray<Index>();
    if (indices.size() != indexCount) return false;
    for (const Index index : indices)
        if (index >= vertexCount) return false;
    // Added in 64 bits, because a 32-bit sum could wrap round to a small value and pass.
    for (const TriangleSetSubset& subset : subsets)
        if (static_cast<u64>(subset.firstIndex) + subset.indexCount > indexCount) return false;
    for (TriangleSetSubset& subset : subsets) {
        const auto first = indices.begin() + subset.firstIndex;
        // Only whole triangles count: of 8 indices, the first 6 are searched.
        const auto last = first + subset.indexCount / 3 * 3;
        if (first == last) {
            subset.firstVertex = subset.vertexRange = 0;
            continue;
        }
        const auto [lowest, highest] = std::minmax_element(first, last);
        subset.firstVertex = *lowest;
        // Indices 4, 9 and 6 give firstVertex 4 and vertexRange 6, which covers vertices 4 to 9.
        subset.vertexRange = *highest - *lowest + 1;
    }
    return true;
}

bool IndexedTriangleSet::optimizeIndices16() {
    return optimizeIndices<u16>();
}

bool IndexedTriangleSet::optimizeIndices32() {
    return optimizeIndices<u32>();
}

template <typename Index> bool IndexedTriangleSet::optimizeIndices() {
    // Set only after a successful check, so a set that failed can be tried again, while one
    // already optimized is left alone.
    if (optimized) return true;
    if (!checkIndexArray<Index>()) return false;
    optimized = true;
    // Reordering needs the vertex ranges the check has just written, and has to precede
    // renumbering, which follows the final triangle order.
    reorderSubsets<Index>();
    renumberVertices<Index>();
    checkIndexArray<Index>(); // the subsets' vertex ranges in the new numbering
    return true;
}

template <typename Index> void IndexedTriangleSet::reorderSubsets() {
    std::vector<Index>& indices = indexArray<Index>();
    std::vector<Index> ordered;
    for (const TriangleSetSubset& subset : subsets) {
        const u32 triangleCount = subset.indexCount / 3;
        ordered.resize(3 * static_cast<size_t>(triangleCount));
        optimizeVertexCache(indices.data() + subset.firstIndex, ordered.data(), triangleCount,
                            subset.firstVertex, subset.vertexRange);
        // Indices left over after the last whole triangle are not copied and keep their place.
        std::copy(ordered.begin(), ordered.end(), indices.begin() + subset.firstIndex);
    }
}

template <typename Index> void IndexedTriangleSet::renumberVertices() {
    std::vector<Index>& indices = indexArray<Index>();
    std::vector<u32> newNumbers(vertexCount, NoNumber);
    u32 next = 0;
    // Numbers go out in order of first use: triangles 7 3 5 and 5 3 8 become 0 1 2 and 2 1 3.
    for (u32 i = 0; i < indexCount / 3 * 3; ++i)
        if (newNumbers[indices[i]] == NoNumber) newNumbers[indices[i]] = next++;
    // Vertices no whole triangle uses are numbered last, so every vertex has its own new place and
    // none overwrites another in permute.
    for (u32& number : newNumbers)
        if (number == NoNumber) number = next++;
    for (Index& index : indices)
        index = static_cast<Index>(newNumbers[index]);
    permuteVertices(newNumbers);
}

void IndexedTriangleSet::permuteVertices(const std::vector<u32>& newNumbers) {
    permute(positions, 3, newNumbers);
    for (std::vector<f32>& set : texCoords)
        permute(set, 2, newNumbers);
    permute(normals, 3, newNumbers);
    permute(colors, 3, newNumbers);
    permute(blendWeights, 4, newNumbers);
    permute(blendIndices, 4, newNumbers);
}
