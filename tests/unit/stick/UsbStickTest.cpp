/*
 * Tests the stick object from search to close against simulated sticks. Open searches the device
 * list and starts the traffic, Send hands packets to an I/O thread, and that thread posts reports
 * and failures to the registered window. Because the work happens on another thread, the tests
 * wait for bytes at the fake, messages at the sink or lines in the trace before they check
 * anything. The second group of tests covers how incoming reports are paired with the packets that
 * asked for them, above all with listen requests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <thread>

#include "stick/UsbStick.h"
#include "stick/hid/fake/FakeSimStick.h"
#include "tests/unit/stick/StickTestSupport.h"

namespace kestrova {
namespace {

using namespace kestrova::sticktest;

std::unique_ptr<CUsbStick> SimOnlyStick(const std::string& dir) {
    return std::make_unique<CUsbStick>(std::make_unique<CSystemHidSource>(dir, false));
}

// Packet i of a run: every byte tells its place, byte 39 is a marker that must never be sent.
CommandPacket NumberedPacket(int i) {
    CommandPacket packet{};
    packet[0] = CMD_READ_STATUS;
    // The remainder keeps these bytes below 200, so the marker 0xEE, which is 238, can come from
    // the last byte alone. For packet 1, byte 2 is 7 + 2 = 9.
    for (size_t j = 1; j < kPacketSize - 1; ++j)
        packet[j] = static_cast<uint8_t>((i * 7 + j) % 200);
    packet[kPacketSize - 1] = 0xEE;
    return packet;
}

// Packet bytes 0 to 38 move to report bytes 2 to 40, so the command code stands in byte 2. Byte 39
// is left out and the rest of the report stays zero.
OutReport ExpectedReport(const CommandPacket& packet) {
    OutReport report{};
    std::copy(packet.begin(), packet.begin() + 39, report.begin() + 2);
    return report;
}

InReport NumberedReport(uint8_t n) {
    InReport report{};
    // Byte 0 stays zero and byte i is n + i, so reports with different numbers differ in each byte
    // after the first.
    for (size_t i = 1; i < report.size(); ++i) report[i] = static_cast<uint8_t>(n + i);
    return report;
}

// The tests create the stick as a local variable, so it and its thread are gone before the sink,
// the trace and the folder are destroyed.
class UsbStickTest : public ::testing::Test {
protected:
    CTempDir dir_;
    CTraceCapture trace_;
    CQueueSink sink_;
};

TEST_F(UsbStickTest, SearchTakesTheFirstFreeMatchingStick) {
    using Greeting = CFakeSimStick::Greeting;
    struct Fake {
        std::string name;
        std::vector<std::string> ids;
        Greeting greeting = Greeting::kOk;
    };
    struct Case {
        std::string what;
        std::vector<Fake> fakes;
        uint32_t result;
        bool inUse;
        std::string opened;  // name of the fake that got the link
    };
    const std::vector<std::string> lower = {"hid\\vid_04d8&pid_018d&rev_0001"};
    const std::vector<std::string> second = {"HID\\VID_1234&PID_0001", "HID\\VID_04D8&PID_018D"};
    const std::vector<std::string> other = {"HID\\VID_04D8&PID_0001"};
    // Sticks are met in name order, a before b. One that is held, unreadable or of another product
    // is passed over and the search goes on. If nothing can be opened the result is
    // kErrorNoMoreItems, even when the reason was a stick in use.
    const Case cases[] = {
        {"none present", {}, kErrorNoMoreItems, false, ""},
        {"one free", {{"a", kStickIds}}, kErrorSuccess, false, "a"},
        {"one held", {{"a", kStickIds, Greeting::kBusy}}, kErrorNoMoreItems, true, ""},
        {"first held",
         {{"a", kStickIds, Greeting::kBusy}, {"b", kStickIds}},
         kErrorSuccess,
         true,
         "b"},
        {"id only in second string", {{"a", second}}, kErrorNoMoreItems, false, ""},
        {"lower-case id", {{"a", lower}}, kErrorSuccess, false, "a"},
        {"other product first", {{"a", other}, {"b", kStickIds}}, kErrorSuccess, false, "b"},
        {"unreadable answer first",
         {{"a", kStickIds, Greeting::kGarbage}, {"b", kStickIds}},
         kErrorSuccess,
         false,
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::unique_ptr<CFakeSimStick>> fakes;
        for (const Fake& f : c.fakes)
            fakes[f.name] = std::make_unique<CFakeSimStick>(dir_.Path(), f.name, f.ids, f.greeting);
        auto stick = SimOnlyStick(dir_.Path());
        EXPECT_EQ(stick->Open(), c.result);
        EXPECT_EQ(stick->IsOpen(), c.result == kErrorSuccess);
        // A held stick alone sets this flag. It stays set when another stick is opened after it,
        // and an unreadable greeting does not set it.
        EXPECT_EQ(stick->IsInUse(), c.inUse);
        if (!c.opened.empty()) {
            CFakeSimStick& opened = *fakes.at(c.opened);
            // One connection: the link made while searching is the one kept for the traffic, not
            // closed and made again.
            EXPECT_EQ(opened.Connections(), 1);
            ASSERT_TRUE(stick->Send(NumberedPacket(0)));
            EXPECT_TRUE(opened.WaitForBytes(kOutReportSize, kWait));
        }
        // A stick whose id does not match must not even be connected to, as that could disturb its
        // user.
        if (c.what == "other product first") {
            EXPECT_EQ(fakes.at("a")->Connections(), 0);
        }
    }
}

TEST_F(UsbStickTest, OpenTwiceKeepsTheLinkAndCloseEndsIt) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    // The second Open reports success for the link that exists already and does not search again.
    EXPECT_EQ(stick->Open(), kErrorSuccess);
    EXPECT_EQ(fake.Connections(), 1);

    stick->Close();
    EXPECT_FALSE(stick->IsOpen());
    EXPECT_TRUE(fake.WaitForClientClosed(kWait));
    EXPECT_TRUE(trace_.Contains("Closing USB Handle\n"));
    EXPECT_TRUE(trace_.Contains("Closed USB Handle, wait ret = 0x0\n"));
    // No link and no thread are left at this point, so a repeated close has to return without
    // waiting for either.
    stick->Close();  // closed already: nothing

    // The stick can be opened again after a close.
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    EXPECT_EQ(fake.Connections(), 2);
}

TEST_F(UsbStickTest, SendWhileClosedSendsNothing) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    // Send and PostThreadMessage return false without a running I/O thread, both before the first
    // open and after a close. The caller learns that the packet went nowhere.
    EXPECT_FALSE(stick->Send(NumberedPacket(0)));
    EXPECT_FALSE(stick->PostThreadMessage(4242));
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    stick->Close();
    EXPECT_FALSE(stick->Send(NumberedPacket(1)));
    // The fake was connected to in between, so this also shows that opening and closing by
    // themselves send no bytes.
    EXPECT_TRUE(fake.Received().empty());
}

TEST_F(UsbStickTest, PacketsGoOutInSendOrderWithoutByte39) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    constexpr int kCount = 2000;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(stick->Send(NumberedPacket(i)));
        // A message the thread does not know, placed amid the traffic, must neither stop the
        // thread nor take the place of a packet.
        if (i == 10) {
            EXPECT_TRUE(stick->PostThreadMessage(4242));  // read and dropped
        }
    }
    ASSERT_TRUE(fake.WaitForBytes(kCount * kOutReportSize, kWait));
    stick->Close();
    std::vector<uint8_t> bytes = fake.Received();
    ASSERT_EQ(bytes.size(), kCount * kOutReportSize);
    // Looks for the marker in every byte received, so it would be found wherever it had slipped
    // in.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xEE), 0);
    std::vector<OutReport> reports = fake.ReceivedReports();
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(reports[i], ExpectedReport(NumberedPacket(i))) << "report " << i;
}

TEST_F(UsbStickTest, InReportsGoToTheLastRegisteredWindow) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    CQueueSink first;
    EXPECT_FALSE(stick->PostToWindow({WM_PACKET_IN, 0, {}}));
    // Registrations stack up: the second window gets the reports, and when it leaves they go to
    // the first again.
    stick->RegisterNotifications(&first);
    stick->RegisterNotifications(&sink_);
    ASSERT_EQ(stick->Open(), kErrorSuccess);

    ASSERT_TRUE(fake.SendReport(NumberedReport(1)));
    InReport split = NumberedReport(2);
    // The same report in two pieces has to reach the window as one message.
    ASSERT_TRUE(fake.SendRaw(std::span(split).first(30)));
    ASSERT_TRUE(fake.SendRaw(std::span(split).subspan(30)));
    // Both reports must have arrived before the window is taken off, or a late one would go to the
    // first window and spoil both counts.
    ASSERT_TRUE(sink_.WaitForCount(2));
    stick->UnregisterNotifications();
    ASSERT_TRUE(fake.SendReport(NumberedReport(3)));
    ASSERT_TRUE(first.WaitForCount(1));

    std::vector<StickMessage> last = sink_.Messages();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].message, WM_PACKET_IN);
    EXPECT_EQ(last[0].report, NumberedReport(1));
    EXPECT_EQ(last[1].report, NumberedReport(2));
    std::vector<StickMessage> earlier = first.Messages();
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(earlier[0].report, NumberedReport(3));

    stick->UnregisterNotifications();
    // The last window is gone, so a post has no receiver and says so.
    EXPECT_FALSE(stick->PostToWindow({WM_PACKET_IN, 0, {}}));
}

TEST_F(UsbStickTest, ReadTracesTellWhetherTheReadWaited) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    stick->RegisterNotifications(&sink_);
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    // Once a write has been served the thread has found no report yet and waits for one.
    ASSERT_TRUE(stick->Send(BuildSingle(CMD_BEEP_STOP, 1)));
    ASSERT_TRUE(trace_.WaitFor("WM_WRITE_ASYNC completion routine, cmd=0x49\n"));
    std::vector<uint8_t> two;
    for (uint8_t n : {1, 2}) {
        InReport report = NumberedReport(n);
        two.insert(two.end(), report.begin(), report.end());
    }
    // Both reports arrive in one piece. The first ends the wait and the second is already there,
    // so one trace line of each kind is expected, in that order.
    ASSERT_TRUE(fake.SendRaw(two));
    ASSERT_TRUE(sink_.WaitForCount(2));
    std::vector<std::string> reads;
    // The write lines do not contain this word in this spelling, so the reads alone are left.
    for (const std::string& line : trace_.Lines())
        if (line.find("Read") != std::string::npos) reads.push_back(line);
    EXPECT_EQ(reads,
              (std::vector<std::string>{"Read Packet After Wait.\n", "ReadFile No Wait.\n"}));
}

TEST_F(UsbStickTest, WriteTracesByKindOfPacket) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    CommandPacket multi = BuildSingle(CMD_READ_STATUS, 0);
    // Turns the single packet into one for the ids 10 to 19. Its code shows the top bit set: 0x4a
    // + 0x80 = 0xca, as the trace lines below expect.
    MakeMulti(multi, 10, 19, 4);
    struct Case {
        CommandPacket packet;
        std::vector<std::string> lines;
    };
    // Each packet leaves two lines, one when it is written and one when the write completes.
    // Configuration packets are traced by their configuration command, single ones by their code,
    // and multi ones with their range of ids as well.
    const Case cases[] = {
        {BuildReplyTimeoutPacket(1000),
         {"WM_WRITE_ASYNC, config_cmd=0x1 ... SUCCEEDED. \n",
          "WM_WRITE_ASYNC completion routine, config_cmd=0x1\n"}},
        {BuildSingle(CMD_BEEP_STOP, 3),
         {"WM_WRITE_ASYNC, cmd=0x49 ... SUCCEEDED. \n",
          "WM_WRITE_ASYNC completion routine, cmd=0x49\n"}},
        {multi,
         {"WM_WRITE_ASYNC, cmd=0xca ... SUCCEEDED. \n",
          "WM_WRITE_ASYNC completion routine MULTI cmd = 0xca, id_begin=10, id_end=19\n"}},
    };
    for (const Case& c : cases) {
        // Lines from before this point belong to the open or to earlier packets. Waiting for the
        // completion line, the last of the pair, makes sure that both are there before they are
        // compared.
        size_t before = trace_.Lines().size();
        ASSERT_TRUE(stick->Send(c.packet));
        ASSERT_TRUE(trace_.WaitFor(c.lines.back()));
        std::vector<std::string> lines = trace_.Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), c.lines);
    }
}

TEST_F(UsbStickTest, LostStickFailsTheReadOnceAndEveryWrite) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    stick->RegisterNotifications(&sink_);
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    fake.Disconnect();
    // Waiting for the read failure first fixes the order of the messages: the read at index 0, the
    // two writes after it.
    ASSERT_TRUE(sink_.WaitForCount(1));
    // The stick still counts as open until its owner closes it, so Send accepts the packet and the
    // failure comes later as a message.
    ASSERT_TRUE(stick->Send(NumberedPacket(0)));
    ASSERT_TRUE(stick->Send(NumberedPacket(1)));
    ASSERT_TRUE(sink_.WaitForCount(3));
    std::vector<StickMessage> messages = sink_.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, WM_READ_FAILED);
    EXPECT_EQ(messages[0].error, kErrorDeviceNotConnected);
    for (int i : {1, 2}) {
        EXPECT_EQ(messages[i].message, WM_WRITE_FAILED);
        EXPECT_EQ(messages[i].error, kErrorDeviceNotConnected);
    }
    EXPECT_TRUE(trace_.Contains("WM_WRITE_ASYNC, cmd=0x4a ... FAILED 1167. DELETING ov. \n"));
    stick->Close();
    EXPECT_TRUE(trace_.Contains("Closed USB Handle, wait ret = 0x0\n"));
    // Neither the close nor a repeated read adds a message: one read failure and two write
    // failures are all the window hears.
    EXPECT_EQ(sink_.Count(), 3u);
}

TEST_F(UsbStickTest, CloseWaitsForOutstandingWrites) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    // The close gives up after a while without progress; this test must not depend on how soon
    // it lets the fake read again on a loaded machine.
    stick->SetCloseWaitTimeout(kWait);
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    fake.PauseReading(true);
    constexpr int kCount = 3000;  // more than the socket buffers hold
    for (int i = 0; i < kCount; ++i) stick->Send(NumberedPacket(i));
    // This line shows that a write is really stuck. Without it the close might find nothing to
    // wait for and the test would prove nothing.
    ASSERT_TRUE(trace_.WaitFor("WM_WRITE_ASYNC, cmd=0x4a ... IO_PENDING. \n"));

    // Close blocks until the writes are done, so it runs on its own thread while this one lets the
    // fake read again.
    std::thread closer([&] { stick->Close(); });
    ASSERT_TRUE(trace_.WaitFor("Closing USB Handle\n"));
    // The fake is not reading yet, so the close cannot have ended.
    EXPECT_FALSE(trace_.Contains("Closed USB Handle, wait ret = 0x0\n"));
    fake.PauseReading(false);
    closer.join();

    EXPECT_TRUE(trace_.Contains("Closed USB Handle, wait ret = 0x0\n"));
    ASSERT_TRUE(fake.WaitForBytes(kCount * kOutReportSize, kWait));
    EXPECT_EQ(fake.Received().size(), kCount * kOutReportSize);
    // The last packet sent is the last one received, so the close did not cut off the end of the
    // queue.
    EXPECT_EQ(fake.ReceivedReports().back(), ExpectedReport(NumberedPacket(kCount - 1)));
    std::vector<std::string> lines = trace_.Lines();
    // Each of the 3000 packets has its own completion line, those that were pending included.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "WM_WRITE_ASYNC completion routine, cmd=0x4a\n"),
        kCount);
    EXPECT_EQ(stick->PendingWrites(), 0);
}

TEST_F(UsbStickTest, CloseGivesUpOnWritesThatNeverComplete) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    // Short, because the fake never reads again in this test and the close has to run into the
    // limit.
    stick->SetCloseWaitTimeout(200ms);
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    fake.PauseReading(true);
    for (int i = 0; i < 3000; ++i) stick->Send(NumberedPacket(i));
    ASSERT_TRUE(trace_.WaitFor("WM_WRITE_ASYNC, cmd=0x4a ... IO_PENDING. \n"));
    auto start = std::chrono::steady_clock::now();
    stick->Close();
    // The limit is 200 ms; asking for 150 leaves some room for inexact timing while still showing
    // that the close did wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    // A wait that ran out is traced as 0x102, where a completed one gives 0x0. The stick ends up
    // closed in both cases.
    EXPECT_TRUE(trace_.Contains("Closed USB Handle, wait ret = 0x102\n"));
    EXPECT_FALSE(stick->IsOpen());
}

TEST_F(UsbStickTest, CloseWhileListeningStopsAndReleasesFirst) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    auto stick = SimOnlyStick(dir_.Path());
    ASSERT_EQ(stick->Open(), kErrorSuccess);
    stick->StartListening();  // 5 packets
    ASSERT_TRUE(stick->listening);
    stick->Close();
    EXPECT_FALSE(stick->listening);
    EXPECT_FALSE(stick->radioConfigured);
    // Five packets from starting to listen and three from the close make eight reports. They must
    // all arrive before the link ends, so the close sends first and disconnects afterwards.
    ASSERT_TRUE(fake.WaitForBytes(8 * kOutReportSize, kWait));
    ASSERT_TRUE(fake.WaitForClientClosed(kWait));
    std::vector<OutReport> reports = fake.ReceivedReports();
    ASSERT_EQ(reports.size(), 8u);
    const uint8_t tail[][2] = {{CMD_CONFIGURE_STICK, kConfigStopListening},
                               {CMD_CONFIGURE_STICK, kConfigReleaseFirst},
                               {CMD_CONFIGURE_STICK, kConfigReleaseSecond}};
    // Reports 5 to 7 are the ones the close sent. Packet bytes 0 and 1, the command and its
    // configuration code, are in report bytes 2 and 3.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[5 + i][2], tail[i][0]) << i;
        EXPECT_EQ(reports[5 + i][3], tail[i][1]) << i;
    }
}

TEST_F(UsbStickTest, DestroyingAnOpenStickClosesIt) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    {
        // The stick lives in this inner block, so its destructor runs with a packet just sent,
        // while the sink it posts to still exists.
        auto stick = SimOnlyStick(dir_.Path());
        stick->RegisterNotifications(&sink_);
        ASSERT_EQ(stick->Open(), kErrorSuccess);
        stick->Send(NumberedPacket(0));
    }
    EXPECT_TRUE(fake.WaitForClientClosed(kWait));
    EXPECT_TRUE(trace_.Contains("Closed USB Handle, wait ret = 0x0\n"));
}

// A device list the test makes up; opening delegates to the simulated backend or a callback.
class CListSource final : public IHidDeviceSource {
public:
    std::vector<HidDeviceEntry> entries;
    uint32_t enumerateError = 0;
    std::function<uint32_t(const HidDeviceEntry&, std::unique_ptr<IHidDevice>&)> open;
    // Counts the attempts to open, which tells a search that never reached an entry from one that
    // tried it and failed.
    int opens = 0;

    uint32_t Enumerate(std::vector<HidDeviceEntry>& out, size_t) override {
        out = entries;  // deliberately ignores the limit: the search bounds itself
        return enumerateError;
    }
    uint32_t Open(const HidDeviceEntry& entry, std::unique_ptr<IHidDevice>& device) override {
        ++opens;
        return open ? open(entry, device) : OpenSimulatedDevice(entry.path, device);
    }
};

TEST_F(UsbStickTest, SearchIsBoundedToTenThousandDevices) {
    CFakeSimStick fake(dir_.Path(), "s", kStickIds);
    // Entries count from 0, so a match at kMaxSearchedDevices - 1 is the last one looked at, and a
    // match one place later must not be found.
    for (size_t matchAt : {kMaxSearchedDevices - 1, kMaxSearchedDevices}) {
        SCOPED_TRACE(matchAt);
        auto source = std::make_unique<CListSource>();
        source->entries.resize(kMaxSearchedDevices + 1);
        // None of the other entries matches, so the count of opens depends on the one real stick.
        for (auto& entry : source->entries) entry.hardwareIds = {"HID\\VID_0001&PID_0001"};
        source->entries[matchAt] = {HidDeviceEntry::Kind::kSimulated, fake.SocketPath(), kStickIds};
        // Taken before the move. The stick owns the source from then on and keeps it until the end
        // of the pass, so the pointer stays usable for the check.
        CListSource* raw = source.get();
        CUsbStick stick(std::move(source));
        bool reachable = matchAt < kMaxSearchedDevices;
        EXPECT_EQ(stick.Open(), reachable ? kErrorSuccess : kErrorNoMoreItems);
        EXPECT_EQ(raw->opens, reachable ? 1 : 0);
    }
}

TEST_F(UsbStickTest, SearchFailuresComeBackAsTheirCodes) {
    HidDeviceEntry stick{HidDeviceEntry::Kind::kSimulated, "x", kStickIds};
    struct Case {
        std::string what;
        uint32_t enumerateError;
        std::function<uint32_t(const HidDeviceEntry&, std::unique_ptr<IHidDevice>&)> open;
        uint32_t result;
        bool inUse;
    };
    // An error from the listing is returned as it is, and running out of memory becomes a code
    // instead of an exception that leaves Open. A failure of a single stick is not returned: the
    // search passes on and ends with kErrorNoMoreItems, and a held stick leaves its mark in the
    // flag.
    const Case cases[] = {
        {"listing failed", 13, nullptr, 13, false},
        {"out of memory", 0, [](auto&, auto&) -> uint32_t { throw std::bad_alloc(); },
         kErrorNoSystemResources, false},
        {"held", 0, [](auto&, auto&) { return kErrorSharingViolation; }, kErrorNoMoreItems, true},
        {"open refused", 0, [](auto&, auto&) { return 13u; }, kErrorNoMoreItems, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_unique<CListSource>();
        source->entries = {stick};
        source->enumerateError = c.enumerateError;
        source->open = c.open;
        CUsbStick usb(std::move(source));
        EXPECT_EQ(usb.Open(), c.result);
        EXPECT_EQ(usb.IsInUse(), c.inUse);
        EXPECT_FALSE(usb.IsOpen());
    }
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

using namespace kestrova::sticktest;

// Gives each test an open stick with a registered sink. The fake is a member declared before the
// stick, so it is listening when SetUp opens the link and is destroyed after the stick has closed
// it.
class UsbStickAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        stick_ =
            std::make_unique<CUsbStick>(std::make_unique<CSystemHidSource>(dir_.Path(), false));
        stick_->RegisterNotifications(&sink_);
        ASSERT_EQ(stick_->Open(), kErrorSuccess);
    }
    // Sends the packets and waits until the stand-in has every one of them.
    void SendAll(const std::vector<CommandPacket>& packets) {
        for (const auto& p : packets) ASSERT_TRUE(stick_->Send(p));
        // The fake counts bytes from the start of the test, so the wait uses the running total and
        // not the size of this batch. After two batches of 4 and 2 packets it waits for 6 reports.
        sent_ += packets.size();
        ASSERT_TRUE(fake_.WaitForBytes(sent_ * kOutReportSize, kWait));
    }
    // The stand-in answers with these reports; whether the window was told each answers a
    // listen request (returned) and answers a packet sent (kept in asked_).
    std::vector<bool> Answer(const std::vector<InReport>& reports) {
        // Messages from earlier calls stay in the sink, so the new ones are those from this index
        // on.
        const size_t before = sink_.Count();
        // This helper returns a value, and the ASSERT macros work just in functions that return
        // void.
        for (const auto& r : reports) EXPECT_TRUE(fake_.SendReport(r));
        EXPECT_TRUE(sink_.WaitForCount(before + reports.size()));
        std::vector<bool> answersListen;
        asked_.clear();
        const auto messages = sink_.Messages();
        for (size_t i = before; i < messages.size(); ++i) {
            answersListen.push_back(messages[i].answersListen);
            asked_.push_back(messages[i].asked);
        }
        return answersListen;
    }
    // Byte 1 is the command code, and 0x77 matches no packet waiting for an answer. The pairing
    // can go by nothing but the order in which the packets went out.
    static InReport Damaged() {
        InReport report{};
        report[1] = 0x77;
        report[2] = 200;
        return report;
    }

    CTempDir dir_;
    CTraceCapture trace_;
    CQueueSink sink_;
    CFakeSimStick fake_{dir_.Path(), "s", kStickIds};
    std::unique_ptr<CUsbStick> stick_;
    size_t sent_ = 0;
    std::vector<bool> asked_;
};

TEST_F(UsbStickAnswerTest, ADamagedAnswerToAListenRequestStillAnswersIt) {
    const CommandPacket listen = BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0);
    SendAll({BuildReplyTimeoutPacket(1000), listen});
    // Two packets went out, but the one that sets the reply timeout is not a listen request and is
    // not counted.
    EXPECT_EQ(stick_->ListenRequestsInFlight(), 1);
    EXPECT_EQ(Answer({Damaged()}), (std::vector<bool>{true}));
    // It ends the request's wait, but its code answers nothing sent: no record may change.
    EXPECT_EQ(asked_, (std::vector<bool>{false}));
    EXPECT_EQ(stick_->ListenRequestsInFlight(), 0);
    EXPECT_TRUE(
        trace_.Contains("USB Packet IN cmd = 0x77 taken as the answer to the listen request\n"));

    // With nothing awaited, the same report (or an event) answers nothing.
    EXPECT_EQ(Answer({Damaged(), BuildEvent({4, kEventReportIn, 1, 1}, std::nullopt)}),
              (std::vector<bool>{false, false}));
    EXPECT_EQ(asked_, (std::vector<bool>{false, false}));
}

TEST_F(UsbStickAnswerTest, AnswersPairWithThePacketsInTheOrderTheyWentOut) {
    const CommandPacket listen = BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0);
    SendAll({BuildSingle(CMD_READ_STATUS, 3), listen, BuildSingle(CMD_BEEP_STOP, 3), listen});
    EXPECT_EQ(stick_->ListenRequestsInFlight(), 2);
    // The status answer, then the listen's, the stop-beep's damaged, then a listen's.
    EXPECT_EQ(Answer({BuildSingleAnswer(CMD_READ_STATUS, true, {3, 0x46, 1, 1}),
                      BuildEvent({4, kEventReportIn, 1, 1}, std::nullopt), Damaged(),
                      BuildEvent({4, kEventReportIn, 1, 1}, std::nullopt)}),
              (std::vector<bool>{false, true, false, true}));
    // The damaged report uses up the turn of the stop-beep packet without counting as its answer,
    // so both flags are false for it. The event after it still meets the second listen request;
    // without that step the pairing would be one off from here on.
    EXPECT_EQ(asked_, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(stick_->ListenRequestsInFlight(), 0);

    // An answer whose listen answer never arrived: the listen before it counts as answered.
    SendAll({listen, BuildSingle(CMD_BEEP_STOP, 3)});
    // A single report settles both packets: its code answers the stop-beep, and the listen request
    // sent before it is closed because answers come in order. Both flags are true and nothing
    // stays in flight.
    EXPECT_EQ(Answer({BuildSingleAnswer(CMD_BEEP_STOP, true, {3, 0x46, 1, 1})}),
              (std::vector<bool>{true}));
    EXPECT_EQ(asked_, (std::vector<bool>{true}));
    EXPECT_EQ(stick_->ListenRequestsInFlight(), 0);
}

TEST_F(UsbStickAnswerTest, AListenRequestThatCannotBeWrittenCountsAsAnswered) {
    fake_.Disconnect();
    // Waits for the read failure, so the listen request is sent on a link already known to be lost
    // and message 1 must be its write failure.
    ASSERT_TRUE(sink_.WaitForCount(1));  // the read fails
    ASSERT_TRUE(stick_->Send(BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0)));
    ASSERT_TRUE(sink_.WaitForCount(2));
    EXPECT_EQ(sink_.Messages()[1].message, WM_WRITE_FAILED);
    // No answer can come to a request that never went out. If it stayed in the count, whoever
    // waits for listen answers would wait without end.
    EXPECT_EQ(stick_->ListenRequestsInFlight(), 0);
    EXPECT_TRUE(trace_.Contains("Listen request not written: counted as answered\n"));
}

}  // namespace
}  // namespace kestrova
