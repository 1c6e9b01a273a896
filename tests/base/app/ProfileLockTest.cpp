#include "base/app/ProfileLock.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

// Each lock object opens the folder on its own, as a second process would.
TEST(ProfileLockTest, OneHolderAtATimeUntilItLetsGo) {
    TempDir folder;
    ASSERT_TRUE(folder.ok());
    ProfileLock first;
    ProfileLock second;
    EXPECT_TRUE(first.acquire(folder.path("")));
    EXPECT_FALSE(second.acquire(folder.path("")));
    first.release();
    EXPECT_TRUE(second.acquire(folder.path("")));
    {
        ProfileLock third;
        EXPECT_FALSE(third.acquire(folder.path("")));
    }
    second.release();
    ProfileLock afterwards;
    EXPECT_TRUE(afterwards.acquire(folder.path("")));
    // A folder that does not exist (yet) counts as free.
    ProfileLock missing;
    EXPECT_TRUE(missing.acquire(folder.path("missing")));
}
