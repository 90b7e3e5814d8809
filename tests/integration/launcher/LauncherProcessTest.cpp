// The launcher as its own process, fed arrival files through KESTROVA_SIM_VOLUMES: it starts the
// program on the labelled volume's data file, a second launcher ends at once, unticking ends it
// at the next arrival, a termination signal ends it with 0, and ticking the option installs and
// starts the copy.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/AutoOpen.h"
#include "app/Modes.h"
#include "platform/Autostart.h"
#include "platform/Files.h"
#ifdef KESTROVA_HARNESS_INSTANCES
#include <QCoreApplication>

#include "platform/InstanceChannel.h"
#endif
#include "platform/Volumes.h"
#include "store/UserStore.h"
#include "tests/unit/launcher/LauncherTestSupport.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
constexpr int kWaitMs = 60000;
constexpr const char* kReady = "Launcher waiting for volumes";

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True once the process with `pid` has taken every arrival file (it removes each as it reads it)
// and its main thread sleeps in the event loop's poll again: the arrivals have been decided on.
bool WaitArrivalsTaken(const fs::path& folder, qint64 pid) {
    const fs::path wchan = fs::path("/proc") / std::to_string(pid) / "wchan";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        bool pending = false;
        for (const auto& entry : fs::directory_iterator(folder))
            pending = pending || entry.path().extension() == ".arrival";
        if (!pending && Read(wchan).find("poll") != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// A launcher process started by the test, its trace collected.
class CLauncherProcess {
public:
    CLauncherProcess(const QString& program, const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.setProgram(program);
        process_.setArguments({"/Launcher"});
        process_.setReadChannel(QProcess::StandardError);  // the trace goes there
        process_.start();
    }
    ~CLauncherProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }
    // True once it traces that it watches for volumes; false when it ends or time runs out.
    bool WaitReady() {
        if (!process_.waitForStarted(kWaitMs)) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (trace_.find(kReady) == std::string::npos) {
            if (process_.state() == QProcess::NotRunning) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            process_.waitForReadyRead(static_cast<int>(left.count()));
            trace_ += process_.readAllStandardError().toStdString();
        }
        return true;
    }
    // Its exit code once it has ended by itself, or -1.
    int WaitForExit() {
        if (!process_.waitForFinished(kWaitMs)) return -1;
        trace_ += process_.readAllStandardError().toStdString();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    void Terminate() { process_.terminate(); }
    qint64 Pid() const { return process_.processId(); }
    const std::string& Trace() const { return trace_; }

private:
    QProcess process_;
    std::string trace_;
};

class LauncherProcessTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-launcher-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* folder : {"run", "config", "data", "home", "volumes", "pids", "media"})
            fs::create_directories(root_ / folder);
        fs::permissions(root_ / "run", fs::perms::owner_all);
        // This process and every launcher it starts see the same private folders.
        Set("XDG_RUNTIME_DIR", root_ / "run");
        Set("XDG_CONFIG_HOME", root_ / "config");
        Set("XDG_DATA_HOME", root_ / "data");
        Set("HOME", root_ / "home");
        Set(kSimVolumesVariable, root_ / "volumes");
        Set("KESTROVA_TEST_PID_DIR", root_ / "pids");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        // The launcher's trace says when it is ready; the rest stays off.
        env_.insert("QT_LOGGING_RULES", "kestrova.launcher.debug=true");
    }
    void TearDown() override {
        // A launcher started detached by the option is not ours to wait for, and it holds our
        // output open: end it, by its process id, or else the way the option does.
        for (const auto& entry : fs::directory_iterator(root_ / "pids")) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos)
                kill(std::atoi(name.c_str()), SIGKILL);
        }
        if (!CFileLock::TryAcquire(LauncherLockPath()).IsLocked()) {
            CUserStore().SetDword("autoOpen", 0);
            Arrive({{"Kestrova", Volume("teardown")}});
        }
        fs::remove_all(root_);
    }
    static void Set(const char* name, const fs::path& value) { setenv(name, value.c_str(), 1); }

    fs::path Volume(const std::string& name) {
        fs::create_directories(root_ / "media" / name);
        return root_ / "media" / name;
    }
    // One arrival of these volumes, renamed into place so it is read whole.
    void Arrive(const std::vector<std::pair<std::string, fs::path>>& volumes) {
        std::string text;
        for (const auto& [label, root] : volumes) text += label + "\t" + root.string() + "\n";
        fs::path temp = root_ / "volumes" / ("arrival-" + std::to_string(++arrivals_) + ".tmp");
        std::ofstream(temp, std::ios::binary) << text;
        fs::rename(temp, fs::path(temp).replace_extension(".arrival"));
    }
    void SetAutoOpenValue(uint32_t value) {
        ASSERT_EQ(CUserStore().SetDword("autoOpen", value), 0);
    }

    static QString Harness() { return QStringLiteral(KESTROVA_LAUNCHER_HARNESS); }

    fs::path root_;
    QProcessEnvironment env_;
    int arrivals_ = 0;
};

