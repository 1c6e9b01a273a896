/*
 * Sends whole density maps through compressed blocks and checks that the receiver ends up with the
 * same bits or, for a bad block, with its old ones. A block is made by run-length encoding the
 * map's values and compressing that code with LZMA. It starts with four bytes of code size, low
 * byte first, and five bytes of LZMA properties, followed by the compressed data. Detail layers on
 * the receiver record whether they were told of a change. The last test trades blocks with Python
 * in both directions, so that the format is not checked only against itself.
 */
#include "base/terrain/DensityMap.h"
#include "base/terrain/IDensityMapChangeListener.h"

#include "base/terrain/DensityTestSupport.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Records the rectangle of each change it is told of, so a test can check both how often it was
// notified and for which area.
class CountingLayer : public IDensityMapChangeListener {
public:
    u32 getDensityMapChannelOffset() const override { return 0; }
    u32 getNumDensityMapChannels() const override { return 1; }
    void onDensityMapChanged(u32 x, u32 z, u32 width, u32 height) override {
        changes.push_back({x, z, width, height});
    }
    std::vector<std::vector<u32>> changes;
};

// Fields of constant values with noisy edges, like crops on a farm.
void fillFields(DensityMap& map, u32 seed) {
    // The same seed gives the same mt19937 sequence everywhere, so the maps are reproducible.
    std::mt19937 random(seed);
    const u32 size = map.getSize(), channels = map.getNumChannels();
    // At most the lowest 16 channels are filled; channels above them keep what they had.
    const u32 mask = BitVector::rangeMask(std::min(channels, 16u));
    for (u32 z = 0; z < size; ++z)
        for (u32 x = 0; x < size; ++x) {
            // Fields are 37 cells wide and 53 deep: x = 40, z = 60 gives 1 * 7 + 1 = 8. The
            // product below wraps at 32 bits and is then shifted, which spreads field numbers over
            // the channel values. About one cell in 16 gets noise instead and breaks up the runs.
            const u32 field = (x / 37) * 7 + (z / 53);
            const u32 value = random() % 16 == 0 ? random() : field * 2654435761u >> 7;
            setChannelsAt(map, x, z, 0, std::min(channels, 16u), value & mask);
        }
}

bool sameBits(const DensityMap& a, const DensityMap& b) {
    // The sizes are compared first, so memcmp does not read past the end of the shorter map.
    return a.getBits()->getNumBits() == b.getBits()->getNumBits() &&
           std::memcmp(a.getBits()->getData(), b.getBits()->getData(),
                       a.getBits()->getNumBytes()) == 0;
}

TEST(DensityBlockTest, WholeMapsTravelAndEveryLayerHearsOfIt) {
    for (u32 channels : {8u, 12u, 3u}) {
        SCOPED_TRACE(channels);
        const auto sender = makeDensityMap(512, channels, 2, "memory/sender.brle");
        const auto receiver = makeDensityMap(512, channels, 2, "memory/receiver.brle");
        fillFields(*sender, channels);
        // The receiver starts with other values, so equality afterwards can only come from the
        // block.
        fillFields(*receiver, 99);
        CountingLayer first, second;
        receiver->addDetailLayer(&first);
        receiver->addDetailLayer(&second);

        std::vector<u8> block;
        ASSERT_TRUE(sender->compressToBuffer(block));
        std::vector<u8> code;
        // The run code is made separately here to check the size in the block's first four bytes.
        // The block, header included, must also be smaller than that code.
        ASSERT_TRUE(RLEUtil::encode(*sender->getBits(), 512 * 512, channels, code));
        EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24,
                  static_cast<int>(code.size()));
        EXPECT_LT(block.size(), code.size());

        ASSERT_TRUE(receiver->decompressFromBuffer(block.data(), static_cast<u32>(block.size())));
        EXPECT_TRUE(sameBits(*sender, *receiver));
        for (const CountingLayer* layer : {&first, &second}) {
            // One block means one notification per layer, covering the whole map, not one per row
            // or changed cell.
            ASSERT_EQ(layer->changes.size(), 1u);
            EXPECT_EQ(layer->changes[0], (std::vector<u32>{0, 0, 512, 512}));
        }
    }
}

