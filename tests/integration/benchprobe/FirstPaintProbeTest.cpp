#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApplication.h"

namespace kestrova::test {
namespace {

const auto* const kQtEnvironment = AddQtApplicationEnvironment("first-paint-probe");

// What the probe wrote before it closed its end: poll with a deadline, read until end of file.
std::string ReadUntilClosed(int fd, int timeoutMs) {
    std::string bytes;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(deadline.remainingTime())) <= 0) {
            bytes += "<timeout>";
            return bytes;
        }
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

QProcessEnvironment ProbedEnvironment(const QString& probeFd) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LD_PRELOAD", KESTROVA_PROBE_LIBRARY);
    environment.insert("KESTROVA_PROBE_FD", probeFd);
    // Under the sanitizers the preloaded probe comes before their runtime; that is harmless.
    environment.insert("ASAN_OPTIONS",
                       environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    return environment;
}

class FirstPaintProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        // The write end is the one the program inherits.
        ASSERT_EQ(::fcntl(fds_[1], F_SETFD, 0), 0);
    }
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    void CloseOwnWriteEnd() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
};

// One byte once the window is painted, then the probe's end closes while the program runs on.
TEST_F(FirstPaintProbe, TellsTheFirstPaintOnce) {
    CChildProcess window(ProbedEnvironment(QString::number(fds_[1])));
    ASSERT_TRUE(window.Start(KESTROVA_MINIMAL_WINDOW, {}, "")) << window.output;
    CloseOwnWriteEnd();
    EXPECT_EQ(ReadUntilClosed(fds_[0], 20000), "P") << window.output;
    EXPECT_TRUE(window.Running()) << window.output;
}

}  // namespace
}  // namespace kestrova::test
