// The stick link against the real simulator, over its sockets.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <thread>

#include "sim/SimProcess.h"
#include "stick/StickLinkController.h"
#include "stick/qt/DeviceNotifier.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova {
namespace {

using namespace kestrova::sticktest;

// Starts simulator processes, opens a CUsbStick on the folder each one works in, and checks both
// ends of the link. Commands go out through Send, and the replies come back on the I/O thread to a
// sink: either CQueueSink, which the test waits on directly, or CQtWindow, which moves them into
// the Qt event loop and drives the link controller. The simulator's State() supplies its own view,
// such as the packets it received, and Control() changes its speed or plugs and unplugs the stick.
// The scenario tags have slave ids from 0 up to one below this count.
constexpr int kTagCount = 5;

// Five tags, slave ids 0-4, on a stick that starts configured for them.
QByteArray TagsScenario(const QString& hardwareIds = {}) {
    QString tags;
    for (int id = 0; id < kTagCount; ++id) {
        // The comma goes before each tag but the first, because JSON allows none after the last.
        if (id) tags += ",";
        tags +=
            QStringLiteral(R"({"key":"t%1","flash":{"slaveId":%1,"masterId":[18,52,86],"DR":16,)"
                           R"("AI":96,"Freq":2401}})")
                .arg(id);
    }
    QString ids =
        hardwareIds.isEmpty() ? QString() : QStringLiteral("\"hardwareIds\":%1,").arg(hardwareIds);
    // hardwareIds is the text of a whole JSON array, brackets included. The two-argument arg()
    // fills %1 and %2 in one pass, so a percent sign inside ids is not taken for a placeholder.
    return QStringLiteral(R"({%1"stick":{"radio":{"masterId":[18,52,86],"DR":16,"Freq":2401}},)"
                          R"("tags":[%2]})")
        .arg(ids, tags)
        .toUtf8();
}

// The stick comes back unopened. Tests open it with Open(), or through the link controller by
// reporting a device change to a CQtWindow.
std::unique_ptr<CUsbStick> StickOn(const QString& dir) {
    return std::make_unique<CUsbStick>(
        std::make_unique<CSystemHidSource>(dir.toStdString(), false));
}

// Returns void because the ASSERT_ macros need that. Speed 1 is real time;
// CloseWaitsForOutstandingWrites starts with it and later switches to 0 so that the queue drains
// quickly.
void StartSim(CSimProcess& sim, const QByteArray& scenario, double speed = 0, bool trace = false) {
    CSimProcess::Options options;
    options.scenarioJson = scenario;
    options.speed = speed;
    options.trace = trace;
    QString error;
    ASSERT_TRUE(sim.Start(options, &error)) << error.toStdString();
}

// Stands in for the main window: the I/O thread's messages and the device events reach the
// link controller through the Qt event loop, as they will in the program.
class CQtWindow final : public QObject, public IStickMessageSink, public IStickLinkView {
public:
    explicit CQtWindow(CUsbStick& stick) : stick_(stick), link(stick, *this) {
        // Registered last, when the members are already built, because messages may arrive from
        // the I/O thread from here on. The destructor unregisters before the members go away.
        stick_.RegisterNotifications(this);
    }
    ~CQtWindow() override { stick_.UnregisterNotifications(); }

    void PostStickMessage(const StickMessage& message) override {
        // Runs on the I/O thread. The message is copied into the lambda and handled on the
        // window's thread, so packets and the link controller need no lock. Calls still queued
        // when the window is destroyed are dropped by Qt.
        QMetaObject::invokeMethod(
            this, [this, message] { Dispatch(message); }, Qt::QueuedConnection);
    }
    void SetTitle(const std::string& text) override { Record("title " + text); }
    void SetStatusText(const std::string& text) override { Record("status " + text); }
    void EnableControls(bool enable) override { Record(enable ? "enable" : "disable"); }
    void BringToFront() override {}
    void StartTimer(unsigned, unsigned) override {}
    void KillTimer(unsigned) override {}
    void EndDialog(int) override { Record("end"); }
    void ShowMessage(const std::string& text) override { Record("box " + text); }
    void PostDeviceChange(uint32_t event) override {
        // Queued even when the caller is on the window's own thread, so the link controller is not
        // entered again from inside one of its own calls.
        QMetaObject::invokeMethod(
            this, [this, event] { DeviceChange(event); }, Qt::QueuedConnection);
    }
    bool IsAutoOpen() const override { return false; }

