/*
 * Decodes small Ogg and WAV files and compares the result with what oggdec, sox and soxi say about
 * the same file, so the expected bytes come from outside the engine. A test makes a file through
 * AudioFixtures, hands the path from serve or serveBytes to loadAudioFile or openOggStream, and
 * checks the filled description. WavBuilder supplies headers with chosen sizes and faults. Failed
 * loads are checked for null data as well as for the return value, because the two don't go
 * together in the same way for each kind of file.
 */
#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/audio/StreamedOggVorbis.h"
#include "support/AudioFixtures.h"
#include "support/RecordingLogSink.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Copies dataSize bytes out of the description, so the result stays valid after the data is freed.
// Null data with size 0 gives an empty vector.
std::vector<unsigned char> bytesOf(const AudioBufferDesc& desc) {
    const auto* const data = static_cast<const unsigned char*>(desc.data);
    return {data, data + desc.dataSize};
}

// Frees the description's data when the test ends.
struct DecodedSound {
    // Runs on an early return from a failed ASSERT too. The tests of refused files end with null
    // data here, so freeAudioData gets called with null.
    ~DecodedSound() { freeAudioData(desc); }
    AudioBufferDesc desc;
};

struct OggCase {
    int rate;
    int channels;
    double seconds;
    u32 format;
    // Bytes in a quarter of a second of 16-bit sound, cut to whole frames: 22050 * 2 / 4 = 11025
    // is half a frame too long for mono, so 11024 is expected.
    u32 chunkSize;
};

class OggDecodingTest : public testing::TestWithParam<OggCase> {};

TEST_P(OggDecodingTest, DecodesLikeOggdecWithTheFrameCountOfSoxi) {
    const OggCase c = GetParam();
    AudioFixtures tools;
    ASSERT_TRUE(tools.makeOgg("tone.ogg", c.rate, c.channels, c.seconds));
    const std::vector<unsigned char> reference = tools.oggdecRaw("tone.ogg");
    const long frames = tools.frames("tone.ogg");
    ASSERT_GT(frames, 0);
    // The two reference tools must agree before the loader is judged. For 1.1 seconds of 44100 Hz
    // stereo that is 48510 frames * 2 channels * 2 bytes = 194040 bytes.
    ASSERT_EQ(reference.size(), static_cast<size_t>(frames * c.channels * 2));

    // The extension counts in any case.
    DecodedSound sound;
    ASSERT_TRUE(loadAudioFile(tools.serve("tone.ogg", "TONE.OGG").c_str(), sound.desc, false));
    EXPECT_EQ(sound.desc.format, c.format);
    EXPECT_EQ(sound.desc.frequency, static_cast<u32>(c.rate));
    EXPECT_TRUE(bytesOf(sound.desc) == reference);
}

TEST_P(OggDecodingTest, StreamsInQuarterSecondChunksAndRewinds) {
    const OggCase c = GetParam();
    AudioFixtures tools;
    ASSERT_TRUE(tools.makeOgg("tone.oga", c.rate, c.channels, c.seconds));
    const std::vector<unsigned char> reference = tools.oggdecRaw("tone.oga");

    auto loader = std::make_unique<AudioOGGLoader>();
    ASSERT_TRUE(openOggStream(*loader, tools.serve("tone.oga").c_str()));
    // The description has to be read before the next step moves the loader into the stream, which
    // leaves this pointer null.
    EXPECT_EQ(loader->desc.format, c.format);
    EXPECT_EQ(loader->desc.frequency, static_cast<u32>(c.rate));
    StreamedOggVorbis stream(std::move(loader));
    ASSERT_EQ(stream.getChunkSize(), c.chunkSize);

    // The second pass must give the same bytes as the first, which fails if rewind leaves any
    // decoder state or position behind.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<unsigned char> decoded;
        std::vector<unsigned char> chunk(c.chunkSize);
        int got;
        // A read may deliver less than a chunk, so just the first got bytes are kept. Zero or a
        // negative result ends the pass.
        while ((got = stream.read(static_cast<int>(chunk.size()), chunk.data())) > 0)
            decoded.insert(decoded.end(), chunk.begin(), chunk.begin() + got);
        EXPECT_TRUE(decoded == reference) << "pass " << pass;
        stream.rewind();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OggDecodingTest,
                         testing::Values(OggCase{22050, 1, 0.3, AudioFormatMono16, 11024},
                                         OggCase{44100, 1, 0.6, AudioFormatMono16, 22050},
                                         OggCase{44100, 2, 1.1, AudioFormatStereo16, 44100}));

