#pragma once

#include "base/util/Types.h"

#include <map>
#include <string>

// One record of the achievements file: 16 bytes, little-endian.
struct AchievementRecord {
    u32 id = 0;
    u32 padding = 0;  // written as zero, ignored when read
    u64 reserved = 0; // written as zero, never interpreted
};

// The set of unlocked achievements, kept in "RUR_52817.dat" in the profile folder: a plain
// sequence of records without a header. Main thread only; nothing is logged.
class AchievementStore {
public:
    static constexpr const char* FileName = "RUR_52817.dat";
    static constexpr u32 RecordSize = 16;

    // Reads the file in folder (ending in '/'); a missing or unreadable file gives no
    // achievements, a trailing part shorter than a record is ignored, and of an id stored
    // twice the first record stays.
    void load(const std::string& folder);
    // True when the id is (now) stored. A new id is written by replacing the file with all
    // records, so a failed write never leaves a partial record behind; on failure the id
    // stays locked.
    bool unlock(u32 id);
    bool isUnlocked(u32 id) const;

    const std::string& getFilePath() const { return filePath; }

private:
    std::string filePath;
    std::map<u32, AchievementRecord> records;
};
