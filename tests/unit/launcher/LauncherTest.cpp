// The launcher: what an arrival does for each state of "autoOpen" and each set of labels, and
// how its loop ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Launcher.h"
#include "app/Modes.h"
#include "store/UserStore.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Action = ArrivalDecision::Action;

// One recorded call of the start function. The defaulted comparison lets a test compare the whole
// list of starts at once, arguments and order included.
struct Start {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Start&) const = default;
};

// Arrivals handed in by the test; a pipe wakes the launcher's loop like a real device would.
class CFakeVolumes final : public IVolumeWatcher {
public:
    CFakeVolumes() {
        // The read end must not block, because Drain reads until nothing is left, and on a
        // blocking pipe that last read would hang the loop.
        if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~CFakeVolumes() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Queues the arrival before writing the byte, so whoever finds the pipe readable also finds
    // the arrival in the queue.
    void Push(std::vector<CVolume> arrival) {
        queue_.push_back(std::move(arrival));
        char byte = 1;
        EXPECT_EQ(write(fds_[1], &byte, 1), 1);
    }
    std::vector<CWatchHandle> Handles() const override { return {{fds_[0], false}}; }
    // Empties the pipe completely and then hands out all queued arrivals in the order they were
    // pushed. Two pushes before a wake-up therefore come out of one call as two arrivals, and the
    // pipe is quiet again until the next push.
    std::vector<std::vector<CVolume>> Drain() override {
        char buffer[64];
        while (read(fds_[0], buffer, sizeof buffer) > 0) {
        }
        std::vector<std::vector<CVolume>> out(queue_.begin(), queue_.end());
        queue_.clear();
        return out;
    }

private:
    int fds_[2];
    std::deque<std::vector<CVolume>> queue_;
};

class LauncherTest : public testing::Test {
protected:
    // The launcher's loop and the timers need an application object. It is created once and kept
    // for the rest of the process. Its argc and argv are static because QCoreApplication goes on
    // referring to them after its constructor returns.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_launcher";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-launcher-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // This is just a path at first; nothing is created there until a test stores a setting.
        // The test without settings relies on that.
        storeRoot_ = (root_ / "store").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Each call makes a new store object on the same root. A test that changes a setting this way
    // reaches the launcher through the stored data and not through a shared object.
    CUserStore Settings() { return CUserStore("", storeRoot_); }

    // A launcher on fake volumes that records what it starts.
    std::unique_ptr<CLauncher> Make() {
        auto volumes = std::make_unique<CFakeVolumes>();
        // Kept before ownership moves on into the launcher. It may be used only while that
        // launcher and its watcher live, and a further call of Make points it at the new watcher.
        volumes_ = volumes.get();
        LauncherOptions options;
        options.volumes = std::move(volumes);
        options.storeRoot = storeRoot_;
        options.programPath = "/home/ann/.local/share/Dunmarrow/kestrova";
        options.start = [this](const std::string& program,
                               const std::vector<std::string>& arguments) {
            // The call is recorded before the hook runs and before the result is returned, so a
            // start that fails is counted as well.
            starts_.push_back({program, arguments});
            if (afterStart_) afterStart_();
            return startResult_;
        };
        return std::make_unique<CLauncher>(std::move(options));
    }
    // Runs the loop; a guard closes it if it has not ended by itself long after it should.
    int ExecWithGuard(CLauncher& launcher) {
        // The guard timer runs in the same event loop as the launcher. If that loop has not ended
        // after 30 seconds, the guard closes it, and the flag turns what would have been a hanging
        // test into a failed one.
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guardFired = true;
            launcher.Close();
        });
        guard.start(30000);
        int code = launcher.Exec();
        EXPECT_FALSE(guardFired) << "the launcher did not end by itself";
        return code;
    }

    fs::path root_;
    std::string storeRoot_;
    CFakeVolumes* volumes_ = nullptr;
    std::vector<Start> starts_;
    int startResult_ = 0;
    // Optional hook, run inside the start call. A test uses it to change settings or push another
    // arrival at exactly that moment.
    std::function<void()> afterStart_;
};

