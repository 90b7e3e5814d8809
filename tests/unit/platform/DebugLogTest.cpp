#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/Signals.h"

namespace kestrova {
namespace {

class DebugLogTest : public testing::Test {
protected:
    void SetUp() override {
        SetDebugLogSink([this](std::string_view text) { lines_.emplace_back(text); });
    }
    void TearDown() override { SetDebugLogSink({}); }
    std::vector<std::string> lines_;
};

TEST_F(DebugLogTest, FormatsIntoOneMessage) {
    DebugLog("USB Packet IN cmd id = %d, slave_id = %d\n", 0x4A, 12);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "USB Packet IN cmd id = 74, slave_id = 12\n");
}

TEST_F(DebugLogTest, LongMessagesAreCutTo1023Characters) {
    std::string exact(1023, 'a');
    std::string longer(5000, 'b');
    DebugLog("%s", exact.c_str());
    DebugLog("%s", longer.c_str());
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], exact);
    EXPECT_EQ(lines_[1], std::string(1023, 'b'));
}

TEST(TerminationSignals, ArriveOnThePipe) {
    int fd = WatchTerminationSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DrainTerminationSignals(fd), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(DrainTerminationSignals(fd), SIGTERM);
}

}  // namespace
}  // namespace kestrova
