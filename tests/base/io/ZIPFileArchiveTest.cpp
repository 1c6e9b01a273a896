/*
 * Checks reading ZIP archives made by two independent writers, Info-ZIP and Python's zipfile. The
 * fixture packs known files and compares what the archive hands back byte for byte, while the
 * other tests use absent, random or deliberately damaged archives. Finding a name and opening its
 * entry are tested apart, because an entry can be in the index and still be refused when opened.
 * The files returned belong to the caller and are held in unique_ptr.
 */
#include "base/io/ZIPFileArchive.h"

#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads the whole file in one call from its start. The end must be reported as soon as the last
// byte is taken, without a further read that fails, and an empty file must be at its end after
// reading nothing.
std::string readAll(File& file) {
    std::string bytes(static_cast<std::size_t>(file.getSize()), '\0');
    EXPECT_EQ(file.read(bytes.data(), static_cast<i32>(bytes.size())), file.getSize());
    EXPECT_TRUE(file.isEof());
    return bytes;
}

std::string asString(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Repeats nearly the same line, so that deflate has something to shorten, unlike the random bytes
// of "a.bin". The last line is cut to reach the exact size.
std::string compressibleText(std::size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "field row " + std::to_string(line) + " wheat barley oats\n";
    text.resize(size);
    return text;
}

// Loose files packed by Info-ZIP `zip` in a scratch folder.
class InfoZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        // Folder and file name each fit the 255 bytes a file system allows, but the whole entry
        // name has 200 + 1 + 100 = 301 characters, past the length the archive can find.
        const std::string longDir(200, 'd');
        files = {
            {"a.bin", asString(randomBytes(10000, 7))},
            {"Dir/Text.txt", compressibleText(50000)},
            {"empty.txt", ""},
            {longDir + "/" + std::string(100, 'e'), "far down"},
        };
        for (const auto& [name, content] : files) {
            // Makes "Dir" and the long folder, since writing a file does not create the folders
            // above it.
            std::filesystem::create_directories(
                std::filesystem::path(scratch.file("src/" + name)).parent_path());
            writeBinaryFile(scratch.file("src/" + name),
                            std::vector<unsigned char>(content.begin(), content.end()));
        }
    }

    // Runs zip in the source folder with the given options and returns the archive's path.
    std::string pack(const std::string& archive, const std::string& options) {
        // The archive lies beside "src" and not in it, so zip does not meet its own output while
        // packing ".". Error output is joined to the normal output to show up in the failure
        // message.
        const std::string path = scratch.file(archive);
        const auto result = runCommand("cd '" + scratch.file("src") + "' && zip -q -r " + options +
                                       " '" + path + "' . 2>&1");
        EXPECT_EQ(result.exitCode, 0) << result.text();
        return path;
    }

    ScratchFolder scratch;
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(InfoZipTest, StoredAndDeflatedEntriesReadBackExactly) {
    // Option -0 stores the bytes as they are and -9 compresses them, so both ways of reading an
    // entry get the same contents.
    for (const char* options : {"-0", "-9"}) {
        ZIPFileArchive archive(pack(std::string("p") + options + ".zip", options).c_str());
        ASSERT_TRUE(archive.isOpen());
        for (const auto& [name, content] : files) {
            SCOPED_TRACE(std::string(options) + " " + name.substr(0, 20));
            // Names of 256 characters or more are neither found nor opened, although zip packed
            // them properly.
            const bool reachable = name.size() < 256;
            EXPECT_EQ(archive.fileExists(name.c_str()), reachable);
            std::unique_ptr<File> file(archive.openFile(name.c_str()));
            ASSERT_EQ(file != nullptr, reachable);
            if (!file) continue;
            EXPECT_TRUE(file->isOpen());
            EXPECT_FALSE(file->isEncrypted());
            EXPECT_EQ(file->getMode(), FileModeRead);
            EXPECT_EQ(readAll(*file), content);
        }
    }
}

