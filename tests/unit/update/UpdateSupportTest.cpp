/*
 * Checks the update support code against real processes, sockets and files. The plain tests cover
 * the names of download folders, the packing of the version into two words, and telling a live
 * process, or a live copy of this program, from an ended one. The fixture tests each get a
 * temporary folder with XDG_RUNTIME_DIR pointing into it, so the instance folder is made there and
 * not in the user's own session.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kestrova/Version.h"
#include "online/OwnVersion.h"
#include "online/ReplyScan.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/UpdateSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(UpdateFolders, FolderNameUsesSignedWords) {
    // The first half of each word sits in the upper 16 bits: 1 * 65536 + 2 = 65538 and 3 * 65536 +
    // 4 = 196612.
    EXPECT_EQ(UpdateFolderName(0x00010002, 0x00030004), "KestrovaUpdate_ver.65538.196612");
    // A word with its top bit set is written as a negative number, so 0xFFFF0000 becomes -65536.
    // The names accepted in the next test include this form.
    EXPECT_EQ(UpdateFolderName(0xFFFF0000u, 0x80000000u), "KestrovaUpdate_ver.-65536.-2147483648");
}

// A program counts only when it lies directly in an update folder that lies directly in the
// runtime folder, with exactly two whole numbers in the folder's name. The /run/user/10000 case
// shows that sharing the leading text of /run/user/1000 is not enough.
TEST(UpdateFolders, OnlyOwnDownloadsCountAsDownloadedUpdates) {
    const std::string run = "/run/user/1000";
    struct Case {
        std::string program;
        bool downloaded;
    };
    const Case cases[] = {
        {run + "/KestrovaUpdate_ver.65538.196612/kestrova", true},
        {run + "/KestrovaUpdate_ver.-65536.-2147483648/kestrova", true},
        {"/usr/bin/kestrova", false},
        {run + "/kestrova", false},
        {run + "/KestrovaUpdate_ver.1.2/sub/kestrova", false},
        {run + "/KestrovaUpdate_ver.1.2/", false},
        {run + "/KestrovaUpdate_ver.1.2/..", false},
        {run + "/KestrovaUpdate_ver.x.2/kestrova", false},
        {run + "/KestrovaUpdate_ver.1/kestrova", false},
        {run + "/KestrovaUpdate_ver.1.2.3/kestrova", false},
        {run + "/../KestrovaUpdate_ver.1.2/kestrova", false},
        {"/run/user/10000/KestrovaUpdate_ver.1.2/kestrova", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDownloadedUpdate(c.program, run), c.downloaded) << c.program;
        // A trailing slash on the runtime folder must not change the answer.
        EXPECT_EQ(IsDownloadedUpdate(c.program, run + "/"), c.downloaded) << c.program;
    }
    // An empty or relative runtime folder matches nothing, even for a program path that would
    // otherwise fit.
    EXPECT_FALSE(IsDownloadedUpdate(run + "/KestrovaUpdate_ver.1.2/kestrova", ""));
    EXPECT_FALSE(IsDownloadedUpdate("KestrovaUpdate_ver.1.2/kestrova", "relative"));
}

TEST(UpdateVersion, WordsComeFromTheProjectVersion) {
    EXPECT_EQ(kOwnVersionMostSignificant, kVersionMajor << 16 | kVersionMinor);
    EXPECT_EQ(kOwnVersionLeastSignificant, kVersionPatch << 16 | kVersionBuild);
    // Taking the words apart again must give the version text. Four numbers of at most 65535 with
    // three dots and the final NUL need 24 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", kOwnVersionMostSignificant >> 16,
                  kOwnVersionMostSignificant & 0xFFFF, kOwnVersionLeastSignificant >> 16,
                  kOwnVersionLeastSignificant & 0xFFFF);
    EXPECT_STREQ(text, kVersionText);
}

TEST(UpdateVersion, ReplyWordsCompareAsTheyAreScanned) {
    // Version 0.1.0.0 has the words 1 and 0: "1 0 x#y" is the same version.
    auto offer = ScanVersionReply("1 0 x#y");
    ASSERT_TRUE(offer);
    // The number is taken as the whole word, not as a major version: 1 means major 0, minor 1.
    // What follows the # is the download address.
    EXPECT_EQ(offer->mostSignificant, uint32_t{0} << 16 | 1);
    EXPECT_EQ(offer->leastSignificant, 0u);
    EXPECT_EQ(offer->downloadUrl, "y");
}

TEST(UpdateProcesses, RunningEndedAndReaped) {
    EXPECT_TRUE(ProcessRunning(static_cast<uint32_t>(getpid())));
    // To kill(), 0 means the caller's own process group and 0xFFFFFFFF, as a pid_t, is -1 and
    // means every process it may signal. Neither is the id of one process, so both must be
    // refused.
    EXPECT_FALSE(ProcessRunning(0));
    EXPECT_FALSE(ProcessRunning(0xFFFFFFFFu));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // run.
    if (child == 0) _exit(0);
    // Ended but not yet reaped: it no longer runs, whatever kill(pid, 0) says.
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the child unreaped, so its id still exists for the next
    // check. The waitpid below then reaps it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ProcessRunning(static_cast<uint32_t>(child)));
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(ProcessRunning(static_cast<uint32_t>(child)));
}

TEST(UpdateProcesses, RunningCopyIsAProcessRunningThatProgramFile) {
    const auto self = static_cast<uint32_t>(getpid());
    // Without a second argument the process is compared with the program now running, so this test
    // is a copy of itself, while the sleep process further down is not.
    EXPECT_TRUE(IsRunningCopy(self));
    EXPECT_TRUE(IsRunningCopy(self, ProgramPath()));
    EXPECT_FALSE(IsRunningCopy(self, "/bin/sh"));
    EXPECT_FALSE(IsRunningCopy(0, ProgramPath()));
    EXPECT_FALSE(IsRunningCopy(0xFFFFFFFFu, ProgramPath()));

    // Another program under an id that could have been recorded: running, but no copy.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // execl returns only when it fails; the child must then leave at once instead of going on
        // with the test.
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto pid = static_cast<uint32_t>(other);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // After fork the child still runs this test's own file until execl takes effect, so the check
    // is repeated for up to 10 seconds. If that time runs out, the expectation below reports it.
    while (!IsRunningCopy(pid, "/bin/sleep") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(IsRunningCopy(pid, "/bin/sleep"));
    EXPECT_TRUE(ProcessRunning(pid));
    EXPECT_FALSE(IsRunningCopy(pid, ProgramPath()));
    EXPECT_FALSE(IsRunningCopy(pid));
    // Ended and not yet reaped.
    kill(other, SIGKILL);
    siginfo_t info{};
    // Waits until the kill has taken effect, again without reaping.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(IsRunningCopy(pid, "/bin/sleep"));
    waitpid(other, nullptr, 0);
}

class UpdateFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/kestrova-upd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        // Has to come before a test asks for the instance folder, whose place follows from this
        // variable.
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        fs::remove_all(root_);
    }
    // A socket file at `path`, listening or left behind.
    void Socket(const fs::path& path, bool listening) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is never written, so the path stays
        // NUL-terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            ASSERT_EQ(listen(fd, 4), 0);
            // The descriptor has to stay open until TearDown, since closing it would end the
            // listening.
            fds_.push_back(fd);
        } else {
            close(fd);  // the file stays, nobody listens
        }
    }
    fs::path root_;
    std::vector<int> fds_;
};

TEST_F(UpdateFolderTest, InstanceFolderIsPrivate) {
    EXPECT_EQ(InstanceChannelFolder(false), (root_ / "run" / "KestrovaInstances").string());
    // With false the function only names the folder; with true it also creates it.
    EXPECT_FALSE(fs::exists(root_ / "run" / "KestrovaInstances"));
    std::string folder = InstanceChannelFolder(true);
    ASSERT_EQ(folder, (root_ / "run" / "KestrovaInstances").string());
    // The mask keeps just the read, write and execute bits, which must come to 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A link in its place could hand our copies' messages to someone else.
    fs::remove(folder);
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", folder);
    // The link leads to a real folder and is refused all the same; the empty string reports that.
    EXPECT_EQ(InstanceChannelFolder(true), "");
}

TEST_F(UpdateFolderTest, CountsOnlySocketsSomebodyListensOn) {
    std::string folder = InstanceChannelFolder(true);
    EXPECT_EQ(CountListeningInstances(folder), 0u);
    Socket(fs::path(folder) / "kestrova-1.sock", true);
    Socket(fs::path(folder) / "kestrova-2.sock", false);
    Socket(fs::path(folder) / "kestrova-3.sock", true);
    Socket(fs::path(folder) / "other.socket", true);
    std::ofstream(fs::path(folder) / "kestrova-4.sock") << "a plain file";
    // Only 1 and 3 count: nobody listens on 2, 4 is not a socket, and other.socket listens but has
    // a name of another form.
    EXPECT_EQ(CountListeningInstances(folder), 2u);
    EXPECT_EQ(CountListeningInstances((root_ / "missing").string()), 0u);
    EXPECT_EQ(CountListeningInstances(""), 0u);
}

TEST_F(UpdateFolderTest, DownloadBecomesPrivateExecutable) {
    fs::path file = root_ / "kestrova";
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(MakePrivateExecutable(file.string()), 0);
    // The file began as 0640 and ends as 0700, so the group loses its read access.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_symlink(file, root_ / "link");
    // A link is refused even though its target is a file that was just accepted. The result is 0
    // or an errno value, as the missing file shows.
    EXPECT_NE(MakePrivateExecutable((root_ / "link").string()), 0);
    EXPECT_EQ(MakePrivateExecutable((root_ / "missing").string()), ENOENT);
}

}  // namespace
}  // namespace kestrova
