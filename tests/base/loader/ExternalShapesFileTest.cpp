/*
 * Checks the reader of binary shapes files from whole files down to single records. A Python
 * writer with its own reader serves as reference: Dump turns the records read here into the same
 * text, and the two are compared line by line. Hand-made files built with Bytes cover versions,
 * sizes and damage that a proper writer would not produce. The last tests load the sample farm's
 * shapes, build geometry from them and measure whether its solids are closed. Files mostly reach
 * the reader through a global in-memory loader, and each test records the log to check which
 * messages appear.
 */
#include "base/navigation/NavigationMesh.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/geometry/BoundingVolume.h"
#include "base/scene/CubicSpline.h"
#include "base/loader/ExternalShapesFile.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/util/VectorMath.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// What a reader found, in the text form of scripts/shapesfile.py's dump.
class Dump {
public:
    std::string text() const { return out.str(); }

    // At most one branch applies, as a record has one type and fills the pointer that belongs to
    // it.
    void add(const ExternalShapeRecord& record) {
        if (record.type == ExternalShapeMesh) addMesh(record);
        if (record.type == ExternalShapeCurve) addCurve(record);
        if (record.type == ExternalShapeNavigationMesh) addNavigationMesh(record);
    }

private:
    void floats(const f32* values, size_t count) {
        // Nine significant digits are enough to tell any two 32-bit floats apart, so equal text
        // means equal values.
        char text[32];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(values[i]));
            out << (i == 0 ? "" : " ") << text;
        }
    }
    // An empty array still gives its label and a blank, so an attribute that is absent on one side
    // only shows up as a difference.
    void line(const char* label, const std::vector<f32>& values) {
        out << label << " ";
        floats(values.data(), values.size());
        out << "\n";
    }
    template <typename T> void integers(const char* label, const std::vector<T>& values) {
        out << label << " ";
        // The cast makes bytes, such as the blend indices, print as numbers and not as characters.
        for (size_t i = 0; i < values.size(); ++i)
            out << (i == 0 ? "" : " ") << static_cast<u32>(values[i]);
        out << "\n";
    }

    // Labels, order and blanks have to match the Python dump exactly; a change here needs the same
    // change there.
    void addMesh(const ExternalShapeRecord& record) {
        const IndexedTriangleSet& set = *record.mesh;
        const f32 sphere[4] = {record.centre.x, record.centre.y, record.centre.z, record.radius};
        out << "mesh " << record.name.name << " " << record.name.shapeId << " ";
        floats(sphere, 4);
        out << " v=" << set.vertexCount << " mask=" << set.formatMask << "\n";
        for (const TriangleSetSubset& s : set.subsets)
            out << "subset " << s.firstVertex << " " << s.vertexRange << " " << s.firstIndex << " "
                << s.indexCount << "\n";
        // Indices are held in either the 32-bit or the 16-bit array, but the label is the same,
        // since the dump is about values and not about their width.
        if (set.hasWideIndices())
            integers("indices", set.indices32);
        else
            integers("indices", set.indices16);
        line("positions", set.positions);
        line("normals", set.normals);
        for (u32 s = 0; s < 4; ++s)
            line(("uv" + std::to_string(s)).c_str(), set.texCoords[s]);
        line("colors", set.colors);
        line("weights", set.blendWeights);
        integers("blend", set.blendIndices);
    }

    void addCurve(const ExternalShapeRecord& record) {
        const CubicSpline& spline = *record.curve;
        out << "curve " << record.name.name << " " << record.name.shapeId
            << " closed=" << spline.isClosed() << " ";
        // Reads the points as one run of floats, which relies on their lying next to each other as
        // three floats each. It takes the address of the first point, so the curve must have one.
        floats(&spline.getPoint(0).x, 3 * spline.getPointCount());
        out << "\n";
    }

    void addNavigationMesh(const ExternalShapeRecord& record) {
        const NavigationMesh& mesh = *record.navigationMesh;
        const f32 grid[8] = {mesh.getCellSize(),      mesh.getCellHeight(),    mesh.getMinimumBound().x,
                             mesh.getMinimumBound().y, mesh.getMinimumBound().z, mesh.getMaximumBound().x,
                             mesh.getMaximumBound().y, mesh.getMaximumBound().z};
        out << "navmesh " << record.name.name << " " << record.name.shapeId << " ";
        floats(grid, 8);
        out << "\nvertices ";
        floats(&mesh.getVertices()->x, 3 * mesh.getVertexCount());
        out << "\n";
        for (u32 p = 0; p < mesh.getPolygonCount(); ++p) {
            const NavigationMeshPolygon& polygon = mesh.getPolygon(p);
            // The corners come first, then after a slash the neighbour across each edge, in the
            // same order and number.
            out << "polygon";
            for (u32 i = 0; i < polygon.vertexCount; ++i)
                out << " " << polygon.vertexIndices[i];
            out << " /";
            for (u32 i = 0; i < polygon.vertexCount; ++i)
                out << " " << polygon.neighbourIndices[i];
            out << "\n";
        }
    }

    std::ostringstream out;
};

