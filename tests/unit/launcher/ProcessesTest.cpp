// Starting a program detached (no shell, arguments as given, nothing inherited but the standard
// streams, not our child) and copying a program file over another.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "tests/unit/launcher/LauncherTestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class ProcessesTest : public testing::Test {
protected:
    // Each test works in a new folder of its own, which is removed afterwards with all that the
    // started programs wrote there.
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-processes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The stream is a temporary, so the file is written and closed by the time this returns.
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path root_;
};

TEST_F(ProcessesTest, ArgumentsArriveUnchangedAndOurDescriptorsStayOurs) {
    // A descriptor without close-on-exec, as a careless library might leave one.
    int leak = open((root_ / "held").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leak, 0);
    // The fixed number 50 lets the script ask for the descriptor by name. dup2 leaves the new
    // descriptor without close-on-exec, so a plain exec would pass it on.
    ASSERT_EQ(dup2(leak, 50), 50);
    close(leak);
    // With sh -c the first argument after the script becomes $0, here the folder, and the rest
    // become "$@". The output goes to out.tmp and is then renamed, so the test cannot read a
    // half-written "out".
    const std::string script =
        "cd \"$0\" && { printf '%s\\n' \"$@\"; "
        "if [ -e /proc/$$/fd/50 ]; then echo fd50-open; else echo fd50-closed; fi; } > out.tmp "
        "&& mv out.tmp out";
    const std::vector<std::string> arguments = {
        "-c", script, root_.string(), "a b", "$HOME", "; x", "'q'", "", "*"};
    ASSERT_EQ(StartDetachedProgram("/bin/sh", arguments), 0);
    close(50);
    ASSERT_TRUE(test::WaitForFile(root_, "out"));
    // One line for each argument: $HOME and * are not expanded, and the empty argument shows up as
    // an empty line.
    EXPECT_EQ(Read(root_ / "out"), "a b\n$HOME\n; x\n'q'\n\n*\nfd50-closed\n");

    int status = 0;
    // Asking for any child fails with ECHILD only if this process has none, so the started program
    // belongs to another parent.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the program must not be our child";
    EXPECT_EQ(errno, ECHILD);
}

// The errors of the exec itself reach the caller as return values: ENOENT for a missing file or an
// empty name, EACCES for a file without execute permission.
TEST_F(ProcessesTest, ExecFailuresAreReported) {
    Write(root_ / "plain", "not a program");
    chmod((root_ / "plain").c_str(), 0644);
    EXPECT_EQ(StartDetachedProgram((root_ / "missing").string(), {}), ENOENT);
    EXPECT_EQ(StartDetachedProgram((root_ / "plain").string(), {}), EACCES);
    EXPECT_EQ(StartDetachedProgram("", {}), ENOENT);
}

TEST_F(ProcessesTest, CopyReplacesWholeAndExecutable) {
    // Three megabytes with a different ending, so a copy that stops early shows up in the
    // comparison. The source has no execute bits and the old copy has mode 0600, so the 0755
    // expected below comes from neither.
    Write(root_ / "program", std::string(3 << 20, 'p') + "end");
    Write(root_ / "copy", "old");
    chmod((root_ / "copy").c_str(), 0600);
    ASSERT_EQ(CopyProgramFile((root_ / "program").string(), (root_ / "copy").string()), 0);
    EXPECT_EQ(Read(root_ / "copy"), Read(root_ / "program"));
    EXPECT_EQ(fs::status(root_ / "copy").permissions() & fs::perms::all, fs::perms(0755));
    // The second path is spelled differently but leads to the same file. Equal content is not
    // enough, as the next check shows, and a missing file is the same as none.
    EXPECT_TRUE(IsSameFile((root_ / "copy").string(), (root_ / "./copy").string()));
    EXPECT_FALSE(IsSameFile((root_ / "copy").string(), (root_ / "program").string()));
    EXPECT_FALSE(IsSameFile((root_ / "copy").string(), (root_ / "missing").string()));
}

TEST_F(ProcessesTest, FailedCopyKeepsTheOldCopyAndLeavesNoTemporaries) {
    Write(root_ / "copy", "old");
    fs::create_directory(root_ / "folder");
    struct Case {
        fs::path source;
        int error;
    };
    for (const Case& c : {Case{root_ / "missing", ENOENT}, Case{root_ / "folder", EINVAL}}) {
        EXPECT_EQ(CopyProgramFile(c.source.string(), (root_ / "copy").string()), c.error);
        EXPECT_EQ(Read(root_ / "copy"), "old");
    }
    // The target folder does not exist here, and any error will do.
    EXPECT_NE(CopyProgramFile((root_ / "copy").string(), (root_ / "no/such/copy").string()), 0);
    // Counts the entries directly in the folder. A temporary file left by one of the three failed
    // copies would raise the count above 2.
    size_t files = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(root_)) ++files;
    EXPECT_EQ(files, 2u) << "only copy and folder";
}

}  // namespace
}  // namespace kestrova