// Blocks that do not give exactly the receiver's values leave its map as it was, tell no
// layer, and say why in the log.
TEST(DensityBlockTest, BadBlocksLeaveTheMapAlone) {
    const auto sender = makeDensityMap(64, 8, 2, "memory/sender.brle");
    const auto smaller = makeDensityMap(32, 8, 2, "memory/smaller.brle");
    const auto receiver = makeDensityMap(64, 8, 2, "memory/receiver.brle");
    fillFields(*sender, 1);
    fillFields(*smaller, 2);
    fillFields(*receiver, 3);
    std::vector<u8> good, fromSmaller;
    ASSERT_TRUE(sender->compressToBuffer(good));
    ASSERT_TRUE(smaller->compressToBuffer(fromSmaller));
    // Overwrites the size field of a copy of the good block, low byte first: 0x0102 is stored as
    // 02 01 00 00.
    const auto withSize = [&](u32 codeSize) {
        std::vector<u8> block = good;
        for (int i = 0; i < 4; ++i)
            block[i] = static_cast<u8>(codeSize >> (8 * i));
        return block;
    };
    const u32 codeSize = good[0] | good[1] << 8 | good[2] << 16 | good[3] << 24;
    std::vector<u8> flipped = good;
    // XOR with a nonzero value is certain to change the byte.
    flipped[good.size() / 2] ^= 0x5A;
    std::vector<u8> badProperties = good;
    // The first property byte encodes (pb * 5 + lp) * 9 + lc, which is at most (4 * 5 + 4) * 9 + 8
    // = 224, so 255 is invalid.
    badProperties[4] = 0xFF;

    // The header takes 4 + 5 = 9 bytes, so 8 bytes is one short of it and 9 leaves no data. The
    // block of the smaller map is well formed but holds 32 * 32 = 1024 values where the receiver
    // needs 4096.
    const struct {
        const char* name;
        std::vector<u8> block;
    } cases[] = {
        {"8 bytes", std::vector<u8>(good.begin(), good.begin() + 8)},
        {"header only", std::vector<u8>(good.begin(), good.begin() + 9)},
        {"truncated", std::vector<u8>(good.begin(), good.end() - 3)},
        {"code size too large", withSize(codeSize + 1)},
        {"code size too small", withSize(codeSize - 1)},
        {"huge code size", withSize(0xFFFFFFFF)},
        {"zero code size", withSize(0)},
        {"damaged data", flipped},
        {"bad properties", badProperties},
        {"map of another size", fromSmaller},
        {"trailing garbage",
         [&] {
             std::vector<u8> block = good;
             block.push_back(0);
             return block;
         }()},
    };
    const std::vector<u8> before(receiver->getBits()->getData(),
                                 receiver->getBits()->getData() +
                                     receiver->getBits()->getNumBytes());
    CountingLayer layer;
    receiver->addDetailLayer(&layer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case keeps an error from an earlier block from satisfying the check.
        // rfind with position 0 matches only at the start of the text.
        RecordingLogSink log;
        EXPECT_FALSE(
            receiver->decompressFromBuffer(c.block.data(), static_cast<u32>(c.block.size())));
        EXPECT_EQ(std::memcmp(receiver->getBits()->getData(), before.data(), before.size()), 0);
        EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u) << log.joined();
    }
    // The same layer stayed attached through all the cases, so a single notification from any of
    // them would show here.
    EXPECT_TRUE(layer.changes.empty());

    // An unloaded map refuses even the good block, and compressing it fails with the output left
    // empty.
    receiver->unload();
    EXPECT_FALSE(receiver->decompressFromBuffer(good.data(), static_cast<u32>(good.size())));
    std::vector<u8> none;
    EXPECT_FALSE(receiver->compressToBuffer(none));
    EXPECT_TRUE(none.empty());
}