std::string dumpOf(const std::vector<ExternalShapeRecord>& records) {
    Dump dump;
    for (const ExternalShapeRecord& record : records)
        dump.add(record);
    return dump.text();
}

// The first line where two dumps differ, both versions; empty when they agree.
std::string firstDifference(const std::string& a, const std::string& b) {
    // Both texts are read in step, so after an inserted line the first report is the useful one.
    std::istringstream left(a), right(b);
    std::string l, r;
    for (u32 line = 1;; ++line) {
        const bool moreLeft = static_cast<bool>(std::getline(left, l));
        const bool moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) return "";
        // Cut to 300 characters, because one line can hold a whole array: the positions of the
        // largest generated mesh are 3 * 65537 numbers.
        if (moreLeft != moreRight || l != r)
            return "line " + std::to_string(line) + ":\n" + l.substr(0, 300) + "\n" + r.substr(0, 300);
    }
}

// A Python program that writes the shapes file named by its argument with the records
// below, then prints what shapesfile.py reads back.
const char* const generator = R"(
import random, sys
sys.path.insert(0, sys.argv[1])
import shapesfile as sf
r = random.Random(29)
def floats(n, lo=-100.0, hi=100.0): return [sf.f32(r.uniform(lo, hi)) for _ in range(n)]
def mesh(name, shape_id, v, index_count, mask, subsets, radius=0.0, trailing=()):
    return (sf.MESH, dict(name=name, id=shape_id, centre=floats(3), radius=radius, vertex_count=v,
        mask=mask, indices=[r.randrange(v) for _ in range(index_count)], subsets=subsets,
        positions=floats(3 * v), normals=floats(3 * v, -1, 1), colors=floats(3 * v, 0, 1),
        texcoords=[floats(2 * v, -8, 8) for _ in range(4)], weights=floats(4 * v, 0, 1),
        blend_indices=[r.randrange(256) for _ in range(4 * v)], trailing=list(trailing)))
records = [
    mesh('box_5', 7, 3, 3, 1 | 2 | 32 | 64 | 128, [[0, 3, 0, 3]], trailing=[(4, b''), (0, b'12345678')]),
    (7, bytes(range(100))),
    mesh('', 0, 65537, 6, 0, [[0, 65537, 0, 6]], radius=2.5),
    (sf.CURVE, dict(name='track123', id=9, form=1, points=[floats(3) for _ in range(5)])),
    (sf.CURVE, dict(name='arm', id=10, form=0, points=[floats(3) for _ in range(2)])),
    (sf.NAVIGATION_MESH, dict(name='nav', id=11, cell_size=0.3, cell_height=0.2, min=floats(3),
        max=floats(3), index_capacity=7, vertices=[floats(3) for _ in range(4)],
        polygons=[([0, 1, 2, 3], [65535, 1, 65535, 2]), ([1, 2, 3], [0, 65535, 2]), ([0, 1, 3], [1, 0, 0])])),
    mesh('many subsets', 12, 300, 999, 1 | 4 | 16 | 128, [[0, 300, 0, 300], [0, 300, 300, 699], [0, 0, 999, 0]],
         trailing=[(5, b'x' * 3)]),
]
sf.write(sys.argv[2], records)
sys.stdout.write(sf.dump(sf.read(sys.argv[2])))
)";

