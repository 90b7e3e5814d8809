/*
 * Checks the file helpers against real files in a temporary folder: choosing folders from the
 * environment, replacing and reading files, following or refusing links, and locking. Most helpers
 * report failure as an errno value, either returned or written through a pointer, with 0 for
 * success, and the tests compare exact codes. Links get special attention: replacing, removing and
 * locking act on the name itself or refuse it, while reading follows a link only on request. The
 * folder tests change environment variables, so they depend on the isolation done in SetUp.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Looks at the entry itself and not at what a link leads to, so a link cannot pass for a folder
// with the right mode.
fs::perms ModeOf(const std::string& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

class FilesTest : public ::testing::Test {
protected:
    // Afterwards the XDG variables, HOME and TMPDIR lead into tmp, which the expected paths below
    // rely on.
    void SetUp() override { tmp.Isolate(); }
    TempFolder tmp;
};

TEST_F(FilesTest, RuntimeDirIsXdgRuntimeDirWhenPrivate) {
    // Starts at -1 so that the 0 below proves the call wrote it.
    int error = -1;
    EXPECT_EQ(PrivateRuntimeDir(&error), tmp.Path("runtime"));
    EXPECT_EQ(error, 0);
}

// Every unusable $XDG_RUNTIME_DIR falls back to a 0700 folder of our own under $TMPDIR.
TEST_F(FilesTest, RuntimeDirFallsBackWhenXdgRuntimeDirUnusable) {
    fs::create_directories(tmp.Path("open"));
    fs::permissions(tmp.Path("open"), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    // The link leads to the folder the previous test accepts, so being a link is the one thing
    // wrong with it.
    fs::create_directory_symlink(tmp.Path("runtime"), tmp.Path("link"));
    struct Case {
        const char* name;
        std::string value;
    };
    const Case cases[] = {{"unset", ""},
                          {"relative", "runtime"},
                          {"readable by others", tmp.Path("open")},
                          {"a link", tmp.Path("link")},
                          {"missing", tmp.Path("nowhere")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty value in the table means the variable is removed, not set to an empty string.
        if (c.value.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
        }
        std::string dir = PrivateRuntimeDir();
        // Searching backwards from position 0 can match only there, so this is a test for the
        // prefix.
        EXPECT_EQ(dir.rfind(tmp.Path("tmp") + "/kestrova-", 0), 0u) << dir;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
        EXPECT_EQ(ModeOf(dir), fs::perms::owner_all);
    }
}

TEST_F(FilesTest, RuntimeDirFallbackTightensOwnFolderAndRefusesLink) {
    unsetenv("XDG_RUNTIME_DIR");
    std::string own = PrivateRuntimeDir();
    ASSERT_FALSE(own.empty());
    // The mode becomes 0705. The next call must return the same folder, tightened to 0700 again.
    fs::permissions(own, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(PrivateRuntimeDir(), own);
    EXPECT_EQ(ModeOf(own), fs::perms::owner_all);

    // Someone planted a link where our folder goes: never use it.
    fs::remove(own);
    fs::create_directory_symlink(tmp.Path("runtime"), own);
    int error = 0;
    EXPECT_EQ(PrivateRuntimeDir(&error), "");
    EXPECT_NE(error, 0);
}

TEST_F(FilesTest, ConfigAndDataHomesFollowXdgThenHome) {
    EXPECT_EQ(ConfigHome(), tmp.Path("config"));
    EXPECT_EQ(DataHome(), tmp.Path("data"));
    // A relative value counts as unset, so the default below HOME is used, just as for the
    // variable removed on the next line.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(ConfigHome(), tmp.Path("home") + "/.config");
    EXPECT_EQ(DataHome(), tmp.Path("home") + "/.local/share");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(ConfigHome(), "");
}

TEST_F(FilesTest, ProgramPathAndProcessId) {
    // On Linux /proc/self/exe links to the running program and /proc/self to the reader's process
    // id, which gives both answers from an independent source.
    EXPECT_EQ(ProgramPath(), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(std::to_string(ProcessId()), fs::read_symlink("/proc/self").string());
}

TEST_F(FilesTest, ReplaceWritesNewFileAndLeavesNoTemporary) {
    std::string path = tmp.Path("data.ini");
    ASSERT_EQ(ReplaceFileAtomically(path, "first"), 0);
    EXPECT_EQ(TempFolder::Read(path), "first");
    // The explicit length keeps the zero byte; without it the string would end after "a" and the
    // test would not cover binary content.
    ASSERT_EQ(ReplaceFileAtomically(path, std::string("a\0b", 3)), 0);
    EXPECT_EQ(TempFolder::Read(path), std::string("a\0b", 3));
    // Empty content must still replace the three bytes written before, also when durability is not
    // asked for.
    ASSERT_EQ(ReplaceFileAtomically(path, "", {.durable = false}), 0);
    EXPECT_EQ(fs::file_size(path), 0u);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.Path())) ++entries;
    EXPECT_EQ(entries, 6);  // the five isolation folders and the file
}

TEST_F(FilesTest, ReplaceKeepsPermissionsOfExistingFile) {
    std::string path = tmp.Path("data.ini");
    TempFolder::Write(path, "old");
    // Mode 0640 must carry over to the new content instead of the mode a fresh file would get.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(ReplaceFileAtomically(path, "new"), 0);
    EXPECT_EQ(ModeOf(path), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilesTest, ReplaceReplacesALinkInsteadOfWritingThroughIt) {
    std::string target = tmp.Path("elsewhere");
    TempFolder::Write(target, "precious");
    fs::create_symlink(target, tmp.Path("data.ini"));
    ASSERT_EQ(ReplaceFileAtomically(tmp.Path("data.ini"), "new"), 0);
    EXPECT_EQ(TempFolder::Read(target), "precious");
    EXPECT_FALSE(fs::is_symlink(tmp.Path("data.ini")));
    EXPECT_EQ(TempFolder::Read(tmp.Path("data.ini")), "new");
}

TEST_F(FilesTest, ReplaceReportsErrno) {
    EXPECT_EQ(ReplaceFileAtomically(tmp.Path("missing/data.ini"), "x"), ENOENT);
    fs::create_directory(tmp.Path("ro"));
    fs::permissions(tmp.Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not stop root, so the EACCES below could not occur.
    if (access(tmp.Path("ro").c_str(), W_OK) == 0) GTEST_SKIP() << "running as root";
    EXPECT_EQ(ReplaceFileAtomically(tmp.Path("ro/data.ini"), "x"), EACCES);
}

TEST_F(FilesTest, ReplaceNamesItsTemporaryFileAfterTheWriter) {
    // What a killed writer leaves must tell whose it was; a writer that ends leaves nothing.
    ASSERT_EQ(ReplaceFileAtomically(tmp.Path("k.data"), "x"), 0);
    char own[64];
    // The expected name is a dot, the file's name, the process id in lowercase hex, a dash, eight
    // hex digits and ".tmp".
    snprintf(own, sizeof own, ".k.data.%x-0123abcd.tmp", ProcessId());
    struct Case {
        std::string name;
        bool matches;
        uint32_t pid;
    };
    // 0x1f4 is process 500. The refused names each break one part of the pattern: seven digits
    // instead of eight at the end, a capital in the id, another file's name, no leading dot, text
    // after ".tmp", or an id of nine digits where 32 bits need at most eight.
    const Case cases[] = {
        {own, true, ProcessId()},
        {".k.data.1f4-deadbeef.tmp", true, 0x1f4},
        {".k.data.0badf00d.tmp", true, 0},  // earlier versions wrote no id
        {".k.data.1f4-deadbee.tmp", false, 0},
        {".k.data.1F4-deadbeef.tmp", false, 0},
        {".other.1f4-deadbeef.tmp", false, 0},
        {"k.data.1f4-deadbeef.tmp", false, 0},
        {".k.data.1f4-deadbeef.tmp~", false, 0},
        {".k.data.123456789-deadbeef.tmp", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of the fixed cases expects 7, so a match that leaves the id unwritten fails.
        uint32_t pid = 7;
        EXPECT_EQ(IsReplaceTempFile(c.name, "k.data", &pid), c.matches);
        if (c.matches) {
            EXPECT_EQ(pid, c.pid);
        }
    }
    // The finished write above must have left just k.data and the isolation folders. A null
    // pointer asks for the match without the id.
    for (const auto& entry : fs::directory_iterator(tmp.Path()))
        EXPECT_FALSE(IsReplaceTempFile(entry.path().filename().string(), "k.data", nullptr));
}

TEST_F(FilesTest, FinalLinkTargetFollowsLinksAlsoWhenTheLastDangles) {
    fs::create_directories(tmp.Path("sync"));
    // The file sync/k.data is never created, so the links to it dangle, yet its path must still be
    // found.
    fs::create_symlink(tmp.Path("sync/k.data"), tmp.Path("absolute"));
    // A relative target counts from the folder that holds the link, not from the working
    // directory.
    fs::create_symlink("sync/k.data", tmp.Path("relative"));
    fs::create_symlink("relative", tmp.Path("chain"));
    fs::create_symlink("loop2", tmp.Path("loop1"));
    fs::create_symlink("loop1", tmp.Path("loop2"));
    struct Case {
        const char* name;
        std::string path, target;
        int error;
    };
    const Case cases[] = {
        {"no link", tmp.Path("plain"), tmp.Path("plain"), 0},
        {"absolute, dangling", tmp.Path("absolute"), tmp.Path("sync/k.data"), 0},
        {"relative to the link", tmp.Path("relative"), tmp.Path("sync/k.data"), 0},
        {"a chain", tmp.Path("chain"), tmp.Path("sync/k.data"), 0},
        {"a loop", tmp.Path("loop1"), "", ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int error = -1;
        const std::string target = FinalLinkTarget(c.path, &error);
        EXPECT_EQ(error, c.error);
        // Joining a link's folder and its target may leave an untidy path, so the result is
        // normalised before comparing. For the loop the raw result must be empty.
        EXPECT_EQ(c.target.empty() ? target : fs::path(target).lexically_normal().string(),
                  c.target);
    }
}

TEST_F(FilesTest, ReadWholeFileBoundsAndRefusals) {
    std::string path = tmp.Path("f");
    TempFolder::Write(path, "0123456789");
    std::string out;
    EXPECT_EQ(ReadWholeFile(path, out), 0);
    EXPECT_EQ(out, "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. The failure also
    // empties out, which still held the previous read.
    EXPECT_EQ(ReadWholeFile(path, out, {.maxBytes = 10}), 0);
    EXPECT_EQ(ReadWholeFile(path, out, {.maxBytes = 9}), EFBIG);
    EXPECT_EQ(out, "");

    fs::create_symlink(path, tmp.Path("link"));
    EXPECT_EQ(ReadWholeFile(tmp.Path("link"), out), ELOOP);
    EXPECT_EQ(ReadWholeFile(tmp.Path("link"), out, {.followLinks = true}), 0);
    EXPECT_EQ(out, "0123456789");

    EXPECT_EQ(ReadWholeFile(tmp.Path("none"), out), ENOENT);
    EXPECT_EQ(ReadWholeFile(tmp.Path(), out), EINVAL);
    // Opening a FIFO to read normally waits for a writer, and none ever comes here. A folder and a
    // FIFO give the same code, as neither is a regular file.
    ASSERT_EQ(mkfifo(tmp.Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ReadWholeFile(tmp.Path("fifo"), out), EINVAL);  // returns, does not block
}

TEST_F(FilesTest, RemoveFileIgnoresMissingAndNeverFollowsLink) {
    std::string target = tmp.Path("target");
    TempFolder::Write(target, "x");
    fs::create_symlink(target, tmp.Path("link"));
    EXPECT_EQ(RemoveFile(tmp.Path("link")), 0);
    EXPECT_TRUE(fs::exists(target));
    // The link is gone by now, and removing a missing file still counts as success.
    EXPECT_EQ(RemoveFile(tmp.Path("link")), 0);
    EXPECT_FALSE(PathExists(tmp.Path("link")));
}

TEST_F(FilesTest, MakeFoldersCreatesEveryLevel) {
    EXPECT_EQ(MakeFolders(tmp.Path("a/b/c"), 0700), 0);
    EXPECT_TRUE(fs::is_directory(tmp.Path("a/b/c")));
    // Folders that already exist are no error; a plain file in their place is, as the last check
    // shows.
    EXPECT_EQ(MakeFolders(tmp.Path("a/b/c"), 0700), 0);
    TempFolder::Write(tmp.Path("file"), "");
    EXPECT_EQ(MakeFolders(tmp.Path("file"), 0700), ENOTDIR);
}

TEST_F(FilesTest, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
    std::string path = tmp.Path("runtime/KestrovaLauncher");
    int error = -1;
    CFileLock first = CFileLock::TryAcquire(path, &error);
    ASSERT_TRUE(first.IsLocked());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ModeOf(path), fs::perms::owner_read | fs::perms::owner_write);

    // Both attempts come from one process, so the lock must belong to the CFileLock object. A
    // classic fcntl record lock belongs to the process and would let the second attempt through.
    CFileLock second = CFileLock::TryAcquire(path, &error);
    EXPECT_FALSE(second.IsLocked());
    EXPECT_EQ(error, EWOULDBLOCK);

    first.Release();
    second = CFileLock::TryAcquire(path, &error);
    EXPECT_TRUE(second.IsLocked());
    // Moving hands the lock over and leaves the source unlocked, so one lock never has two owners.
    CFileLock moved = std::move(second);
    EXPECT_TRUE(moved.IsLocked());
    EXPECT_FALSE(second.IsLocked());
}

TEST_F(FilesTest, BlockingLockWaitsForTheHolder) {
    std::string path = tmp.Path("lock");
    CFileLock held = CFileLock::Acquire(path);
    ASSERT_TRUE(held.IsLocked());
    std::atomic<bool> waiting{false};
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    std::thread waiter([&] {
        waiting = true;
        waiting.notify_one();
        CFileLock mine = CFileLock::Acquire(path);
        sawRelease = released.load();
        EXPECT_TRUE(mine.IsLocked());
    });
    // This shows that the thread has started, not that it already waits for the lock. The test
    // holds either way.
    waiting.wait(false);
    // Must come before Release(), or the waiter could take the lock and still read false.
    released = true;
    held.Release();
    waiter.join();
    // The waiter can only have got the lock after we let go of it.
    EXPECT_TRUE(sawRelease.load());
}

TEST_F(FilesTest, LockRefusesALink) {
    // The target exists and could be locked, so the refusal comes from the link alone.
    TempFolder::Write(tmp.Path("target"), "");
    fs::create_symlink(tmp.Path("target"), tmp.Path("lock"));
    int error = 0;
    EXPECT_FALSE(CFileLock::Acquire(tmp.Path("lock"), &error).IsLocked());
    EXPECT_EQ(error, ELOOP);
}

}  // namespace
}  // namespace kestrova
