/*
 * Loads archive keys from an in-memory settings document and checks what becomes current: absent
 * settings keep the defaults, given ones replace single fields, and a bad one changes nothing. The
 * keys are process-wide, so the fixture puts the defaults back after each test.
 */
#include "base/io/ArchiveKeySettings.h"

#include "base/core/DomXMLFile.h"
#include "base/io/ArchiveKeys.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

namespace {

class ArchiveKeySettingsTest : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(setArchiveKeys(defaultArchiveKeys())); }
};

TEST_F(ArchiveKeySettingsTest, MissingSettingsKeepTheBuiltInKey) {
    DomXMLFile file("settings", "game.xml", "game");
    ASSERT_TRUE(loadArchiveKeys(file));
    EXPECT_EQ(getArchiveKeys().keyString, defaultArchiveKeys().keyString);
    EXPECT_EQ(getArchiveKeys().keyWords, defaultArchiveKeys().keyWords);
}

TEST_F(ArchiveKeySettingsTest, SettingsReplaceSingleFields) {
    DomXMLFile file("settings", "game.xml", "game");
    file.setValue("game.archives#keyString", "0123456789abcdefghijklmnopqrstuv");
    // Sixteen hex digits make two 32-bit words, the first eight digits for word 0 with the highest
    // digit first.
    file.setValue("game.archives#keyWords", "0123456789abcdef");
    ASSERT_TRUE(loadArchiveKeys(file));
    const ArchiveKeys keys = getArchiveKeys();
    EXPECT_EQ(keys.keyString, "0123456789abcdefghijklmnopqrstuv");
    EXPECT_EQ(keys.keyWords[0], 0x01234567u);
    EXPECT_EQ(keys.keyWords[1], 0x89abcdefu);
    EXPECT_EQ(keys.variant.permutation, defaultArchiveKeys().variant.permutation);
}

TEST_F(ArchiveKeySettingsTest, InvalidSettingsAreRefusedWithoutShowingTheKey) {
    DomXMLFile file("settings", "game.xml", "game");
    // 14 characters where the key string needs 32. The log may say that the setting is wrong but
    // must not repeat its value.
    file.setValue("game.archives#keyString", "tooShortSecret");
    RecordingLogSink log;
    EXPECT_FALSE(loadArchiveKeys(file));
    EXPECT_EQ(getArchiveKeys().keyString, defaultArchiveKeys().keyString);
    EXPECT_NE(log.joined().find("Error: "), std::string::npos);
    EXPECT_EQ(log.joined().find("tooShortSecret"), std::string::npos);
}

} // namespace
