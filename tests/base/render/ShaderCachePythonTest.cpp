// The shader cache file against an independent reader and writer in Python (struct, and
// lzma with a raw LZMA1 filter built from the 5 property bytes).
#include "ShaderBuilderFixture.h"

#include "support/ExternalTool.h"
#include "support/RecordingShaderObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace shaderbuildertest;

// Run with "list", the script checks a cache file and writes each unpacked blob to blob0, blob1
// and so on; with another first argument it writes a file of its own. Both modes share one layout:
// a 16-byte header, 12 bytes per blob, 24 bytes per key, then the packed blobs without gaps. With
// three blobs and two keys the first packed blob starts at 16 + 36 + 48 = 100. Each one opens with
// its 5 property bytes, the first being (2 * 5 + 0) * 9 + 3 = 93 here.
const char* const Script = R"PY(
import lzma, struct, sys

def filters(props):
    d = props[0]
    lc, lp, pb = d % 9, (d // 9) % 5, d // 45
    return [{'id': lzma.FILTER_LZMA1, 'dict_size': struct.unpack('<I', props[1:5])[0],
             'lc': lc, 'lp': lp, 'pb': pb}]

def unpack(data, size):
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters(data[:5]))
    return decoder.decompress(data[5:], max_length=size)

def pack(blob):
    dict_size = 1 << 16
    props = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack('<I', dict_size)
    raw = lzma.compress(blob, format=lzma.FORMAT_RAW,
                        filters=[{'id': lzma.FILTER_LZMA1, 'dict_size': dict_size,
                                  'lc': 3, 'lp': 0, 'pb': 2}])
    return props + raw

if sys.argv[1] == 'list':
    data = open(sys.argv[2], 'rb').read()
    n, table, m, hashes = struct.unpack_from('<4I', data, 0)
    print('header', n, table, m, hashes, len(data))
    end = hashes + 24 * m
    for i in range(n):
        offset, packed, size = struct.unpack_from('<3I', data, table + 12 * i)
        assert offset == end, (offset, end)
        end += packed
        blob = unpack(data[offset:offset + packed], size)
        assert len(blob) == size
        open('%s/blob%d' % (sys.argv[3], i), 'wb').write(blob)
    assert end == len(data)
    for i in range(m):
        print('hash', *struct.unpack_from('<6I', data, hashes + 24 * i))
else:
    codes = [b'main_vp\0shared vertex', b'main_fp\0first fragment', b'main_fp\0second fragment']
    blobs = [struct.pack('<IHHII', 0x54ADE500, 0, 0, len(c), 0) + c for c in codes]
    packed = [pack(b) for b in blobs]
    keys = [((0x100004, 0, 7, 0), 0, 1), ((0x100004, 0, 0, 1), 0, 2)]
    keys.sort(key=lambda k: ((k[0][1] << 32) | k[0][0], (k[0][3] << 32) | k[0][2]))
    n, m = len(blobs), len(keys)
    out = struct.pack('<4I', n, 16, m, 16 + 12 * n)
    offset = 16 + 12 * n + 24 * m
    for p, b in zip(packed, blobs):
        out += struct.pack('<3I', offset, len(p), len(b))
        offset += len(p)
    for words, v, f in keys:
        out += struct.pack('<6I', *words, v, f)
    out += b''.join(packed)
    open(sys.argv[2], 'wb').write(out)
)PY";

class ShaderCachePythonTest : public ShaderBuilderTest {
protected:
    // The base fixture is set up first, then the script goes into the scratch folder. A fatal
    // failure here keeps the test body from running.
    void SetUp() override {
        ShaderBuilderTest::SetUp();
        ASSERT_TRUE(folder.valid());
        // strlen finds the whole script because the raw literal keeps each \0 as a backslash and a
        // digit; only Python turns it into a zero byte.
        writeBinaryFile(folder.file("wad.py"),
                        std::vector<u8>(Script, Script + std::strlen(Script)));
    }
    // The first word of the arguments picks the script's mode, and the paths that follow become
    // its argv[2] and argv[3].
    CommandResult python(const std::string& arguments) {
        return runCommand("/usr/bin/python3 " + folder.file("wad.py") + " " + arguments);
    }
    ScratchFolder folder;
};

