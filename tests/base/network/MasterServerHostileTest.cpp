// Hostile and malformed input to the master-server client never crashes it nor makes it
// hang: random messages, datagrams, events and frames from every state (the fuzz
// harness's feed, here over fixed seeds), and messages whose counts promise far more than
// they carry or that break off.

#include "MasterServerFuzzFeed.h"
#include "MasterServerTestSupport.h"
#include "base/script/ScriptTestFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class MasterServerHostileTest : public ScriptTest {
protected:
    MasterServerHostileTest() { run(RecordingCallbacks); }
};

TEST_F(MasterServerHostileTest, RandomInputFromEveryState) {
    std::mt19937 random(20261215);
    std::vector<u8> input;
    for (int round = 0; round < 1500; ++round) {
        input.resize(2 + random() % 300);
        for (u8& byte : input)
            byte = static_cast<u8>(random());
        // Messages and datagrams that begin with a real id, so they get past the switch.
        for (std::size_t at = 2; at + 2 < input.size(); at += 2 + input[at + 1]) {
            if (input[at] % 4 == 0) input[at + 2] = static_cast<u8>(input[at + 2] % 19);
            if (input[at] % 4 == 1) input[at + 2] = static_cast<u8>(input[at + 2] % 2);
        }
        input[0] = static_cast<u8>(round % 9);
        masterfuzz::feed(input.data(), input.size(), host);
        takeCalls(*host);
        takeLog();
    }
}

TEST_F(MasterServerHostileTest, CountsFarBeyondTheDataAndFieldsCutShort) {
    // Ready (state 6), then a server list of 4294967295 entries that carries none, and
    // details that break off in their word.
    const std::vector<u8> input = {6, 0,
                                   0, 9, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                   0, 14, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    masterfuzz::feed(input.data(), input.size(), host);
    const std::vector<std::string> calls = takeCalls(*host);
    ASSERT_EQ(7u, calls.size()); // after the four of the way to Ready
    EXPECT_EQ("cb3", calls[3]);
    EXPECT_EQ("cb6 4294967295 0", calls[4]);
    EXPECT_EQ("cb7", calls[5]);
    EXPECT_EQ("cb8 1  0  0 65280 0   false false {} {}", calls[6]);
}

} // namespace