// The block is raw LZMA behind the code size: Python's lzma module reads ours (as a .lzma
// stream with the size filled in) and writes one (raw LZMA1, with its end marker) that we
// read, its run code made by Python as well.
TEST(DensityBlockTest, BlocksMatchPythonsLzma) {
    ScratchFolder folder;
    const auto map = makeDensityMap(128, 8, 0);
    fillFields(*map, 5);
    std::vector<u8> block, code;
    ASSERT_TRUE(map->compressToBuffer(block));
    ASSERT_TRUE(RLEUtil::encode(*map->getBits(), 128 * 128, 8, code));
    writeBinaryFile(folder.file("block"), block);
    // A .lzma header is the five property bytes followed by an eight-byte size. The command
    // therefore moves b[4:9] to the front and widens the four size bytes with four zeros.
    const CommandResult decoded = runCommand(
        "/usr/bin/python3 -c \"import lzma, sys; b = open('" + folder.file("block") +
        "', 'rb').read(); sys.stdout.buffer.write(lzma.decompress(b[4:9] + b[:4] + bytes(4) + "
        "b[9:], format=lzma.FORMAT_ALONE))\"");
    ASSERT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.output, code);

    // Python: 16-bit values in runs, their run code, the block, and the values themselves.
    const char* const script = R"PY(
import lzma, random, struct, sys
random.seed(11)
size, values = 64, []
while len(values) < 64 * 64:
    values += [random.randrange(1024)] * random.choice([1, 2, 3, 40, 65535, 65537])
values = values[:64 * 64]
units, previous, pair, k = [values[0]], values[0], False, 1
units = [values[0]]
while k < len(values):
    v = values[k]; k += 1; units.append(v)
    if v != previous:
        previous = v
        continue
    while True:
        chunk = 0
        while chunk < 65535 and k < len(values) and values[k] == v:
            chunk += 1; k += 1
        units.append(chunk)
        if chunk < 65535: break
    if k < len(values):
        previous = values[k]; k += 1; units.append(previous)
code = b''.join(struct.pack('<H', u) for u in units)
filters = [{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 16, 'lc': 3, 'lp': 0, 'pb': 2}]
data = lzma.compress(code, format=lzma.FORMAT_RAW, filters=filters)
props = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack('<I', 1 << 16)
open(sys.argv[1], 'wb').write(struct.pack('<I', len(code)) + props + data)
open(sys.argv[2], 'wb').write(b''.join(struct.pack('<H', v) for v in values))
)PY";
    // In the script's run code, a value that repeats the one before it is followed by the number
    // of further repeats: 7 7 7 7 9 becomes 7, 7, 2, 9. Its property byte is (2 * 5 + 0) * 9 + 3 =
    // 93 and must agree with the filter settings, because raw LZMA data does not carry them.
    writeBinaryFile(folder.file("make.py"), std::vector<u8>(script, script + std::strlen(script)));
    ASSERT_EQ(runCommand("/usr/bin/python3 " + folder.file("make.py") + " " +
                         folder.file("python.block") + " " + folder.file("values"))
                  .exitCode,
              0);
    const std::vector<u8> pythonBlock = readBinaryFile(folder.file("python.block"));
    const std::vector<u8> values = readBinaryFile(folder.file("values"));
    // Ten channels hold 0 to 1023, exactly the range the script draws from.
    const auto receiver = makeDensityMap(64, 10, 0);
    ASSERT_TRUE(
        receiver->decompressFromBuffer(pythonBlock.data(), static_cast<u32>(pythonBlock.size())));
    // Values run row by row, two bytes each with the low byte first: i = 65 is cell (1, 1), stored
    // in bytes 130 and 131.
    for (u32 i = 0; i < 64 * 64; ++i)
        ASSERT_EQ(channelsAt(*receiver, i % 64, i / 64, 0, 10),
                  values[2 * i] | values[2 * i + 1] << 8)
            << i;
}

} // namespace