// Folding covers ASCII letters in folder and file names alike, and both lookup and opening must
// follow it.
TEST_F(InfoZipTest, NamesMatchWithAsciiCaseFoldedOnly) {
    ZIPFileArchive archive(pack("case.zip", "-9").c_str());
    ASSERT_TRUE(archive.isOpen());
    EXPECT_TRUE(archive.fileExists("dir/text.TXT"));
    EXPECT_TRUE(archive.fileExists("A.BIN"));
    std::unique_ptr<File> file(archive.openFile("DIR/TEXT.TXT"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getSize(), 50000);
    // Separators and other bytes are exact.
    EXPECT_FALSE(archive.fileExists("Dir\\Text.txt"));
    // Entry names are relative to the archive's root and have no leading slash.
    EXPECT_FALSE(archive.fileExists("/a.bin"));
    // zip -r stores folders with a closing slash, as "Dir/", so the bare name matches no entry.
    EXPECT_FALSE(archive.fileExists("Dir"));
    EXPECT_FALSE(archive.fileExists(""));
}

// fileExists answers from the name alone. Whether the entry can be decoded is decided on opening,
// where encryption or an unsupported method gives a null pointer.
TEST_F(InfoZipTest, EncryptedAndBzip2EntriesExistButDoNotOpen) {
    ZIPFileArchive encrypted(pack("enc.zip", "-P secret").c_str());
    ZIPFileArchive bzip2(pack("bz.zip", "-Z bzip2").c_str());
    for (ZIPFileArchive* archive : {&encrypted, &bzip2}) {
        ASSERT_TRUE(archive->isOpen());
        EXPECT_TRUE(archive->fileExists("Dir/Text.txt"));
        EXPECT_EQ(archive->openFile("Dir/Text.txt"), nullptr);
    }
}

TEST(ZIPFileArchiveTest, MissingOrNonZipFileIsNotOpen) {
    ScratchFolder scratch;
    writeBinaryFile(scratch.file("text.zip"), randomBytes(3000, 1));
    for (const std::string& path : {scratch.file("missing.zip"), scratch.file("text.zip")}) {
        ZIPFileArchive archive(path.c_str());
        EXPECT_FALSE(archive.isOpen());
        EXPECT_FALSE(archive.fileExists("a.bin"));
        EXPECT_EQ(archive.openFile("a.bin"), nullptr);
        // Distinct values which add up to 6; a failed getInfo must leave all three outputs alone.
        u32 first = 1, kind = 2;
        u64 value = 3;
        EXPECT_FALSE(archive.getInfo(first, kind, value));
        EXPECT_EQ(first + kind + value, 6u);
    }
}

TEST(ZIPFileArchiveTest, FilesOutliveTheirArchive) {
    ScratchFolder scratch;
    writeBinaryFile(scratch.file("a.txt"), {'h', 'i'});
    ASSERT_EQ(runCommand("cd '" + scratch.file("") + "' && zip -q x.zip a.txt").exitCode, 0);
    auto archive = std::make_unique<ZIPFileArchive>(scratch.file("x.zip").c_str());
    std::unique_ptr<File> file(archive->openFile("a.txt"));
    // The archive goes before the first byte is read, so an open file must not depend on the
    // object it came from.
    archive.reset();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(*file), "hi");
}

// Archives written by Python's zipfile, some with fields patched afterwards (in both the
// central directory and the local header, so that minizip's consistency check passes and
// the damage reaches the entry reader).
constexpr const char* kHostileZips = R"PY(
import io, os, struct, sys, zipfile
out = sys.argv[1]
A = b'x' * 1000
def build(method, entries=(('a.txt', A), ('b.txt', b'second'))):
    f = io.BytesIO()
    with zipfile.ZipFile(f, 'w', method) as z:
        for n, d in entries:
            z.writestr(n, d)
    return bytearray(f.getvalue())
def put(b, at, fmt, v): b[at:at + struct.calcsize(fmt)] = struct.pack(fmt, v)
def both(b, central_at, local_at, fmt, v):
    put(b, b.index(b'PK\x01\x02') + central_at, fmt, v)
    put(b, b.index(b'PK\x03\x04') + local_at, fmt, v)