TEST(OggDecoding, ShortMonoFileHasTheExactFrameCount) {
    AudioFixtures tools;
    ASSERT_TRUE(tools.makeOgg("short.ogg", 22050, 1, 0.3));
    DecodedSound sound;
    ASSERT_TRUE(loadAudioFile(tools.serve("short.ogg").c_str(), sound.desc, false));
    // The size is a fixed number here, so it doesn't depend on what the tools report: 22050 * 0.3
    // = 6615 frames of 2 bytes.
    EXPECT_EQ(sound.desc.dataSize, 13230u); // 6615 frames
}

// For Ogg files loadAudioFile returns true even when nothing could be decoded, so a caller has to
// look at data. openOggStream reports the same files with false. The third file is valid Vorbis,
// but has three channels.
TEST(OggDecoding, UnreadableFilesLoadEmpty) {
    AudioFixtures tools;
    ASSERT_TRUE(tools.run("sox -n -r 8000 -c 3 -b 16 three.wav synth 0.1 sine 300 && "
                          "oggenc -Q -o three.ogg three.wav"));
    for (const std::string& path :
         {tools.serve("missing.ogg"), tools.serveBytes("garbage.ogg", "OggS but not really"),
          tools.serve("three.ogg")}) {
        DecodedSound sound;
        EXPECT_TRUE(loadAudioFile(path.c_str(), sound.desc, false)) << path;
        EXPECT_EQ(sound.desc.data, nullptr) << path;
        EXPECT_EQ(sound.desc.frequency, 0u) << path;
        AudioOGGLoader loader;
        EXPECT_FALSE(openOggStream(loader, path.c_str())) << path;
    }
}

struct WavCase {
    const char* soxFormat; // sox output options
    u32 format;
    u32 channels;
    // Size of the "fmt " record in the file itself. It is checked before decoding, so a case can't
    // pass by testing another header form than the one it is meant for.
    u32 fmtChunkSize;
    const char* rawOptions; // what the engine's data must equal, made by sox
};

class WavDecodingTest : public testing::TestWithParam<WavCase> {};

TEST_P(WavDecodingTest, ReadsLikeSox) {
    const WavCase c = GetParam();
    AudioFixtures tools;
    // In stereo cases the channels carry different tones, so swapped channels would not match the
    // reference.
    ASSERT_TRUE(tools.run(std::string("sox -n ") + c.soxFormat +
                          " -r 11025 s.wav synth 0.2 sine 300 sine 500 gain -3"));
    // The -D option turns dither off. With it on, the reduction from 24 or 32 bits to 16 would add
    // noise, and a comparison byte by byte could not hold.
    ASSERT_TRUE(tools.run(std::string("sox -D s.wav ") + c.rawOptions + " s.raw"));
    const std::vector<unsigned char> file = tools.read("s.wav");
    u32 fmtSize = 0;
    // The RIFF header takes 12 bytes and the chunk id 4 more, so the size field of the first chunk
    // is at offset 16. This counts on sox writing "fmt " first.
    std::memcpy(&fmtSize, file.data() + 16, 4);
    ASSERT_EQ(fmtSize, c.fmtChunkSize);

    DecodedSound sound;
    ASSERT_TRUE(loadAudioFile(tools.serve("s.wav").c_str(), sound.desc, false));
    EXPECT_EQ(sound.desc.format, c.format);
    EXPECT_EQ(sound.desc.channels, c.channels);
    EXPECT_EQ(sound.desc.frequency, 11025u);
    EXPECT_EQ(sound.desc.frameCount, static_cast<u32>(tools.frames("s.wav")));
    EXPECT_TRUE(bytesOf(sound.desc) == tools.read("s.raw"));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WavDecodingTest,
    testing::Values(WavCase{"-b 8 -c 1", AudioFormatMono8, 1, 16, "-t raw -e unsigned -b 8"},
                    WavCase{"-b 8 -c 2", AudioFormatStereo8, 2, 16, "-t raw -e unsigned -b 8"},
                    WavCase{"-b 16 -c 1", AudioFormatMono16, 1, 16, "-t raw -e signed -b 16"},
                    WavCase{"-b 16 -c 2", AudioFormatStereo16, 2, 16, "-t raw -e signed -b 16"},
                    // sox writes the 40-byte extensible header for these.
                    WavCase{"-b 24 -c 1", AudioFormatMono16, 1, 40, "-t raw -e signed -b 16"},
                    WavCase{"-b 24 -c 2", AudioFormatStereo16, 2, 40, "-t raw -e signed -b 16"},
                    WavCase{"-b 32 -e signed -c 2", AudioFormatStereo16, 2, 40,
                            "-t raw -e signed -b 16"}));