    void DeviceChange(uint32_t event) {
        link.OnDeviceChange(event);
        Check();
    }

    // Runs the event loop until done() holds; false if it never did.
    bool RunUntil(std::function<bool()> done) {
        // A condition that already holds must not enter the loop, which would then sit until the
        // next event or the timeout.
        if (done()) return true;
        QEventLoop loop;
        done_ = std::move(done);
        loop_ = &loop;
        QTimer::singleShot(std::chrono::milliseconds(kWait), &loop, &QEventLoop::quit);
        loop.exec();
        // The loop is about to leave the stack, so Check() must no longer see it. done_ stays set
        // and may refer to locals of the test, but Check() does not call it while loop_ is null.
        loop_ = nullptr;
        // Asked again because exec() ends in the same way whether Check() or the timer stopped it.
        return done_();
    }

    // Searches from the newest call back; rfind with position 0 is a starts-with test. After
    // "status A" and "status B", Last("status ") gives "status B". An empty string means there was
    // no such call.
    std::string Last(const std::string& prefix) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) return *it;
        return {};
    }
    bool AnyBox() const { return !Last("box ").empty(); }

private:
    CUsbStick& stick_;

public:
    std::vector<std::string> calls;
    std::vector<InReport> packets;
    // Must stay below calls: members are built in this order and destroyed in reverse, so the list
    // the view writes to outlives the controller.
    CStickLinkController link;

private:
    // Besides keeping the call, this gives a waiting RunUntil the chance to see that its condition
    // now holds.
    void Record(std::string call) {
        calls.push_back(std::move(call));
        Check();
    }
    // Replies are just collected, while read and write failures go on to the link controller.
    // Check() comes last so that a waiting condition sees the result.
    void Dispatch(const StickMessage& message) {
        if (message.message == WM_PACKET_IN) packets.push_back(message.report);
        if (message.message == WM_READ_FAILED) link.OnReadFailed(message.error);
        if (message.message == WM_WRITE_FAILED) link.OnWriteFailed(message.error);
        Check();
    }
    void Check() {
        if (loop_ && done_ && done_()) loop_->quit();
    }

    std::function<bool()> done_;
    QEventLoop* loop_ = nullptr;
};

class StickSimTest : public ::testing::Test {
protected:
    // The queued calls and the event loop of CQtWindow need an application object.
    void SetUp() override { EnsureQtApplication(); }
    CTraceCapture trace_;
};

TEST_F(StickSimTest, OpensTheSimulatedStick) {
    CSimProcess sim;
    StartSim(sim, TagsScenario());
    auto stick = StickOn(sim.Dir());
    CQtWindow window(*stick);
    window.DeviceChange(kDeviceConfigChanged);
    EXPECT_TRUE(stick->IsOpen());
    EXPECT_EQ(window.Last("title "), "title USB Connected - Kestrova");
    EXPECT_EQ(window.Last("status "), "status Ready");
    // The simulator's own view: it has a client connected, so the title above is not the link's
    // word alone.
    EXPECT_TRUE(sim.State().value("client").toBool());
}

TEST_F(StickSimTest, NoStickAskedFor) {
    CTempDir empty;
    auto stick = StickOn(QString::fromStdString(empty.Path()));
    CQtWindow window(*stick);
    window.DeviceChange(kDeviceConfigChanged);
    EXPECT_FALSE(stick->IsOpen());
    EXPECT_EQ(window.Last("title "), "title USB Not Connected - Kestrova");
    EXPECT_EQ(window.Last("status "), "status Please connect a Kestrova USB stick");
}

TEST_F(StickSimTest, StickHeldByAnotherProgram) {
    CSimProcess sim;
    StartSim(sim, TagsScenario());
    // Takes the simulated stick first, so the link finds it but cannot have it: IsInUse() is true
    // while IsOpen() is false.
    auto other = sim.Open();
    ASSERT_NE(other, nullptr);
    auto stick = StickOn(sim.Dir());
    CQtWindow window(*stick);
    window.DeviceChange(kDeviceConfigChanged);
    EXPECT_FALSE(stick->IsOpen());
    EXPECT_TRUE(stick->IsInUse());
    EXPECT_EQ(window.Last("status "),
              "status The Kestrova USB stick is currently in use. Please connect another Kestrova "
              "USB stick.");
}

