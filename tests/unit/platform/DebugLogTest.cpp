/*
 * Checks where a trace message goes: to a sink if one is set, otherwise to standard error if the
 * filter accepts its category. Sink and filter are global to the process, so a test that sets one
 * has to clear it again. The output tests swap standard error for a pipe while a callable runs and
 * then compare the text. A last test checks that a termination signal can be read from a
 * descriptor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>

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
    // The sink holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { SetDebugLogSink({}); }
    std::vector<std::string> lines_;
};

TEST_F(DebugLogTest, FormatsIntoOneMessage) {
    DebugLog("USB Packet IN cmd id = %d, slave_id = %d\n", 0x4A, 12);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "USB Packet IN cmd id = 74, slave_id = 12\n");
}

TEST_F(DebugLogTest, LongMessagesAreCutTo1023Characters) {
    // Exactly 1023 characters must pass uncut, which pins the limit itself; the 5000 below lose
    // their last 3977.
    std::string exact(1023, 'a');
    std::string longer(5000, 'b');
    DebugLog("%s", exact.c_str());
    DebugLog("%s", longer.c_str());
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], exact);
    EXPECT_EQ(lines_[1], std::string(1023, 'b'));
}

// Declared separately because GCC takes no attribute in this place on a definition. Argument 2 is
// the format and the checked values start at 3.
void TraceIn(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TraceIn(const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugLogTo(category, format, args);
    va_end(args);
}

// What the trace writes to standard error while `run` runs.
template <typename Run>
std::string StandardErrorOf(Run run) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // With a non-blocking read end the loop below stops at an empty pipe even if some other copy
    // of the write end is still open.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    int saved = dup(STDERR_FILENO);
    // The pipe is read only after run() returns, so run() must write no more than the pipe can
    // hold or it would block.
    dup2(fds[1], STDERR_FILENO);
    run();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fds[0]);
    return text;
}

TEST(DebugLogFilter, TraceIsOffUntilItsCategoryIsEnabled) {
    SetDebugLogFilter({});
    EXPECT_EQ(StandardErrorOf([] { DebugLog("off by default\n"); }), "");

    std::vector<std::string> asked;
    // The filter refers to the local list, so it has to be cleared before this test returns.
    SetDebugLogFilter([&](const char* category) {
        asked.emplace_back(category);
        return std::string_view(category) == "kestrova.stick";
    });
    EXPECT_EQ(StandardErrorOf([] {
                  TraceIn("kestrova.stick", "WM_WRITE_ASYNC, cmd=0x%x", 0x42);
                  TraceIn("kestrova.irc", "not this one\n");
              }),
              "WM_WRITE_ASYNC, cmd=0x42");
    // Code built outside a module traces in the program's general category.
    DebugLog("general\n");
    EXPECT_EQ(asked, (std::vector<std::string>{"kestrova.stick", "kestrova.irc", "kestrova.app"}));
    SetDebugLogFilter({});
}

TEST_F(DebugLogTest, ASinkCapturesEveryCategoryWhateverTheFilterSays) {
    SetDebugLogFilter([](const char*) { return false; });
    std::string printed = StandardErrorOf([] {
        TraceIn("kestrova.irc", "PRIVMSG %s\n", "#k");
        DebugLog("Flush Ini SUCCESS.\n");
    });
    SetDebugLogFilter({});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(lines_, (std::vector<std::string>{"PRIVMSG #k\n", "Flush Ini SUCCESS.\n"}));
}

TEST(TerminationSignals, ArriveOnThePipe) {
    int fd = WatchTerminationSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DrainTerminationSignals(fd), 0);
    // SIGTERM ends a process by default, so the watch must be in place before this line.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(DrainTerminationSignals(fd), SIGTERM);
}

}  // namespace
}  // namespace kestrova