// Little-endian bytes of a RIFF/WAVE file built chunk by chunk.
class WavBuilder {
public:
    // Appends one chunk: the first four characters of id, the size, the data and, if needed, a pad
    // byte. sizeDelta changes the size that is written, not the bytes that follow: 8 bytes with a
    // delta of 992 claim to be 1000.
    WavBuilder& chunk(const char* id, const std::vector<unsigned char>& data, int sizeDelta = 0) {
        body.insert(body.end(), id, id + 4);
        put32(static_cast<u32>(static_cast<int>(data.size()) + sizeDelta));
        body.insert(body.end(), data.begin(), data.end());
        // RIFF chunks start at even offsets. The pad byte is not part of the written size, so 3
        // data bytes are stored as size 3 followed by 4 bytes.
        if (data.size() % 2 == 1) body.push_back(0);
        return *this;
    }
    // Builds the "fmt " record, 16 bytes long or 18 with an empty extension. For 2 channels, 8000
    // Hz and 16 bits the byte rate is 32000 and the frame size 4; with 0 bits both become 0.
    static std::vector<unsigned char> format(u16 tag, u16 channels, u32 rate, u16 bits,
                                             bool withExtensionSize) {
        std::vector<unsigned char> record;
        // Writes the lowest byte first whatever the host's byte order: 8000 is 0x1f40 and becomes
        // 40 1f 00 00.
        auto add = [&](u32 value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                record.push_back(static_cast<unsigned char>(value >> (8 * i)));
        };
        add(tag, 2), add(channels, 2), add(rate, 4), add(rate * channels * bits / 8, 4);
        add(channels * bits / 8, 2), add(bits, 2);
        if (withExtensionSize) add(0, 2);
        return record;
    }
    std::string file() const {
        std::string text = "RIFF";
        // The RIFF size leaves out its own 8-byte header but counts the four letters of "WAVE". It
        // follows the bytes really present, not a size changed by sizeDelta.
        const u32 size = static_cast<u32>(body.size() + 4);
        for (int i = 0; i < 4; ++i)
            text.push_back(static_cast<char>(size >> (8 * i)));
        return text + "WAVE" + std::string(body.begin(), body.end());
    }

private:
    void put32(u32 value) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    std::vector<unsigned char> body;
};

// A reader that forgets the pad byte after "LIST" or "junk" looks for the next chunk id one byte
// too early and misses the format or the data.
TEST(WavDecoding, OddChunksAreSkippedWithTheirPadByte) {
    const std::vector<unsigned char> pcm = {1, 0, 2, 0, 3, 0, 0xff, 0x7f};
    AudioFixtures tools;
    const std::string path = tools.serveBytes(
        "odd.wav", WavBuilder()
                       .chunk("LIST", {'a', 'b', 'c'})
                       .chunk("fmt ", WavBuilder::format(1, 1, 8000, 16, true)) // 18 bytes
                       .chunk("junk", {9})
                       .chunk("data", pcm)
                       .file());
    DecodedSound sound;
    ASSERT_TRUE(loadAudioFile(path.c_str(), sound.desc, false));
    EXPECT_EQ(sound.desc.format, AudioFormatMono16);
    EXPECT_EQ(sound.desc.frequency, 8000u);
    EXPECT_EQ(sound.desc.frameCount, 4u);
    EXPECT_TRUE(bytesOf(sound.desc) == pcm);
}

TEST(WavDecoding, TruncatedDataKeepsTheWholeFramesThatArePresent) {
    // The data chunk claims 1000 bytes; 7 are there, so 1 whole stereo 16-bit frame.
    AudioFixtures tools;
    // The cut keeps the 12-byte RIFF header, 24 bytes of format chunk, the 8-byte data header and
    // 7 data bytes. Of these 7, the last 3 don't fill a 4-byte frame and must be dropped.
    const std::string path =
        tools.serveBytes("cut.wav", WavBuilder()
                                        .chunk("fmt ", WavBuilder::format(1, 2, 8000, 16, false))
                                        .chunk("data", {1, 2, 3, 4, 5, 6, 7, 0}, 992)
                                        .file()
                                        .substr(0, 12 + 24 + 8 + 7));
    DecodedSound sound;
    ASSERT_TRUE(loadAudioFile(path.c_str(), sound.desc, false));
    EXPECT_EQ(sound.desc.dataSize, 4u);
    EXPECT_EQ(sound.desc.frameCount, 1u);
}

