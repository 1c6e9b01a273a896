/*
 * Checks a store of unlocked achievement ids against the exact bytes of its file. The file is a
 * plain run of 16-byte records without a header, so the tests compose the expected contents by
 * joining record() strings. A test loads a store from the temporary folder, unlocks ids and
 * compares the file; a second store loaded from the same folder plays the part of a restarted
 * program.
 */
#include "base/app/AchievementStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// One record as the file holds it: the id little-endian, then 12 bytes of the given filler.
std::string record(u32 id, char filler = '\0') {
    // The filler covers all 16 bytes before the id replaces the first four: record(0x01020304)
    // begins 04 03 02 01. The default zero filler is what unlock is expected to write.
    std::string bytes(16, filler);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(id >> (8 * i));
    return bytes;
}

class AchievementStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string folder() const { return dir.path(""); }
    std::string file() const { return dir.path("RUR_52817.dat"); }

    TempDir dir;
};

// The locked list can name ids that a misreading would produce, such as 0x7f7f7f7f if filler were
// taken for an id.
struct LoadCase {
    const char* name;
    std::string contents;
    std::vector<u32> unlocked;
    std::vector<u32> locked;
};

TEST_F(AchievementStoreTest, LoadsCompleteRecordsOnly) {
    const LoadCase cases[] = {
        {"empty", "", {}, {0, 1}},
        {"one record and a 4-byte tail", record(7) + std::string(4, '\x09'), {7}, {9}},
        {"the same id twice", record(3) + record(3, '\x55'), {3}, {0}},
        {"filler bytes are ignored",
         record(0x01020304u, '\x7f') + record(0xFFFFFFFFu),
         {0x01020304u, 0xFFFFFFFFu},
         {0x7f7f7f7fu}},
        {"shorter than a record", std::string(15, '\x01'), {}, {0x01010101u}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is overwritten and a new store made for each case, so no id carries over from
        // the case before.
        TempDir::write(file(), c.contents);
        AchievementStore store;
        store.load(folder());
        EXPECT_EQ(store.getFilePath(), file());
        for (u32 id : c.unlocked)
            EXPECT_TRUE(store.isUnlocked(id)) << id;
        for (u32 id : c.locked)
            EXPECT_FALSE(store.isUnlocked(id)) << id;
    }
}

TEST_F(AchievementStoreTest, MissingFileMeansNothingUnlockedAndUnlockCreatesIt) {
    AchievementStore store;
    store.load(folder());
    EXPECT_FALSE(store.isUnlocked(0));
    EXPECT_TRUE(store.unlock(0x11223344u));
    EXPECT_EQ(TempDir::read(file()), record(0x11223344u));
}

TEST_F(AchievementStoreTest, UnlockingTwiceWritesOneRecordAndSurvivesARestart) {
    AchievementStore store;
    store.load(folder());
    EXPECT_TRUE(store.unlock(5));
    // Unlocking an id again reports success but must not add a second record.
    EXPECT_TRUE(store.unlock(5));
    EXPECT_TRUE(store.unlock(6));
    EXPECT_EQ(TempDir::read(file()), record(5) + record(6));

    AchievementStore restarted;
    restarted.load(folder());
    EXPECT_TRUE(restarted.isUnlocked(5));
    EXPECT_TRUE(restarted.isUnlocked(6));
    EXPECT_FALSE(restarted.isUnlocked(7));
}

TEST_F(AchievementStoreTest, AnUnlockAfterATruncatedRecordKeepsEveryRecordAligned) {
    // A write cut short in an earlier run left 7 bytes of a record behind.
    TempDir::write(file(), record(1) + record(2).substr(0, 7));
    // The leftover 7 bytes include the whole id of record 2, yet it must not count, because a
    // record needs all 16 bytes.
    AchievementStore store;
    store.load(folder());
    EXPECT_TRUE(store.isUnlocked(1));
    EXPECT_FALSE(store.isUnlocked(2));

    EXPECT_TRUE(store.unlock(3));
    // The partial tail is dropped, so record 3 starts at offset 16. Appended after the tail it
    // would start at 23 and be misread on the next load.
    EXPECT_EQ(TempDir::read(file()), record(1) + record(3));
    AchievementStore restarted;
    restarted.load(folder());
    EXPECT_TRUE(restarted.isUnlocked(1));
    EXPECT_TRUE(restarted.isUnlocked(3));
}

TEST_F(AchievementStoreTest, UnlockKeepsRecordsThatAnotherRunAddedSinceLoad) {
    AchievementStore store;
    store.load(folder());
    // Written after load, so unlock can keep this record only by looking at the file again. The
    // filler of 1 shows that existing bytes are carried over and not rebuilt from the id.
    TempDir::write(file(), record(8, '\x01'));
    EXPECT_TRUE(store.unlock(9));
    EXPECT_EQ(TempDir::read(file()), record(8, '\x01') + record(9));
}

TEST_F(AchievementStoreTest, UnlockFailsAndStaysLockedWhenTheFileCannotBeWritten) {
    AchievementStore missingFolder;
    missingFolder.load(dir.path("no/such/folder/"));
    EXPECT_FALSE(missingFolder.unlock(4));
    EXPECT_FALSE(missingFolder.isUnlocked(4));

    // A file that exists but cannot be read must not be replaced by a shorter one.
    std::filesystem::create_directory(file());
    AchievementStore unreadable;
    unreadable.load(folder());
    EXPECT_FALSE(unreadable.unlock(4));
    EXPECT_FALSE(unreadable.isUnlocked(4));
    EXPECT_TRUE(std::filesystem::is_directory(file()));

    // Without a load there is no file to write to, so unlock has to fail.
    AchievementStore neverLoaded;
    EXPECT_FALSE(neverLoaded.unlock(4));
}

} // namespace