// The directed edges of a mesh's triangles that lack exactly one partner running the other
// way, vertices taken as one where their positions agree to a millimetre: none for a closed
// surface whose faces all turn the same way.
u32 unpairedEdges(const IndexedTriangleSet& set) {
    // Turns a corner's position into whole millimetres, which can be compared exactly and used as
    // a map key. Vertices doubled along a seam for their normals or texture coordinates thus count
    // as one.
    const auto corner = [&set](u32 position) {
        const f32* const p = &set.positions[3 * set.getIndex(position)];
        return std::array<long, 3>{std::lround(p[0] * 1000.0f), std::lround(p[1] * 1000.0f),
                                   std::lround(p[2] * 1000.0f)};
    };
    std::map<std::pair<std::array<long, 3>, std::array<long, 3>>, u32> edges;
    // Counts the three edges of each triangle in its own direction: 0 to 1, 1 to 2 and 2 to 0.
    // Indices left over at the end that make no full triangle are skipped.
    for (u32 i = 0; i + 2 < set.indexCount; i += 3)
        for (u32 k = 0; k < 3; ++k)
            ++edges[{corner(i + k), corner(i + (k + 1) % 3)}];
    u32 unpaired = 0;
    for (const auto& [edge, count] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        // Two faces that turn the same way run along their common edge in opposite directions. A
        // count above one means a doubled or flipped face, and no way back means a hole: a lone
        // triangle gives 3.
        if (count != 1 || back == edges.end() || back->second != 1) ++unpaired;
    }
    return unpaired;
}

// The volume that a closed mesh's faces enclose, negative when they face inwards.
f32 enclosedVolume(const IndexedTriangleSet& set) {
    // Adds up the signed volumes of the tetrahedra between each face and the origin. For a closed
    // surface the parts outside cancel, so the origin may lie anywhere. For the corners (1,0,0),
    // (0,1,0) and (0,0,1) the face gives 1/6, and the sides through the origin add nothing.
    f32 volume = 0.0f;
    for (u32 i = 0; i + 2 < set.indexCount; i += 3) {
        Vector3 p[3];
        for (u32 k = 0; k < 3; ++k) {
            const f32* const v = &set.positions[3 * set.getIndex(i + k)];
            p[k] = {v[0], v[1], v[2]};
        }
        volume += dotProduct(p[0], crossProduct(p[1], p[2])) / 6.0f;
    }
    return volume;
}

// Gives each test a fresh log, so that a comparison with the whole log sees only that test's
// messages.
class ExternalShapesFileTest : public ::testing::Test {
protected:
    // Stores bytes as the memory file "memory/shapes/<name>".
    static std::string store(const std::string& name, const std::vector<u8>& bytes) {
        const std::string path = "memory/shapes/" + name;
        // The loader is global and keeps its files from test to test, so each test picks a name of
        // its own; the same name again replaces the content.
        MemoryFileLoader::global().files[path] = std::string(bytes.begin(), bytes.end());
        return path;
    }

    RecordingLogSink log;
};

