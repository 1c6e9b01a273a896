#pragma once

#include "base/scene/TriangleSet.h"

// One material's run of a triangle list: indices [firstIndex, firstIndex + indexCount),
// whose vertices lie in [firstVertex, firstVertex + vertexRange).
struct TriangleSetSubset {
    u32 firstVertex = 0;
    u32 vertexRange = 0;
    u32 firstIndex = 0;
    u32 indexCount = 0;
};

// A triangle set with a triangle-list index array divided into subsets. Indices are 16-bit
// while the set has at most 65536 vertices, else 32-bit; the width always follows from the
// vertex count.
class IndexedTriangleSet : public TriangleSet {
public:
    static constexpr u32 MaxVerticesFor16BitIndices = 0x10000;

    static bool usesWideIndices(u32 vertexCount) {
        return vertexCount > MaxVerticesFor16BitIndices;
    }
    bool hasWideIndices() const { return usesWideIndices(vertexCount); }

    // Allocates zeroed indices of the width the current vertex count selects (so after
    // allocateVertexData); does nothing once the set has indices.
    void allocateIndices(u32 count);
    // True when vertices allocated now with count would give the set's indices another
    // width than the one they were allocated with.
    bool changesIndexWidth(u32 count) const;
    u32 getIndex(u32 position) const;
    // Writes into the index array of the width in use; false, writing nothing, when the
    // position lies outside it.
    bool setIndex(u32 position, u32 value);
    const void* getIndexData() const;
    u32 getIndexDataSize() const; // bytes

    // True when the index array has the width of the vertex count, every index names a
    // vertex and every subset lies inside the index array; then also sets each subset's
    // vertex range to the span its indices use (0 and 0 for a subset without triangles).
    bool checkIndices();
    // Reorders each subset for the vertex cache, then renumbers the vertices in order of
    // first use (vertices no index uses follow the used ones in their old order). Runs once;
    // false, changing nothing, when checkIndices fails.
    bool optimizeIndices16();
    bool optimizeIndices32();

    u32 indexCount = 0;
    std::vector<u16> indices16; // in use when the set has at most 65536 vertices
    std::vector<u32> indices32; // otherwise
    std::vector<TriangleSetSubset> subsets;
    bool optimized = false;

private:
    template <typename Index> std::vector<Index>& indexArray();
    template <typename Index> bool checkIndexArray();
    template <typename Index> bool optimizeIndices();
    template <typename Index> void reorderSubsets();
    template <typename Index> void renumberVertices();
    void permuteVertices(const std::vector<u32>& newNumbers);
};