TEST_F(StickSimTest, SecondStickOpensWhenTheFirstIsHeld) {
    CSimProcess first, second;
    StartSim(first, TagsScenario());
    StartSim(second, TagsScenario());
    CTempDir both;
    namespace fs = std::filesystem;
    // Links to both simulators in one folder make them look like two sticks side by side.
    for (auto [name, sim] : {std::pair{"a", &first}, std::pair{"b", &second}}) {
        fs::create_symlink(sim->HidPath().toStdString(), both.Path() + "/" + name + ".hid");
        fs::create_symlink(sim->HwidPath().toStdString(), both.Path() + "/" + name + ".hwid");
    }
    auto other = first.Open();
    ASSERT_NE(other, nullptr);

    auto stick = StickOn(QString::fromStdString(both.Path()));
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    // Open() succeeded on the second stick, yet the flag still tells that a held one was met.
    EXPECT_TRUE(stick->IsInUse());
    CQueueSink sink;
    stick->RegisterNotifications(&sink);
    ASSERT_TRUE(stick->Send(BuildSingle(CMD_READ_STATUS, 2)));
    ASSERT_TRUE(sink.WaitForCount(1));
    EXPECT_EQ(InReportView(sink.Messages()[0].report).FirstSlot().slaveId, 2);
    // The two counters show which stick took the packet: one on the second, none on the held
    // first.
    EXPECT_EQ(second.State().value("stats").toObject().value("packetsIn").toInt(), 1);
    EXPECT_EQ(first.State().value("stats").toObject().value("packetsIn").toInt(), 0);
}

TEST_F(StickSimTest, HardwareIdMatching) {
    struct Case {
        QString ids;
        bool found;
    };
    // The first case has the id in lower case and must match. The second has the same id in second
    // place, behind a foreign one, and must not.
    const Case cases[] = {
        {R"(["hid\\vid_04d8&pid_018d&rev_0100"])", true},
        {R"(["HID\\VID_1234&PID_0001","HID\\VID_04D8&PID_018D&REV_0100"])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.toStdString());
        CSimProcess sim;
        StartSim(sim, TagsScenario(c.ids));
        auto stick = StickOn(sim.Dir());
        EXPECT_EQ(stick->Open(), c.found ? kErrorSuccess : kErrorNoMoreItems);
        EXPECT_FALSE(stick->IsInUse());
    }
}

TEST_F(StickSimTest, PacketsArriveInSendOrderAndByte39StaysBehind) {
    CSimProcess sim;
    StartSim(sim, TagsScenario(), 0, true);
    auto stick = StickOn(sim.Dir());
    CQueueSink sink;
    stick->RegisterNotifications(&sink);
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    // A stick that was not opened refuses to send, even while another link has the simulator open.
    EXPECT_FALSE(CUsbStick(std::make_unique<CSystemHidSource>(sim.Dir().toStdString(), false))
                     .Send(BuildSingle(CMD_READ_STATUS, 0)));

    constexpr int kCount = 300;
    std::vector<uint8_t> order;
    for (int i = 0; i < kCount; ++i) {
        // Gives 0, 3, 1, 4, 2 and then repeats. Neighbours differ, so a lost or swapped reply
        // shows up as a wrong slave id.
        uint8_t id = static_cast<uint8_t>((i * 3) % kTagCount);
        CommandPacket packet = BuildSingle(CMD_READ_STATUS, id);
        packet[kPacketSize - 1] = 0xFF;  // would shift every later report by one if it went out
        ASSERT_TRUE(stick->Send(packet));
        order.push_back(id);
    }
    ASSERT_TRUE(sink.WaitForCount(kCount));
    std::vector<StickMessage> messages = sink.Messages();
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(messages[i].message, WM_PACKET_IN);
        InReportView view(messages[i].report);
        ASSERT_EQ(view.Command(), CMD_READ_STATUS) << i;
        ASSERT_EQ(view.FirstSlot().slaveId, order[i]) << i;
    }
    EXPECT_EQ(sim.State().value("stats").toObject().value("packetsIn").toInt(), kCount);
    stick->Close();
    EXPECT_FALSE(stick->Send(BuildSingle(CMD_READ_STATUS, 0)));
    EXPECT_FALSE(sim.StandardError().contains("!!")) << sim.StandardError().toStdString();
}

