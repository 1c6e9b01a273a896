/*
 * Turns the inputs of a mesh build into a file name, tries to read the mesh from that file, and
 * otherwise builds it and writes the file for the next run. Reading and writing go through the
 * same transferMesh, which is handed a read or a write callback, so the file layout is set down in
 * one place. The name covers the inputs only: after a change to buildRecastPolyMesh itself, the
 * old files still match and have to be deleted by hand.
 */
#pragma once

// Recast takes over a minute to cut the largest box fields into polygons, and every
// benchmark process would do it again. The polygon mesh is kept in a file beside the
// program, named by a hash of the triangle soup and the options, and read back from there.

#include "support/RecastNavigationFixtures.h"

#include <RecastAlloc.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

namespace recastcache {

// FNV-1a: XOR in a byte, then multiply by the 64-bit prime. The running hash is passed in and
// returned, so several blocks chain into one value.
inline u64 hashBytes(u64 hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

inline std::filesystem::path cachePath(const TriangleSoup& soup, RecastPartition partition,
                                       int verticesPerPolygon) {
    u64 hash = 0xCBF29CE484222325ull;
    hash = hashBytes(hash, soup.vertices.data(), soup.vertices.size() * sizeof(f32));
    hash = hashBytes(hash, soup.triangles.data(), soup.triangles.size() * sizeof(int));
    hash = hashBytes(hash, &partition, sizeof(partition));
    hash = hashBytes(hash, &verticesPerPolygon, sizeof(verticesPerPolygon));
    char name[64];
    std::snprintf(name, sizeof(name), "recast-polymesh-%016llx.bin",
                  static_cast<unsigned long long>(hash));
    // The link is specific to Linux, and read_symlink throws if it cannot be read.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// The mesh's counts and bounds, then its arrays, in the order of their sizes.
template <typename Stream, typename Transfer>
bool transferMesh(Stream& stream, rcPolyMesh& mesh, Transfer transfer) {
    transfer(stream, &mesh.nverts, sizeof(int));
    transfer(stream, &mesh.npolys, sizeof(int));
    transfer(stream, &mesh.nvp, sizeof(int));
    transfer(stream, mesh.bmin, sizeof(mesh.bmin));
    transfer(stream, mesh.bmax, sizeof(mesh.bmax));
    transfer(stream, &mesh.cs, sizeof(f32));
    transfer(stream, &mesh.ch, sizeof(f32));
    transfer(stream, &mesh.borderSize, sizeof(int));
    transfer(stream, &mesh.maxEdgeError, sizeof(f32));
    // When reading, these limits come before the counts are used as sizes. At the largest, 0xFFFFF
    // polygons of 6 vertices need 1048575 * 12 * 2 = 25165800 bytes for polys, which still fits
    // the int that rcAlloc takes.
    if (!stream || mesh.nverts < 0 || mesh.nverts > 0xFFFF || mesh.npolys < 0 ||
        mesh.npolys > 0xFFFFF || mesh.nvp < 3 || mesh.nvp > 6)
        return false;
    const size_t vertices = 3 * static_cast<size_t>(mesh.nverts);
    const size_t polygons = static_cast<size_t>(mesh.npolys);
    const auto array = [&](auto*& data, size_t count) {
        using Element = std::remove_pointer_t<std::remove_reference_t<decltype(data)>>;
        // A mesh being read starts with null arrays and gets them here, from the allocator that
        // rcFreePolyMesh returns them to; a mesh being saved brings its own.
        if (data == nullptr)
            data = static_cast<Element*>(rcAlloc(static_cast<int>(count * sizeof(Element)), RC_ALLOC_PERM));
        if (data == nullptr)
            stream.setstate(std::ios::failbit);
        else if (stream)
            transfer(stream, data, count * sizeof(Element));
    };
    array(mesh.verts, vertices);
    array(mesh.polys, polygons * 2 * static_cast<size_t>(mesh.nvp));
    array(mesh.regs, polygons);
    array(mesh.flags, polygons);
    array(mesh.areas, polygons);
    // Not stored in the file, since the arrays hold exactly npolys entries. Saving sets it in the
    // caller's mesh too.
    mesh.maxpolys = mesh.npolys;
    return static_cast<bool>(stream);
}

inline RecastPolyMesh load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    RecastPolyMesh mesh(rcAllocPolyMesh());
    const auto read = [](std::ifstream& s, void* data, size_t size) {
        s.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    };
    // Bytes left over after the last array mean the file does not fit its own counts; it is
    // refused like a short one, and the caller builds the mesh again.
    if (!transferMesh(in, *mesh, read) || in.peek() != std::ifstream::traits_type::eof())
        return nullptr;
    return mesh;
}

inline void save(const std::filesystem::path& path, rcPolyMesh& mesh) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto write = [](std::ofstream& s, void* data, size_t size) {
        s.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    // A file that failed partway is removed, so that no later run finds it under a valid name.
    if (!transferMesh(out, mesh, write)) {
        out.close();
        std::filesystem::remove(path);
    }
}

} // namespace recastcache

// buildRecastPolyMesh, from the file of an earlier run where there is one.
inline RecastPolyMesh cachedRecastPolyMesh(const TriangleSoup& soup, RecastPartition partition,
                                           int verticesPerPolygon) {
    const std::filesystem::path path = recastcache::cachePath(soup, partition, verticesPerPolygon);
    if (RecastPolyMesh mesh = recastcache::load(path)) return mesh;
    RecastPolyMesh mesh = buildRecastPolyMesh(soup, partition, verticesPerPolygon);
    if (mesh != nullptr) recastcache::save(path, *mesh);
    return mesh;
}