TEST(WavDecoding, UnsupportedFormatsAreRefusedWithAnErrorLine) {
    AudioFixtures tools;
    ASSERT_TRUE(tools.run("sox -n -e floating-point -b 32 -r 8000 float.wav synth 0.1 sine 300"));
    // The layout of the samples is unknown without a format chunk, so even a well-formed data
    // chunk has to be refused.
    const std::string noFormat =
        tools.serveBytes("nofmt.wav", WavBuilder().chunk("data", {0, 0}).file());
    const std::string fourChannels =
        tools.serveBytes("four.wav", WavBuilder()
                                         .chunk("fmt ", WavBuilder::format(1, 4, 8000, 16, false))
                                         .chunk("data", {})
                                         .file());
    const std::string zeroBits =
        tools.serveBytes("zero.wav", WavBuilder()
                                         .chunk("fmt ", WavBuilder::format(1, 1, 8000, 0, false))
                                         .chunk("data", {})
                                         .file());
    for (const std::string& path : {tools.serve("float.wav"), noFormat, fourChannels, zeroBits}) {
        // Each path gets its own sink and description, so an error line from one file can't
        // satisfy the check for the next.
        RecordingLogSink log;
        DecodedSound sound;
        EXPECT_FALSE(loadAudioFile(path.c_str(), sound.desc, false)) << path;
        EXPECT_EQ(sound.desc.data, nullptr) << path;
        EXPECT_NE(log.joined().find("Error: "), std::string::npos) << path;
    }
}

// A file that exists but isn't RIFF/WAVE counts as loaded with null data, while a missing WAV file
// or an unknown extension returns false. Sharing one description works because none of these calls
// leaves data to free.
TEST(WavDecoding, FilesWithoutTheHeaderLoadEmptyAndMissingFilesFail) {
    AudioFixtures tools;
    DecodedSound sound;
    EXPECT_TRUE(
        loadAudioFile(tools.serveBytes("text.wav", "not a wave file").c_str(), sound.desc, false));
    EXPECT_EQ(sound.desc.data, nullptr);
    EXPECT_FALSE(loadAudioFile(tools.serve("missing.wav").c_str(), sound.desc, false));
    EXPECT_FALSE(loadAudioFile(tools.serveBytes("sound.mp3", "x").c_str(), sound.desc, false));
}

TEST(WavDecoding, DownmixAveragesBothChannels) {
    AudioFixtures tools;
    ASSERT_TRUE(tools.run("sox -n -b 16 -c 2 -r 8000 st.wav synth 0.05 sine 300 sine 700"));
    ASSERT_TRUE(tools.run("sox -D st.wav -t raw -e signed -b 16 st.raw"));
    const std::vector<unsigned char> stereo = tools.read("st.raw");
    DecodedSound sound;
    ASSERT_TRUE(loadAudioFile(tools.serve("st.wav").c_str(), sound.desc, true));
    EXPECT_EQ(sound.desc.format, AudioFormatMono16);
    EXPECT_EQ(sound.desc.channels, 1u);
    // Checked with ASSERT because the loop below indexes the mono data by the stereo frame count.
    ASSERT_EQ(sound.desc.dataSize, stereo.size() / 2);
    const auto* const mono = static_cast<const i16*>(sound.desc.data);
    for (size_t frame = 0; frame < stereo.size() / 4; ++frame) {
        i16 left, right;
        std::memcpy(&left, &stereo[frame * 4], 2);
        std::memcpy(&right, &stereo[frame * 4 + 2], 2);
        // The sum is formed in int, so two samples of 32767 add up to 65534 without overflow. The
        // division rounds towards zero.
        ASSERT_EQ(mono[frame], (left + right) / 2) << frame;
    }
}

TEST(WavDecoding, DownmixRoundsAsEachLayoutDoes) {
    // The samples are local arrays, so a plain description is used: DecodedSound would try to free
    // them. The result is written over the input, and -3 / 2 must give -1, where a right shift
    // would give -2.
    i16 wide[2] = {-3, 0};
    AudioBufferDesc desc;
    desc.format = AudioFormatStereo16, desc.data = wide, desc.dataSize = 4, desc.channels = 2;
    downmixToMono(desc);
    EXPECT_EQ(wide[0], -1);
    EXPECT_EQ(desc.dataSize, 2u);

    u8 narrow[2] = {255, 0};
    desc.format = AudioFormatStereo8, desc.data = narrow, desc.dataSize = 2;
    downmixToMono(desc);
    EXPECT_EQ(narrow[0], 127);
    EXPECT_EQ(desc.format, AudioFormatMono8);

    // Data that is already mono must pass through unchanged; halving it again would lose a sample.
    desc.format = AudioFormatMono16, desc.dataSize = 2;
    downmixToMono(desc);
    EXPECT_EQ(desc.dataSize, 2u);
}

} // namespace