TEST_F(ExternalShapesFileTest, ReadsWhatAnIndependentWriterWroteAsItsReaderDoes) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string program = folder.file("generate.py");
    const std::string file = folder.file("farm.shapes");
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts.
    std::ofstream(program) << generator;
    // The script gets the folder of shapesfile.py and the file to write. Its output is what the
    // Python reader found in that same file.
    const CommandResult python =
        runCommand("/usr/bin/python3 " + program + " " SAMPLE_DIR "/../scripts " + file);
    ASSERT_EQ(python.exitCode, 0);
    const std::string path = store("farm.shapes", readBinaryFile(file));
    const std::vector<ExternalShapeRecord> records = readExternalShapesFile(path.c_str(), "farm.shapes");
    // The script writes seven records; the one of type 7 is unknown and is passed over without a
    // message, as the empty log below confirms.
    ASSERT_EQ(records.size(), 6u) << log.joined();
    EXPECT_EQ(log.joined(), "");
    const std::string ours = dumpOf(records);
    EXPECT_EQ(firstDifference(ours, python.text()), "");
    EXPECT_TRUE(records[0].mesh->optimized);
    EXPECT_EQ(records[0].name.name, "box_5");
    // 65537 vertices are more than 16-bit indices can address.
    EXPECT_TRUE(records[1].mesh->hasWideIndices());
    // The polygons have 4, 3 and 3 corners against a capacity of 7. The first two use it up, and
    // the third would need 10.
    EXPECT_EQ(records[4].navigationMesh->getPolygonCount(), 2u); // the third exceeds the capacity
    EXPECT_EQ(records[4].navigationMesh->getIndexCount(), 7u);
}

// Big-endian words of a hand-made file.
class Bytes {
public:
    // The most significant byte goes first, whatever the byte order of the machine. Returning the
    // object lets a file be written as one chain of calls.
    Bytes& word(u32 value) {
        for (const int shift : {24, 16, 8, 0})
            bytes.push_back(static_cast<u8>(value >> shift));
        return *this;
    }
    Bytes& real(f32 value) {
        // Copies the bit pattern, so the float is stored as its four bytes and not converted to an
        // integer.
        u32 bits;
        std::memcpy(&bits, &value, 4);
        return word(bits);
    }
    // Adds just the characters given; length and padding are up to the caller.
    Bytes& raw(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Puts type and payload length in front. A record with a false length is made by calling word
    // twice instead.
    Bytes& record(u32 type, const Bytes& payload) {
        word(type).word(static_cast<u32>(payload.bytes.size()));
        bytes.insert(bytes.end(), payload.bytes.begin(), payload.bytes.end());
        return *this;
    }
    std::vector<u8> bytes;
};

// Announces count points but writes pointsGiven of them, so a larger count makes a payload that
// ends too early.
Bytes curvePayload(const std::string& name, u32 count, u32 pointsGiven) {
    Bytes payload;
    // Pads the name to a multiple of four bytes. The size is unsigned, so the negation wraps and
    // the remainder is what is still to be filled: 3 for the 5 letters of "track", 0 for an empty
    // name.
    payload.word(static_cast<u32>(name.size())).raw(name).raw(std::string(-name.size() % 4, '\0'));
    payload.word(5).word(0).word(count);
    // Coordinates count up from 0, which tells each apart: the third point is (6, 7, 8).
    for (u32 i = 0; i < 3 * pointsGiven; ++i)
        payload.real(static_cast<f32>(i));
    return payload;
}

TEST_F(ExternalShapesFileTest, VersionAndMissingFile) {
    // A file that can't be found gives no records and no message from the reader.
    EXPECT_TRUE(readExternalShapesFile("memory/shapes/none.bin", "none.bin").empty());
    EXPECT_EQ(log.joined(), "");
    const std::string path =
        store("old.bin", Bytes().word(0x101).word(1).record(2, curvePayload("c", 2, 2)).bytes);
    EXPECT_TRUE(readExternalShapesFile(path.c_str(), "old.bin").empty());
    EXPECT_EQ(log.joined(), "Error: Unsupported shape format version found 'old.bin'.\n");
    // The low byte is 2, like the plain version word of the other tests; the bits above it do not
    // get the file refused. In 0x101 the low byte is 1.
    const std::string good =
        store("v2.bin", Bytes().word(0x7702).word(1).record(2, curvePayload("c", 2, 2)).bytes);
    EXPECT_EQ(readExternalShapesFile(good.c_str(), "v2.bin").size(), 1u);
}

// A shapes file of 3 GiB, sparse, made by truncate: its records are read, and a record
// larger than one read can take ends the reading with a plain line.
TEST_F(ExternalShapesFileTest, FilesBeyond2GiBAreRead) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string path = folder.file("big.shapes");
    ASSERT_TRUE(writeBinaryFile(
        path, Bytes().word(2).word(2).record(2, curvePayload("c", 2, 2)).word(7).word(0x90000000u).bytes));
    ASSERT_EQ(runCommand("truncate -s 3G " + path).exitCode, 0);
    // Goes through a real file loader, since the memory loader would have to hold all 3 GiB.
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder.file("")));
    const std::vector<ExternalShapeRecord> records = readExternalShapesFile("big.shapes", "big.shapes");
    ASSERT_EQ(records.size(), 1u) << log.joined();
    EXPECT_EQ(records[0].name.name, "c");
    EXPECT_EQ(log.joined(), "Error: Record 1 of the shapes file 'big.shapes' is larger than 2 GiB\n");
}