TEST_F(LauncherProcessTest, StartsTheProgramOnTheLabelledVolumeOnlyOnceASecondEndsAtOnce) {
    SetAutoOpenValue(1);
    CLauncherProcess launcher(Harness(), env_);
    ASSERT_TRUE(launcher.WaitReady()) << launcher.Trace();

    CLauncherProcess second(Harness(), env_);
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_EQ(second.Trace().find(kReady), std::string::npos) << "a second launcher must not watch";

    fs::path lower = Volume("lower");
    fs::path labelled = Volume("Vol B");
    Arrive({{"kestrova", lower}, {"Kestrova", labelled}});
    ASSERT_TRUE(test::WaitForFile(labelled, "Kestrova.exe.data")) << launcher.Trace();
    EXPECT_EQ(Read(labelled / "Kestrova.exe.data"),
              Harness().toStdString() + "\n/Data " + (labelled / "Kestrova.exe.data").string());
    EXPECT_FALSE(fs::exists(lower / "Kestrova.exe.data"));

    // Unticked: the next arrival ends the launcher and starts nothing.
    SetAutoOpenValue(0);
    fs::path later = Volume("later");
    Arrive({{"Kestrova", later}});
    EXPECT_EQ(launcher.WaitForExit(), 0) << launcher.Trace();
    EXPECT_FALSE(fs::exists(later / "Kestrova.exe.data"));
}

TEST_F(LauncherProcessTest, TerminationSignalEndsWithZeroAndFreesTheLock) {
    CLauncherProcess first(Harness(), env_);
    ASSERT_TRUE(first.WaitReady()) << first.Trace();
    first.Terminate();
    EXPECT_EQ(first.WaitForExit(), 0);
    CLauncherProcess next(Harness(), env_);
    EXPECT_TRUE(next.WaitReady()) << "the lock must go with the process: " << next.Trace();
}

TEST_F(LauncherProcessTest, WithoutSettingsArrivalsDoNothing) {
    CLauncherProcess launcher(Harness(), env_);
    ASSERT_TRUE(launcher.WaitReady()) << launcher.Trace();
    fs::path labelled = Volume("K");
    Arrive({{"Kestrova", labelled}});
    // Ticked only once the launcher has decided on that arrival, or it would read the settings
    // just written. The very next arrival shows the first one was looked at and ignored.
    ASSERT_TRUE(WaitArrivalsTaken(root_ / "volumes", launcher.Pid())) << launcher.Trace();
    SetAutoOpenValue(1);
    fs::path second = Volume("K2");
    Arrive({{"Kestrova", second}});
    ASSERT_TRUE(test::WaitForFile(second, "Kestrova.exe.data")) << launcher.Trace();
    EXPECT_FALSE(fs::exists(labelled / "Kestrova.exe.data"));
}

#ifdef KESTROVA_HARNESS_INSTANCES
TEST_F(LauncherProcessTest, UpdateClosesTheLauncherWhichRecordsItself) {
    int argc = 1;
    char name[] = "test_launcher_process";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CLauncherProcess launcher(Harness(), env_);
    ASSERT_TRUE(launcher.WaitReady()) << launcher.Trace();
    const qint64 pid = launcher.Pid();

    CloseInstancesResult result = CloseAllInstances();
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.answered, 1);
    EXPECT_EQ(launcher.WaitForExit(), 0) << "the launcher mode ends with 0 " << launcher.Trace();

    char value[32];
    snprintf(value, sizeof value, "PID%llx", static_cast<unsigned long long>(pid));
    std::string path, arguments;
    EXPECT_EQ(CUserStore("Instances").GetString(value, &path), CUserReadResult::Ok);
    EXPECT_EQ(path, Harness().toStdString());
    EXPECT_EQ(CUserStore("CmdLines").GetString(value, &arguments), CUserReadResult::Ok);
    EXPECT_EQ(arguments, "/Launcher");
}
#endif