def eocd(b): return b.rindex(b'PK\x05\x06')
S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
cases = {}
b = build(S); cases['intact'] = b
b = build(D); both(b, 24, 22, '<I', 0xFFFFFFFF); cases['size_4g'] = b
b = build(D); both(b, 24, 22, '<I', 0x7FFFFFF0); cases['size_beyond_deflate'] = b
b = build(S); both(b, 24, 22, '<I', 1010); cases['size_above_stored'] = b
b = build(D); both(b, 24, 22, '<I', 999); cases['size_below_real'] = b
b = build(S); b[b.index(A) + 500] ^= 1; cases['bad_crc'] = b
b = build(D); both(b, 20, 18, '<I', 0x7FFFFFFF); cases['data_past_end'] = b
b = build(S); put(b, b.index(b'PK\x01\x02') + 42, '<I', 0x7FFFFFFF); cases['local_offset'] = b
b = build(S); e = eocd(b); put(b, e + 8, '<H', 5); put(b, e + 10, '<H', 5); cases['count_above'] = b
b = build(S); put(b, b.index(b'PK\x01\x02') + 28, '<H', 0xFFFF); cases['name_length'] = b
b = build(S); both(b, 10, 8, '<H', 99); cases['method'] = b
b = build(D); o = b.index(b'PK\x03\x04') + 30 + 5; b[o:o + 8] = b'\xff' * 8; cases['bad_deflate'] = b
b = build(S); cases['truncated'] = b[:len(b) // 2]
cases['empty'] = build(S, ())
for name, data in cases.items():
    open(os.path.join(out, name + '.zip'), 'wb').write(data)
)PY";

// One row of expectations for an archive written by the script above; the name is that of the
// archive without ".zip".
struct HostileZip {
    const char* name;
    bool opens;       // the archive opens
    bool firstExists; // a.txt is in the index
    bool firstOpens;  // a.txt opens with its true content
    bool secondOpens; // b.txt opens
    bool logsError;
};

// Damage to one entry must stay with that entry: in most rows "a.txt" is refused while "b.txt"
// still reads correctly.
TEST(ZIPFileArchiveTest, HostileArchivesAreRefusedWithoutHarm) {
    ScratchFolder scratch;
    const std::string script = scratch.file("hostile.py");
    TempDir::write(script, kHostileZips);
    const auto made =
        runCommand("/usr/bin/python3 '" + script + "' '" + scratch.file("") + "' 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.text();

    // "a.txt" really holds 1000 bytes, so announced sizes of 1010 and 999 are both wrong and
    // refused. "count_above" announces 5 entries where there are 2, which is logged, but both stay
    // usable. "name_length" spoils the first index entry, and as the second can't be located
    // without it, both are lost though the archive opens. Failures of the method, the data
    // position or the deflate stream are refused without an error line.
    const HostileZip cases[] = {
        {"intact", true, true, true, true, false},
        {"size_4g", true, true, false, true, true},
        {"size_beyond_deflate", true, true, false, true, true},
        {"size_above_stored", true, true, false, true, true},
        {"size_below_real", true, true, false, true, true},
        {"bad_crc", true, true, false, true, true},
        {"data_past_end", true, true, false, true, false},
        {"local_offset", true, true, false, true, false},
        {"count_above", true, true, true, true, true},
        {"name_length", true, false, false, false, true},
        {"method", true, true, false, true, false},
        {"bad_deflate", true, true, false, true, false},
        {"truncated", false, false, false, false, false},
        {"empty", false, false, false, false, false}, // minizip opens no empty archive
    };
    for (const HostileZip& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before the archive, because damage to the index is already logged while the
        // archive opens.
        RecordingLogSink log;
        ZIPFileArchive archive(scratch.file(std::string(c.name) + ".zip").c_str());
        EXPECT_EQ(archive.isOpen(), c.opens);
        EXPECT_EQ(archive.fileExists("a.txt"), c.firstExists);
        std::unique_ptr<File> first(archive.openFile("a.txt"));
        EXPECT_EQ(first != nullptr, c.firstOpens);
        if (first) {
            // An entry that opens must be whole; a short or altered content is not an acceptable
            // result.
            EXPECT_EQ(readAll(*first), std::string(1000, 'x'));
        }
        std::unique_ptr<File> second(archive.openFile("b.txt"));
        EXPECT_EQ(second != nullptr, c.secondOpens);
        if (second) {
            EXPECT_EQ(readAll(*second), "second");
        }
        const std::string logged = log.joined();
        // With 0 as its position rfind looks only at the start of the text, so this asks whether
        // the log begins with an error, and rows expecting none fail if it does.
        EXPECT_EQ(logged.rfind("Error: ", 0) == 0, c.logsError) << logged;
    }
}

} // namespace