TEST_F(ExternalShapesFileTest, DamagedRecordsAreLeftOutAndReadingGoesOn) {
    Bytes mesh; // announces a million vertices in a payload of a few bytes
    mesh.word(1).raw("m\0\0\0").word(3).real(0).real(0).real(0).real(0).word(3).word(1).word(1000000).word(0);
    // The name length is the largest 32-bit value with three bytes behind it. Rounding it up to a
    // multiple of four in 32 bits would wrap to 0, so the check must not be fooled by that.
    Bytes longName;
    longName.word(0xFFFFFFFFu).raw("abc");
    // Five records are announced. The fourth is whole and must be found after three damaged ones,
    // since each record's length leads to the next. The last is a bare header whose length reaches
    // past the end.
    const std::string path = store("damaged.bin", Bytes()
                                                      .word(2)
                                                      .word(5)
                                                      .record(1, mesh)
                                                      .record(2, curvePayload("short", 4, 3))
                                                      .record(3, longName)
                                                      .record(2, curvePayload("fine", 2, 2))
                                                      .word(2)
                                                      .word(0x7FFFFFF0u)
                                                      .bytes);
    // The second argument differs from the path on purpose: messages about records name the path,
    // whereas the one about the version names this second argument.
    const std::vector<ExternalShapeRecord> records = readExternalShapesFile(path.c_str(), "x");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name.name, "fine");
    // Records are numbered from 0 by their place in the file, so the good one, number 3, has no
    // message.
    const std::string text = log.joined();
    for (const char* expected :
         {"Error: Record 0 of the shapes file 'memory/shapes/damaged.bin' is damaged\n",
          "Error: Record 1 of the shapes file 'memory/shapes/damaged.bin' is damaged\n",
          "Error: Record 2 of the shapes file 'memory/shapes/damaged.bin' is damaged\n",
          "Error: Record 4 of the shapes file 'memory/shapes/damaged.bin' is larger than what "
          "is left of the file\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << text;
}

TEST_F(ExternalShapesFileTest, RecordReadersStayInsideTheirPayload) {
    // Every prefix of a valid curve payload is refused, the whole one read.
    const Bytes payload = curvePayload("track", 3, 3);
    // The payload has 60 bytes: 4 for the name length, 8 for the padded name, 12 for three words
    // and 36 for the points. Cuts therefore fall inside every field as well as between fields.
    for (size_t size = 0; size < payload.bytes.size(); ++size) {
        // A copy of exactly this length, so a read past the cut leaves the buffer and does not
        // quietly find the rest of the payload.
        std::vector<u8> cut(payload.bytes.begin(), payload.bytes.begin() + size);
        ExternalShapeName name;
        std::unique_ptr<CubicSpline> spline;
        EXPECT_FALSE(readExternalCurveRecord(cut.data(), static_cast<u32>(size), name, spline)) << size;
    }
    ExternalShapeName name;
    std::unique_ptr<CubicSpline> spline;
    ASSERT_TRUE(readExternalCurveRecord(payload.bytes.data(), static_cast<u32>(payload.bytes.size()),
                                        name, spline));
    EXPECT_EQ(name.shapeId, 5u);
    EXPECT_EQ(spline->getPointCount(), 3u);
    EXPECT_EQ(spline->getPoint(2).z, 8.0f);
    const Bytes empty = curvePayload("", 0, 0); // a curve without points evaluates to the origin
    ASSERT_TRUE(readExternalCurveRecord(empty.bytes.data(), static_cast<u32>(empty.bytes.size()),
                                        name, spline));
    // Starts away from the origin, so evaluate must set the point and not just return.
    Vector3 point{1, 1, 1};
    spline->evaluate(0.5f, point);
    EXPECT_EQ(point.x + point.y + point.z, 0.0f);

    // Limits how many corners one polygon may bring, whatever capacity the mesh announces.
    Bytes polygon; // a polygon of 300 vertices is not supported
    polygon.word(0).word(1).real(1).real(1);
    for (int i = 0; i < 6; ++i)
        polygon.real(0);
    polygon.word(0).word(1).word(300).word(300);
    for (int i = 0; i < 300; ++i)
        polygon.word(0);
    std::unique_ptr<NavigationMesh> mesh;
    EXPECT_FALSE(readExternalNavigationMeshRecord(polygon.bytes.data(),
                                                  static_cast<u32>(polygon.bytes.size()), name, mesh));
}

TEST_F(ExternalShapesFileTest, MeshRecordsBecomeGeometry) {
    Bytes payload;
    // The name fills four bytes exactly and needs no padding. Then come the shape id 3, a centre
    // at the origin and the radius 0.
    payload.word(4).raw("quad").word(3).real(0).real(0).real(0).real(0);
    // 6 indices, 1 subset, 4 vertices and an empty format mask, then the subset itself: vertices 0
    // to 3 and indices 0 to 5.
    payload.word(6).word(1).word(4).word(0).word(0).word(4).word(0).word(6);
    // Each word packs two 16-bit indices with the first in the upper half: 0x00010003 holds 1 and
    // then 3.
    for (const u32 pair : {0x00000001u, 0x00020002u, 0x00010003u})
        payload.word(pair);
    // The corners (0,0,0), (2,0,0), (0,0,2) and (2,0,2) of a flat square; with a format mask of 0
    // the vertices carry positions alone.
    for (const f32 value : {0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 0.f, 2.f, 2.f, 0.f, 2.f})
        payload.real(value);
    payload.word(0);
    auto set = std::make_unique<IndexedTriangleSet>();
    ExternalShapeName name;
    Vector3 centre;
    f32 radius = 1.0f;
    ASSERT_TRUE(readExternalMeshRecord(payload.bytes.data(), static_cast<u32>(payload.bytes.size()),
                                       *set, name, centre, radius));
    EXPECT_EQ(set->indices16, (std::vector<u16>{0, 1, 2, 2, 1, 3}));
    // The record's radius of 0 makes the geometry measure its own volume from the positions: the
    // middle is (1, 0, 1) and each corner lies sqrt(2) away. After release() the set is reached
    // through the geometry.
    IndexedTriangleSetGeometry geometry(nullptr, name.name.c_str(), set.release(), 0, centre, radius);
    EXPECT_FLOAT_EQ(geometry.getBoundingVolume()->radius, std::sqrt(2.0f));
    EXPECT_EQ(geometry.getBoundingVolume()->centre.x, 1.0f);
    EXPECT_EQ(geometry.getTriangleSet().indices16, (std::vector<u16>{0, 1, 2, 2, 1, 3}));
}

// The sample farm's file is what its generator makes, and every record loads cleanly.
TEST_F(ExternalShapesFileTest, SampleFarmShapes) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string fresh = folder.file("farm.shapes");
    // Makes the file anew in a scratch folder, so the stored sample is never overwritten by the
    // test.
    ASSERT_EQ(runCommand("/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-farm-shapes.py " + fresh)
                  .exitCode,
              0);
    const std::vector<unsigned char> bytes = readBinaryFile(SAMPLE_DIR "/maps/farm/farm.shapes");
    // A difference means that the stored file and its generator have drifted apart; the message
    // names the script that brings the file up to date.
    EXPECT_EQ(readBinaryFile(fresh), bytes) << "run scripts/make-farm-shapes.py";
    const std::string path = store("farm/farm.shapes", bytes);
    std::vector<ExternalShapeRecord> records = readExternalShapesFile(path.c_str(), "farm.shapes");
    ASSERT_EQ(records.size(), 10u);
    // Names and ids in file order, which the loop relies on by comparing place by place.
    const struct {
        const char* name;
        u32 shapeId;
    } expected[] = {{"ground", 1},         {"barn", 2},          {"silo", 3},
                    {"loaderArm", 4},      {"tractorTrack", 5},  {"yardNavMesh", 6},
                    {"windmillTower", 20}, {"windmillBlades", 21}, {"hedge", 22},
                    {"pane", 23}};
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_EQ(records[i].name.name, expected[i].name);
        EXPECT_EQ(records[i].name.shapeId, expected[i].shapeId);
        // The curve and the navigation mesh have no triangles to build geometry from.
        if (!records[i].mesh) continue;
        // Tangents are asked for only where the mesh's format has them. This has to be read before
        // release() below empties the record's pointer.
        const u32 flags = (records[i].mesh->formatMask & VertexFormatTangents) != 0
                              ? u32{GeometryBuildTangents}
                              : 0;
        // The geometry takes the mesh out of the record, so after the loop no record holds one any
        // more, as the check of record 3 sees.
        IndexedTriangleSetGeometry geometry(nullptr, expected[i].name, records[i].mesh.release(), flags,
                                            records[i].centre, records[i].radius);
        EXPECT_TRUE(geometry.isUsable());
        EXPECT_GT(geometry.getBoundingVolume()->radius, 0.0f);
    }
    EXPECT_EQ(records[3].mesh, nullptr);
    EXPECT_TRUE(records[4].curve->isClosed());
    EXPECT_EQ(records[5].navigationMesh->getPolygonCount(), 2u);
    EXPECT_EQ(log.joined(), "");
}