TEST_F(LauncherTest, DecisionForEachSettingAndLabel) {
    struct Case {
        const char* what;
        int autoOpen;  // -1: no value, -2: the string "1", -3: no settings key at all
        std::vector<CVolume> volumes;
        Action action;
        std::string dataPath;
    };
    // The label must match exactly: other case, a blank at the end or an extra character does not
    // count. Among several matches the first in the list wins. The value 0 ends the launcher
    // whatever the labels are, while a missing value or one of another type does nothing. The data
    // path is the root plus "/Kestrova.exe.data", and a root of "/" does not lead to a double
    // slash.
    const std::vector<Case> cases = {
        {"no settings key", -3, {{"Kestrova", "/media/k"}}, Action::kNothing, ""},
        {"no value", -1, {{"Kestrova", "/media/k"}}, Action::kNothing, ""},
        {"string value", -2, {{"Kestrova", "/media/k"}}, Action::kNothing, ""},
        {"off", 0, {{"Kestrova", "/media/k"}}, Action::kEndLauncher, ""},
        {"off, nothing labelled", 0, {{"Other", "/media/o"}}, Action::kEndLauncher, ""},
        {"on", 1, {{"Kestrova", "/media/k"}}, Action::kStart, "/media/k/Kestrova.exe.data"},
        {"any non-zero",
         7,
         {{"Kestrova", "/media/k"}},
         Action::kStart,
         "/media/k/Kestrova.exe.data"},
        {"other case",
         1,
         {{"kestrova", "/media/k"}, {"KESTROVA", "/media/K"}},
         Action::kNothing,
         ""},
        {"longer label", 1, {{"Kestrova ", "/media/k"}, {"Kestrova2", "/m"}}, Action::kNothing, ""},
        {"no label", 1, {{"", "/media/k"}}, Action::kNothing, ""},
        {"second labelled",
         1,
         {{"Other", "/media/a"}, {"Kestrova", "/media/b"}},
         Action::kStart,
         "/media/b/Kestrova.exe.data"},
        {"first of two labelled",
         1,
         {{"Kestrova", "/media/a"}, {"Kestrova", "/media/b"}},
         Action::kStart,
         "/media/a/Kestrova.exe.data"},
        {"root with blanks",
         1,
         {{"Kestrova", "/media/ann/My Disk"}},
         Action::kStart,
         "/media/ann/My Disk/Kestrova.exe.data"},
        {"mounted on /", 1, {{"Kestrova", "/"}}, Action::kStart, "/Kestrova.exe.data"},
        {"empty arrival", 1, {}, Action::kNothing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before has stored. The case with -3 takes none of the branches
        // below and so runs with no settings at all.
        fs::remove_all(storeRoot_);
        CUserStore settings = Settings();
        if (c.autoOpen >= 0) {
            ASSERT_EQ(settings.SetDword("autoOpen", c.autoOpen), 0);
        }
        // Creates the settings without the value, which sets this case apart from the one where
        // nothing exists.
        if (c.autoOpen == -1) {
            ASSERT_EQ(settings.Create(), 0);
        }
        if (c.autoOpen == -2) {
            ASSERT_EQ(settings.SetString("autoOpen", "1"), 0);
        }
        ArrivalDecision decision = DecideOnArrival(settings, c.volumes);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.dataPath, c.dataPath);
    }
}

// Both arrivals are pushed before the loop looks at them. The first has the label in the wrong
// case and starts nothing; the second starts the program for /media/b. That start switches the
// setting off and pushes a third arrival, which ends the loop with 0 and adds no start.
TEST_F(LauncherTest, StartsTheProgramOnceOnTheSecondVolume) {
    ASSERT_EQ(Settings().SetDword("autoOpen", 1), 0);
    auto launcher = Make();
    ASSERT_TRUE(launcher->WatchesVolumes());
    // Once something is started, unticking and one more arrival end the loop.
    afterStart_ = [&] {
        // A failed ASSERT here leaves the lambda, not the test. It is allowed because the lambda
        // returns nothing.
        ASSERT_EQ(Settings().SetDword("autoOpen", 0), 0);
        volumes_->Push({{"Kestrova", "/media/c"}});
    };
    // A timer of zero fires once the loop runs, so the arrivals come in while the launcher is
    // waiting in Exec.
    QTimer::singleShot(0, [&] {
        volumes_->Push({{"kestrova", "/media/lower"}});
        volumes_->Push({{"Other", "/media/a"}, {"Kestrova", "/media/b"}});
    });
    EXPECT_EQ(ExecWithGuard(*launcher), 0);
    EXPECT_EQ(starts_, (std::vector<Start>{{"/home/ann/.local/share/Dunmarrow/kestrova",
                                            {"/Data", "/media/b/Kestrova.exe.data"}}}));
}

