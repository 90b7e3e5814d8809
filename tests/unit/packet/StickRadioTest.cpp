/*
 * Checks which packets a stick's radio methods send, and in what order, against a fake stick. A
 * test calls a method, then compares the result of Take() with packets made by the packet
 * builders, so order and number are checked here and not the bytes inside. An expectation lists
 * just what was sent since the previous Take(). The flags radioConfigured and listening carry over
 * from step to step and decide what the next call sends, so the steps within a test cannot be
 * reordered.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stick/packet/StickRadio.h"
#include "tests/support/FakeStick.h"

namespace kestrova {
namespace {

using test::CFakeStick;

const CommandPacket kListenForEvent = BuildSingle(CMD_LISTEN_FOR_ONE_EVENT, 0);

// The two configurations differ in all three values, so an expected packet shows which of them was
// chosen.
class StickRadioTest : public ::testing::Test {
protected:
    StickRadioTest() {
        radio.newConfig = {35, 142, 3001};
        radio.oldConfig = {16, 96, 2401};
        radio.masterId = {0x10, 0x20, 0x30};
    }
    CommandPacket NewRadio() const { return BuildRadioPacket(radio.newConfig, radio.masterId); }
    CommandPacket OldRadio() const { return BuildRadioPacket(radio.oldConfig, radio.masterId); }

    CFakeStick radio;
    const CommandPacket configFirst = BuildConfigCommand(kConfigRadioFirst);
    const CommandPacket releaseFirst = BuildConfigCommand(kConfigReleaseFirst);
    const CommandPacket releaseSecond = BuildConfigCommand(kConfigReleaseSecond);
};

TEST_F(StickRadioTest, SetReplyTimeoutSendsSubCommand1) {
    radio.SetReplyTimeout(4032);
    EXPECT_EQ(radio.Take(), (std::vector{BuildReplyTimeoutPacket(4032)}));
}

TEST_F(StickRadioTest, ConfigureRadioOnceUntilReleased) {
    radio.ConfigureRadio(true);
    EXPECT_EQ(radio.Take(), (std::vector{configFirst, NewRadio()}));
    EXPECT_TRUE(radio.radioConfigured);

    radio.ConfigureRadio(false);  // still configured: nothing, not even the other configuration
    radio.ConfigureRadio(true);
    EXPECT_TRUE(radio.Take().empty());

    radio.ReleaseRadio();
    // Releasing takes two packets and clears radioConfigured; that is why the next ConfigureRadio
    // sends again.
    EXPECT_EQ(radio.Take(), (std::vector{releaseFirst, releaseSecond}));
    EXPECT_FALSE(radio.radioConfigured);

    radio.ConfigureRadio(false);
    EXPECT_EQ(radio.Take(), (std::vector{configFirst, OldRadio()}));
}

TEST_F(StickRadioTest, ConfigureRadioFactoryAlwaysSends) {
    radio.ConfigureRadio(true);
    radio.Take();
    // ConfigureRadio would send nothing here, because the radio is already configured. The factory
    // variant ignores that flag and leaves it set.
    radio.ConfigureRadioFactory();
    EXPECT_EQ(radio.Take(), (std::vector{configFirst, FactoryRadioPacket()}));
    EXPECT_TRUE(radio.radioConfigured);
}

TEST_F(StickRadioTest, ListeningSequence) {
    const CommandPacket timeout = BuildReplyTimeoutPacket(1000);
    radio.StartListening();
    // A first start sends five packets: timeout, two for the configuration, the one-event command
    // and the listen packet. A repeated start drops the middle pair and the last one, leaving two.
    EXPECT_EQ(radio.Take(), (std::vector{timeout, configFirst, NewRadio(), kListenForEvent,
                                         BuildListenPacket()}));
    EXPECT_TRUE(radio.listening);

    radio.StartListening();  // already listening and configured
    EXPECT_EQ(radio.Take(), (std::vector{timeout, kListenForEvent}));

    radio.ContinueListening();
    EXPECT_EQ(radio.Take(), (std::vector{timeout, kListenForEvent}));

    radio.ReleaseRadio();  // the radio stays on while listening
    EXPECT_TRUE(radio.Take().empty());
    EXPECT_TRUE(radio.radioConfigured);

    radio.StopListening();
    EXPECT_EQ(radio.Take(), (std::vector{BuildConfigCommand(kConfigStopListening)}));
    EXPECT_FALSE(radio.listening);
    radio.StopListening();
    EXPECT_TRUE(radio.Take().empty());

    // The same call sent nothing while listening; after the stop it goes through.
    radio.ReleaseRadio();
    EXPECT_EQ(radio.Take(), (std::vector{releaseFirst, releaseSecond}));
}

TEST_F(StickRadioTest, ClosedStickSendsNothingAndKeepsItsState) {
    radio.open = false;
    radio.SetReplyTimeout(1000);
    radio.ConfigureRadio(true);
    radio.ConfigureRadioFactory();
    radio.StartListening();
    EXPECT_TRUE(radio.sent.empty());
    EXPECT_FALSE(radio.radioConfigured);
    EXPECT_FALSE(radio.listening);

    // Once the stick is there, the first listen start is complete.
    radio.open = true;
    // Had a call on the closed stick set either flag, part of this five-packet sequence would be
    // missing.
    radio.StartListening();
    EXPECT_EQ(radio.Take(), (std::vector{BuildReplyTimeoutPacket(1000), configFirst, NewRadio(),
                                         kListenForEvent, BuildListenPacket()}));
}

}  // namespace
}  // namespace kestrova