// The farm's buildings and props are solids: no view looks into them and their shadows are
// whole. The ground, a sheet, and the loader's arm, a sleeve, are left out.
TEST_F(ExternalShapesFileTest, SampleFarmSolidsAreClosed) {
    // Stored under a second name and read again, as the test before hands its meshes over to
    // geometries.
    const std::string path =
        store("farm/solids.shapes", readBinaryFile(SAMPLE_DIR "/maps/farm/farm.shapes"));
    const std::vector<ExternalShapeRecord> records = readExternalShapesFile(path.c_str(), "farm.shapes");
    u32 solids = 0;
    for (const ExternalShapeRecord& record : records) {
        if (!record.mesh || record.name.name == "ground" || record.name.name == "loaderArm") continue;
        SCOPED_TRACE(record.name.name);
        // Counted so that the test can't pass by skipping everything: barn, silo, windmill tower,
        // windmill blades, hedge and pane make 6.
        ++solids;
        EXPECT_EQ(unpairedEdges(*record.mesh), 0u);
        // Pairing alone also accepts a solid turned inside out; a positive volume shows that the
        // faces look outwards.
        EXPECT_GT(enclosedVolume(*record.mesh), 0.0f);
    }
    EXPECT_EQ(solids, 6u);
    // A tin of 3 m radius and 14 m high under a roof.
    const auto silo = std::find_if(records.begin(), records.end(),
                                   [](const ExternalShapeRecord& r) { return r.name.name == "silo"; });
    ASSERT_NE(silo, records.end());
    // The cylinder is pi * 9 * 14, and a cone 2 m high adds a third of its height, hence 2/3:
    // about 414.7 cubic metres in all. The tolerance of 12, roughly 3 percent, leaves room for
    // flat sides in place of a true circle.
    EXPECT_NEAR(enclosedVolume(*silo->mesh), 3.14159f * 9.0f * (14.0f + 2.0f / 3.0f), 12.0f);
}

} // namespace