TEST_F(StickSimTest, CloseWaitsForOutstandingWrites) {
    CSimProcess sim;
    StartSim(sim, TagsScenario(), 1);  // real time: an unanswered packet holds the stick 1 s
    auto stick = StickOn(sim.Dir());
    // The close gives up after a while without progress; a loaded machine must not make it.
    stick->SetCloseWaitTimeout(std::chrono::milliseconds(kWait));
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    // The stick takes 1024 packets into its queue, the socket some hundreds more; the rest
    // stay with the I/O thread.
    constexpr int kCount = 2500;
    // No tag has slave id 200, so these packets stay unanswered and each holds the stick for a
    // second. With 2500 packets, far more than queue and socket take, writes are still outstanding
    // when the close begins.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(stick->Send(BuildSingle(CMD_READ_STATUS, 200)));
    ASSERT_TRUE(trace_.WaitFor("WM_WRITE_ASYNC, cmd=0x4a ... IO_PENDING. \n"));

    // Close() blocks until the writes are done, so it needs a thread of its own while this one
    // speeds up the simulator. Waiting for the trace line first makes sure that the close began
    // with writes pending.
    std::thread closer([&] { stick->Close(); });
    ASSERT_TRUE(trace_.WaitFor("Closing USB Handle\n"));
    EXPECT_TRUE(sim.Control({{"cmd", "speed"}, {"speed", 0}}).value("ok").toBool());
    closer.join();

    // A wait result of 0x0 means the wait ended because the writes finished, not because it timed
    // out.
    EXPECT_TRUE(trace_.Contains("Closed USB Handle, wait ret = 0x0\n"));
    std::vector<std::string> lines = trace_.Lines();
    // One completion for each packet: closing dropped none of the 2500.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "WM_WRITE_ASYNC completion routine, cmd=0x4a\n"),
        kCount);
}

TEST_F(StickSimTest, UnplugDuringTrafficThenPlugBack) {
    CSimProcess sim;
    StartSim(sim, TagsScenario());
    auto stick = StickOn(sim.Dir());
    CQtWindow window(*stick);
    // Declared after window, so it is destroyed first; its callback refers to the window.
    CDeviceNotifier notifier([&](uint32_t event) { window.DeviceChange(event); },
                             std::make_unique<CDeviceMonitor>(sim.Dir().toStdString(), false));
    window.DeviceChange(kDeviceConfigChanged);
    ASSERT_TRUE(stick->IsOpen());

    for (int i = 0; i < 200; ++i) stick->Send(BuildSingle(CMD_READ_STATUS, i % kTagCount));
    // Twenty replies prove that traffic is flowing before the stick is pulled out.
    ASSERT_TRUE(window.RunUntil([&] { return window.packets.size() >= 20; }));
    ASSERT_TRUE(sim.Control({{"cmd", "unplug"}}).value("ok").toBool());
    // The results are ignored because the link may notice the loss at any point in this loop.
    for (int i = 0; i < 50; ++i) stick->Send(BuildSingle(CMD_READ_STATUS, i % kTagCount));

    // Waits for the closed handle and the final status text together, as they need not come about
    // in the same step.
    ASSERT_TRUE(window.RunUntil([&] {
        return !stick->IsOpen() &&
               window.Last("status ") == "status Please connect a Kestrova USB stick";
    }));
    EXPECT_EQ(window.Last("title "), "title USB Not Connected - Kestrova");
    EXPECT_FALSE(window.AnyBox());

    ASSERT_TRUE(sim.Control({{"cmd", "plug"}}).value("ok").toBool());
    ASSERT_TRUE(window.RunUntil([&] { return stick->IsOpen(); }));
    EXPECT_EQ(window.Last("title "), "title USB Connected - Kestrova");
    EXPECT_EQ(window.Last("status "), "status Ready");
    // packets still holds replies from before the unplugging, so just growth beyond this size
    // proves that the reopened stick answers.
    size_t before = window.packets.size();
    ASSERT_TRUE(stick->Send(BuildSingle(CMD_READ_STATUS, 1)));
    ASSERT_TRUE(window.RunUntil([&] { return window.packets.size() > before; }));
    EXPECT_FALSE(window.AnyBox());
}

}  // namespace
}  // namespace kestrova