// Calls HandleArrival directly, without a loop. The first start reports ENOENT and the second
// succeeds. Both are recorded, which gives the count of 2, and the launcher has not ended after
// either.
TEST_F(LauncherTest, EveryLabelledArrivalStartsOneMoreAndFailuresKeepItWaiting) {
    ASSERT_EQ(Settings().SetDword("autoOpen", 1), 0);
    auto launcher = Make();
    startResult_ = ENOENT;
    launcher->HandleArrival({{"Kestrova", "/media/k"}});
    startResult_ = 0;
    launcher->HandleArrival({{"Kestrova", "/media/k"}});
    EXPECT_EQ(starts_.size(), 2u);
    EXPECT_FALSE(launcher->HasEnded());
}

// The setting is still on when the launcher is made and goes off inside the loop, so the launcher
// has to look it up when the arrival comes. Of the two arrivals waiting then, neither may start
// anything.
TEST_F(LauncherTest, UntickedThenArrivalEndsWithZeroAndStartsNothing) {
    ASSERT_EQ(Settings().SetDword("autoOpen", 1), 0);
    auto launcher = Make();
    QTimer::singleShot(0, [&] {
        ASSERT_EQ(Settings().SetDword("autoOpen", 0), 0);
        volumes_->Push({{"Kestrova", "/media/k"}});
        volumes_->Push({{"Kestrova", "/media/k2"}});
    });
    EXPECT_EQ(ExecWithGuard(*launcher), 0);
    EXPECT_TRUE(starts_.empty());
    launcher->HandleArrival({{"Kestrova", "/media/k"}});
    EXPECT_TRUE(starts_.empty()) << "an ended launcher does nothing more";
}

TEST_F(LauncherTest, WithoutSettingsArrivalsDoNothing) {
    auto launcher = Make();
    launcher->HandleArrival({{"Kestrova", "/media/k"}});
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(launcher->HasEnded());
    EXPECT_FALSE(fs::exists(storeRoot_)) << "the launcher creates no settings";
}

TEST_F(LauncherTest, EndCodes) {
    struct Case {
        const char* what;
        // A member pointer lets both ways of ending run through the same checks.
        void (CLauncher::*end)();
        int code;
    };
    for (const Case& c :
         {Case{"close for update", &CLauncher::CloseForUpdate, kEndCodeCloseForUpdate},
          Case{"close", &CLauncher::Close, 0}}) {
        SCOPED_TRACE(c.what);
        auto launcher = Make();
        // The references captured here stay valid, because ExecWithGuard runs the timer before
        // this round of the loop ends.
        QTimer::singleShot(0, [&] { ((*launcher).*c.end)(); });
        EXPECT_EQ(ExecWithGuard(*launcher), c.code);
        // Ended before its loop runs: the loop returns at once.
        auto early = Make();
        ((*early).*c.end)();
        // The end request comes before Exec, so the launcher has to remember it together with its
        // code. If it were lost, this call would wait with no guard to close it.
        EXPECT_EQ(early->Exec(), c.code);
    }
}

// Leaves the watcher empty, as well as the start function and the program path. The launcher must
// still run its loop and return the code of the call that ends it.
TEST_F(LauncherTest, WithoutAWatcherItWaitsUntilClosed) {
    LauncherOptions options;
    options.storeRoot = storeRoot_;
    CLauncher launcher(std::move(options));
    EXPECT_FALSE(launcher.WatchesVolumes());
    QTimer::singleShot(0, [&] { launcher.CloseForUpdate(); });
    EXPECT_EQ(ExecWithGuard(launcher), kEndCodeCloseForUpdate);
}

}  // namespace
}  // namespace kestrova