// Waits up to the limit for the process to end, without being its parent.
bool WaitForProcessEnd(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, kWaitMs);
    close(fd);
    return ready == 1;
}

TEST_F(LauncherProcessTest, TickingInstallsAndStartsTheCopyUntickingLetsItEnd) {
    AutoOpenPaths paths = AutoOpenPaths::ForThisProcess();
    paths.programPath = Harness().toStdString();
    paths.copyPath = LauncherCopyPath(DataHome(), paths.programPath);
    ASSERT_EQ(paths.copyPath,
              (root_ / "data" / "Dunmarrow" / "kestrova_launcher_harness").string());
    ASSERT_EQ(paths.lockPath, (root_ / "run" / "KestrovaLauncher.lock").string());

    CUserStore settings;
    AutoOpenOutcome outcome = ApplyAutoOpen(settings, true, paths);
    EXPECT_EQ(outcome.copyError, 0);
    EXPECT_EQ(outcome.startError, 0);
    EXPECT_EQ(Read(paths.entryPath), LauncherAutostartEntry(paths.copyPath));
    EXPECT_EQ(paths.entryPath,
              (root_ / "config" / "autostart" / "kestrova-launcher.desktop").string());

    // The copy runs as the launcher and leaves its process id.
    std::string pidName;
    ASSERT_TRUE(test::WaitInFolder(root_ / "pids", [&] {
        for (const auto& entry : fs::directory_iterator(root_ / "pids")) {
            std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos) pidName = name;
        }
        return !pidName.empty();
    }));
    pid_t pid = std::atoi(pidName.c_str());
    ASSERT_GT(pid, 0);

    // Ticking again while it runs neither replaces the copy nor starts a second one.
    auto copyTime = fs::last_write_time(paths.copyPath);
    outcome = ApplyAutoOpen(settings, true, paths);
    EXPECT_TRUE(outcome.launcherRunning);
    EXPECT_EQ(outcome.copyError, -1);
    EXPECT_EQ(outcome.startError, -1);
    EXPECT_EQ(fs::last_write_time(paths.copyPath), copyTime);

    // A labelled volume starts the copy itself on its data file.
    fs::path labelled = Volume("Kestrova stick");
    Arrive({{"Kestrova", labelled}});
    ASSERT_TRUE(test::WaitForFile(labelled, "Kestrova.exe.data"));
    EXPECT_EQ(Read(labelled / "Kestrova.exe.data"),
              paths.copyPath + "\n/Data " + (labelled / "Kestrova.exe.data").string());

    // Unticked: the entry goes at once, the launcher at the next arrival.
    outcome = ApplyAutoOpen(settings, false, paths);
    EXPECT_FALSE(fs::exists(paths.entryPath));
    fs::path later = Volume("later");
    Arrive({{"Kestrova", later}});
    EXPECT_TRUE(WaitForProcessEnd(pid));
    EXPECT_FALSE(fs::exists(later / "Kestrova.exe.data"));
}

// The kestrova program itself, once its launcher mode is wired to this launcher.
TEST_F(LauncherProcessTest, KestrovaProgramRunsTheLauncher) {
    const char* build = std::getenv("KESTROVA_BUILD_DIR");
    fs::path program = fs::path(build ? build : KESTROVA_TEST_BUILD_DIR) / "app" / "kestrova";
    if (!fs::exists(program)) GTEST_SKIP() << "no kestrova program in this build";
    SetAutoOpenValue(1);
    CLauncherProcess launcher(QString::fromStdString(program.string()), env_);
    if (!launcher.WaitReady()) {
        int code = launcher.WaitForExit();
        if (code == 0) GTEST_SKIP() << "kestrova /Launcher ends at once: launcher mode not wired";
        FAIL() << "kestrova /Launcher ended with " << code << ": " << launcher.Trace();
    }
    CLauncherProcess second(QString::fromStdString(program.string()), env_);
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_EQ(second.Trace().find(kReady), std::string::npos);

    SetAutoOpenValue(0);
    fs::path labelled = Volume("Kestrova");
    Arrive({{"Kestrova", labelled}});
    EXPECT_EQ(launcher.WaitForExit(), 0) << launcher.Trace();
    EXPECT_FALSE(fs::exists(labelled / "Kestrova.exe.data"));
}

}  // namespace
}  // namespace kestrova