// The engine writes and Python reads: header, blobs and key entries must all match what the
// builder reports about itself.
TEST_F(ShaderCachePythonTest, FilesTheEngineWritesListAndUnpackToTheSameBlobs) {
    device.shaderParameters = {{"detailMap", 2}, {"wind", 5}};
    const CustomShaderTextures textures = {"detailMap"};
    const CustomShaderParameters parameters = {{"wind", 0}};
    ShaderBuilder& builder = make();
    builder.getShaders(ShaderKey(0, 0), nullptr, nullptr);
    builder.getShaders(ShaderKey(ShaderKeyAlbedoMap, 1), &parameters, &textures);
    builder.getShaders(ShaderKey(ShaderKeyAlbedoMap | ShaderKeyMaterialPass, 1), nullptr, nullptr);
    // The programs of this run are held unpacked until the save packs them.
    std::vector<std::string> blobs;
    // Copying the bytes into strings keeps the expected blobs independent of whatever the save
    // does to the records.
    for (const ShaderProgramRecord& record : builder.getPrograms())
        blobs.emplace_back(reinterpret_cast<const char*>(record.data), record.dataSize);
    // Two distinct texts, each with a vertex and a fragment program, make the 4.
    ASSERT_EQ(blobs.size(), 4u); // the third key's text is the second's
    ASSERT_TRUE(builder.saveShaderCache(builder.getCachePath()));
    const std::string saved = files().at(cachePath());
    writeBinaryFile(folder.file("engine.wad"), std::vector<u8>(saved.begin(), saved.end()));

    // The last argument is the folder itself, where the script puts its blob files.
    const CommandResult listed =
        python("list " + folder.file("engine.wad") + " " + folder.file(""));
    // A failed assert in the script ends it with a nonzero code, so gaps between blobs, wrong
    // unpacked sizes and trailing bytes are caught here.
    ASSERT_EQ(listed.exitCode, 0) << listed.text();
    std::istringstream lines(listed.text());
    std::string word;
    u32 n = 0, table = 0, m = 0, hashes = 0, size = 0;
    lines >> word >> n >> table >> m >> hashes >> size;
    EXPECT_EQ(word, "header");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(table, 16u);
    EXPECT_EQ(m, 3u);
    // The key entries follow the blob table directly: 16 + 48 = 64.
    EXPECT_EQ(hashes, 16u + 12 * 4);
    EXPECT_EQ(size, saved.size());
    for (u32 i = 0; i < n; ++i) {
        // Blob i is compared with program i, so the file has to keep the order of getPrograms().
        const std::vector<u8> blob = readBinaryFile(folder.file("blob" + std::to_string(i)));
        EXPECT_EQ(std::string(blob.begin(), blob.end()), blobs[i]) << i;
    }
    // The hash lines are read in step with this iteration, which ties the order of keys in the
    // file to the order of the builder's map. The numbers compared are indices into the blob
    // table.
    for (const auto& [key, vertex] : builder.getVertexProgramsByKey()) {
        u32 words[4], v = 0, f = 0;
        lines >> word >> words[0] >> words[1] >> words[2] >> words[3] >> v >> f;
        EXPECT_EQ(word, "hash");
        EXPECT_EQ(ShaderKey::fromWords(words[0], words[1], words[2], words[3]), key);
        EXPECT_EQ(v, vertex);
        EXPECT_EQ(f, builder.getFragmentProgramsByKey().at(key));
    }
}

// The opposite direction: Python writes three programs under two keys, and the builder has to
// serve both keys without compiling.
TEST_F(ShaderCachePythonTest, AFilePythonWritesServesItsKeysInTheEngine) {
    const CommandResult written = python("write " + folder.file("python.wad"));
    ASSERT_EQ(written.exitCode, 0) << written.text();
    const std::vector<u8> bytes = readBinaryFile(folder.file("python.wad"));
    // The file has to be in place before the builder looks for its cache, hence before make().
    files()[cachePath()] = std::string(bytes.begin(), bytes.end());

    ShaderBuilder& builder = make();
    // These words repeat the script's keys. The script sorts by the first half, then the second,
    // each with its high word on top: 7 comes before 1 << 32, so this key is stored first.
    const ShaderKey first = ShaderKey::fromWords(0x100004, 0, 7, 0);
    const ShaderKey second = ShaderKey::fromWords(0x100004, 0, 0, 1);
    const auto a = builder.getShaders(first, nullptr, nullptr);
    const auto b = builder.getShaders(second, nullptr, nullptr);
    // No compile and no built variant show that the programs below came from the file.
    EXPECT_TRUE(device.compiles.empty());
    EXPECT_EQ(builder.getBuiltVariantCount(), 0u);
    ASSERT_NE(a.first, nullptr);
    ASSERT_NE(a.second, nullptr);
    ASSERT_NE(b.second, nullptr);
    // Both entries name blob 0 as their vertex program. Equality with a.first, checked above, also
    // rules out a null b.first.
    EXPECT_EQ(a.first, b.first); // one program for both keys
    // Returns the bytes the device object was given. They are expected without the 16-byte blob
    // header that the script puts before the code.
    const auto code = [](const Shader* shader) {
        const auto* object = dynamic_cast<const RecordingShaderObject*>(shader->deviceShader);
        return std::string(object->bytes.begin(), object->bytes.end());
    };
    // The explicit length is needed because the text holds a zero byte: 7 + 1 + 13 = 21.
    EXPECT_EQ(code(a.first), std::string("main_vp\0shared vertex", 21));
    EXPECT_EQ(code(a.second), std::string("main_fp\0first fragment", 22));
    EXPECT_EQ(code(b.second), std::string("main_fp\0second fragment", 23));
    // Serving keys from the file alone leaves nothing new to write back.
    EXPECT_FALSE(builder.needsSave());
}

} // namespace
