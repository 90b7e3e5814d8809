/*
 * Tests how the link controller turns device events and I/O failures into searches and window
 * calls. A fake view writes down each call as one line of text, and whole lists are compared, so
 * the order of calls counts as much as their content. The controller drives a real stick object
 * that searches a folder of simulated sticks. A device event leads to a search, its result to
 * title, status and controls, and a read failure closes the stick and posts a new device event.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "stick/StickLinkController.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova {
namespace {

using namespace kestrova::sticktest;
using Calls = std::vector<std::string>;

// Records what the window was asked to do, one line per call.
class CFakeView final : public IStickLinkView {
public:
    Calls calls;
    bool autoOpen = false;
    // Runs while a box is open, as the window's events do in the box's own loop.
    std::function<void()> whileBoxOpen;

    void SetTitle(const std::string& title) override { calls.push_back("title " + title); }
    void SetStatusText(const std::string& text) override { calls.push_back("status " + text); }
    void EnableControls(bool enable) override { calls.push_back(enable ? "enable" : "disable"); }
    void BringToFront() override { calls.push_back("front"); }
    void StartTimer(unsigned id, unsigned ms) override {
        calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms));
    }
    void KillTimer(unsigned id) override { calls.push_back("kill " + std::to_string(id)); }
    void EndDialog(int code) override { calls.push_back("end " + std::to_string(code)); }
    void ShowMessage(const std::string& text) override {
        calls.push_back("box " + text);
        // The callback is cleared before it runs, so a second box opened from inside it does not
        // start it again.
        if (whileBoxOpen) std::exchange(whileBoxOpen, nullptr)();
    }
    void PostDeviceChange(uint32_t event) override {
        calls.push_back("post " + std::to_string(event));
    }
    bool IsAutoOpen() const override { return autoOpen; }
};

// What a successful search asks of the window, in this order. The timers come last: number 1 with
// 10000 ms and number 2 with 3000 ms.
const Calls kConnected = {"front",         "title USB Connected - Kestrova",
                          "enable",        "status Ready",
                          "timer 1 10000", "timer 2 3000"};

// What a failed search asks of the window; timer 1 is stopped first. The reason for the failure
// changes nothing but the status line.
Calls NotConnected(const std::string& status) {
    return {"kill 1", "title USB Not Connected - Kestrova", "disable", "status " + status};
}

// The order of the members matters. The folder, trace and sink are declared before the stick, so
// they outlive it and its I/O thread, which writes to them. The controller comes last because it
// refers to the stick and the view.
class StickLinkTest : public ::testing::Test {
protected:
    StickLinkTest()
        : stick_(std::make_unique<CSystemHidSource>(dir_.Path(), false)), link_(stick_, view_) {
        stick_.RegisterNotifications(&sink_);
    }

    CTempDir dir_;
    CTraceCapture trace_;  // keeps the I/O thread's trace out of the test output
    CQueueSink sink_;
    CUsbStick stick_;
    CFakeView view_;
    CStickLinkController link_;
};

TEST_F(StickLinkTest, SearchResultsShowInTitleStatusAndControls) {
    using Greeting = CFakeSimStick::Greeting;
    struct Case {
        std::string what;
        std::vector<Greeting> sticks;
        bool autoOpen;
        Calls calls;
    };
    // With automatic opening, a search that finds nothing ends the dialog with code 0 instead of
    // showing a status. One that finds a stick makes the same calls as without it.
    const Case cases[] = {
        {"none", {}, false, NotConnected("Please connect a Kestrova USB stick")},
        {"held",
         {Greeting::kBusy},
         false,
         NotConnected("The Kestrova USB stick is currently in use. Please connect another "
                      "Kestrova USB stick.")},
        {"free", {Greeting::kOk}, false, kConnected},
        {"second free", {Greeting::kBusy, Greeting::kOk}, false, kConnected},
        {"none, open automatically", {}, true, {"kill 1", "end 0"}},
        {"free, open automatically", {Greeting::kOk}, true, kConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<CFakeSimStick>> fakes;
        // The fakes are named s0, s1 and so on, and sticks are listed by name, so the first
        // greeting in a row is the first one met.
        for (Greeting g : c.sticks)
            fakes.push_back(std::make_unique<CFakeSimStick>(
                dir_.Path(), "s" + std::to_string(fakes.size()), kStickIds, g));
        view_.calls.clear();
        view_.autoOpen = c.autoOpen;
        EXPECT_TRUE(link_.OnDeviceChange(kDeviceConfigChanged));
        EXPECT_EQ(view_.calls, c.calls);
        // A held stick met on the way sets the flag even when the next one opens, as in the row
        // "second free".
        EXPECT_EQ(stick_.IsInUse(), c.sticks.size() > 0 && c.sticks[0] == Greeting::kBusy);
        // Without this the next row would start with an open stick, which is not searched again.
        stick_.Close();
    }
}

TEST_F(StickLinkTest, OnlySomeDeviceEventsSearch) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    struct Case {
        uint32_t event;
        bool openBefore;
        bool searches;
    };
    // A configuration change is taken up in either state, an arrival just while the stick is
    // closed, and a removal just while it is open. The other two events are ignored.
    const Case cases[] = {
        {kDeviceConfigChanged, false, true},
        {kDeviceConfigChanged, true, true},
        {kDeviceArrival, false, true},
        {kDeviceArrival, true, false},
        {kDeviceRemoveComplete, true, true},
        {kDeviceRemoveComplete, false, false},
        {0x8001, false, false},
        {7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.event << " open " << c.openBefore);
        if (c.openBefore) {
            ASSERT_EQ(stick_.Open(), kErrorSuccess);
        }
        // The fake lives through all the rows and its count keeps growing, so it is compared with
        // the value before the event.
        int connections = fake.Connections();
        view_.calls.clear();
        EXPECT_EQ(link_.OnDeviceChange(c.event), c.searches);
        // An open stick is never searched again, nor is the window told anything.
        if (c.openBefore || !c.searches) {
            EXPECT_TRUE(view_.calls.empty());
            EXPECT_EQ(fake.Connections(), connections);
        } else {
            EXPECT_EQ(view_.calls, kConnected);
        }
        EXPECT_EQ(stick_.IsOpen(), c.openBefore || c.searches);
        stick_.Close();
    }
}

TEST_F(StickLinkTest, OtherSearchErrorsShowTheirText) {
    // Fails while listing, before there is any stick to try. The code 13 has to travel through the
    // search into the status text.
    class CFailingSource final : public IHidDeviceSource {
        uint32_t Enumerate(std::vector<HidDeviceEntry>&, size_t) override { return 13; }
        uint32_t Open(const HidDeviceEntry&, std::unique_ptr<IHidDevice>&) override { return 13; }
    };
    CUsbStick stick(std::make_unique<CFailingSource>());
    CStickLinkController link(stick, view_);
    link.OnDeviceChange(kDeviceConfigChanged);
    EXPECT_EQ(view_.calls,
              NotConnected("Failed to open Kestrova USB stick with error 13: Permission denied"));
}

TEST_F(StickLinkTest, FailureMessagesExceptForARemovedStick) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    struct Case {
        bool read;
        uint32_t error;
        Calls calls;
    };
    // A read failure posts a device change so that a new search follows; a write failure posts
    // none. A stick that is simply gone gets no box in either case, while other codes are shown
    // with their number and text.
    const Case cases[] = {
        {true, kErrorDeviceNotConnected, {"post 24"}},
        {true, 5, {"box USB read failed with error 5: Input/output error", "post 24"}},
        {false, kErrorDeviceNotConnected, {}},
        {false, 13, {"box USB write failed with error 13: Permission denied"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_EQ(stick_.Open(), kErrorSuccess);
        view_.calls.clear();
        if (c.read)
            link_.OnReadFailed(c.error);
        else
            link_.OnWriteFailed(c.error);
        EXPECT_EQ(view_.calls, c.calls);
        // A read failure closes the stick; a write failure leaves it open.
        EXPECT_EQ(stick_.IsOpen(), !c.read);
        stick_.Close();
    }
}

TEST_F(StickLinkTest, WriteFailuresWhileTheirBoxIsOpenAreTracedNotBoxedAgain) {
    // A box runs its own event loop, so more write failures can arrive before it is closed. Each
    // would open another box on top if the controller did not remember that one is open.
    view_.whileBoxOpen = [this] {
        link_.OnWriteFailed(13);
        link_.OnWriteFailed(13);
    };
    link_.OnWriteFailed(13);
    const std::string box = "box USB write failed with error 13: Permission denied";
    // Three failures, one box: the two from inside went to the trace.
    EXPECT_EQ(view_.calls, Calls{box});
    EXPECT_TRUE(trace_.Contains("USB write failed with error 13 while its box is open\n"));
    // Once it is closed, the next failure has its box again.
    link_.OnWriteFailed(13);
    EXPECT_EQ(view_.calls, (Calls{box, box}));
}

// The whole road of an unplug: the I/O thread's message, the window's handling, the search it
// posts, and the stick coming back.
TEST_F(StickLinkTest, UnplugDuringTrafficThenPlugBack) {
    auto fake = std::make_unique<CFakeSimStick>(dir_.Path(), "s", kStickIds);
    link_.OnDeviceChange(kDeviceConfigChanged);
    ASSERT_TRUE(stick_.IsOpen());
    // Gives the I/O thread writes to work on, so the unplug may hit some of them as well as the
    // read.
    for (int i = 0; i < 50; ++i) stick_.Send(BuildSingle(CMD_READ_STATUS, 1));
    fake->Unplug();

    // Dispatch the I/O thread's messages the way the window does until the read failure.
    view_.calls.clear();
    // Handles one message per pass, in order of arrival. Write failures may come before the read
    // failure, and the loop ends when OnReadFailed closes the stick.
    for (size_t handled = 0; stick_.IsOpen();) {
        ASSERT_TRUE(sink_.WaitForCount(handled + 1));
        StickMessage message = sink_.Messages()[handled++];
        if (message.message == WM_READ_FAILED) link_.OnReadFailed(message.error);
        if (message.message == WM_WRITE_FAILED) link_.OnWriteFailed(message.error);
    }
    // However many writes failed first, no box appears, because they carry the code of a lost
    // stick. The posted event is the one trace in the view.
    ASSERT_EQ(view_.calls, Calls{"post 24"});
    view_.calls.clear();
    link_.OnDeviceChange(kDeviceConfigChanged);
    EXPECT_EQ(view_.calls, NotConnected("Please connect a Kestrova USB stick"));

    // The old fake goes first, as the new one takes the same name in the same folder.
    fake.reset();
    fake = std::make_unique<CFakeSimStick>(dir_.Path(), "s", kStickIds);
    view_.calls.clear();
    link_.OnDeviceChange(kDeviceArrival);
    EXPECT_EQ(view_.calls, kConnected);
}

}  // namespace
}  // namespace kestrova
