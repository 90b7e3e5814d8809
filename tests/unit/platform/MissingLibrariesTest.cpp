// Built to find stand-ins for libcrypto.so.3 and libudev.so.1 that lack every function: what
// needs them fails cleanly instead of crashing or accepting, and the trace says why only once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/Secret.h"
#include "platform/UpdateSupport.h"
#include "platform/Volumes.h"
#include "platform/linux/Crypto.h"
#include "platform/linux/Udev.h"
#include "stick/hid/DeviceMonitor.h"
#include "stick/hid/HidDevice.h"
#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A well-formed Ed25519 public key: only the missing library may refuse it.
constexpr std::string_view kPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
    "-----END PUBLIC KEY-----\n";

// Gathers the whole trace of a test and, at the end, splits it into lines and counts them. A line
// that occurs twice fails the test, which is how "says why only once" is checked; the tests
// therefore repeat their calls on purpose.
class MissingLibraries : public testing::Test {
protected:
    void SetUp() override {
        tmp_.Isolate();
        SetDebugLogSink([this](std::string_view line) { trace_ += line; });
    }
    void TearDown() override {
        SetDebugLogSink({});
        std::map<std::string, int> seen;
        std::istringstream lines(trace_);
        for (std::string line; std::getline(lines, line);) ++seen[line];
        for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
    }
    test::TempFolder tmp_;
    std::string trace_;
};

TEST_F(MissingLibraries, SecretsFailAsWithoutAKey) {
    // Stops the test if a working library was loaded, since the expectations below hold only
    // without one.
    ASSERT_EQ(LoadCrypto(), nullptr) << "the stand-in libcrypto.so.3 was not found";
    PrepareSecrets();
    // Protecting must fail rather than hand back the password unprotected. The second call would
    // reveal a reason that is traced on each attempt.
    EXPECT_EQ(ProtectSecret("hunter2"), std::nullopt);
    EXPECT_EQ(ProtectSecret("hunter2"), std::nullopt);
    EXPECT_FALSE(fs::exists(SecretKeyPath()));
    // A value without the "enc1:" prefix needs no decryption, so it is still returned without the
    // library. The prefixed one below cannot be.
    EXPECT_EQ(UnprotectSecret("plain text"), "plain text");
    EXPECT_EQ(UnprotectSecret("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::nullopt);
    EXPECT_NE(trace_.find("libcrypto.so.3 has no RAND_bytes"), std::string::npos) << trace_;
    EXPECT_EQ(trace_.find("hunter2"), std::string::npos);
}

TEST_F(MissingLibraries, EveryUpdateIsRefused) {
    ASSERT_EQ(LoadCrypto(), nullptr) << "the stand-in libcrypto.so.3 was not found";
    const std::string file = tmp_.Path("update.deb");
    test::TempFolder::Write(file, "package");
    // The signature has the right length, so its size cannot be the reason for the refusal. The
    // empty one must give the same answer.
    const std::string signature(kEd25519SignatureBytes, 'S');
    for (std::string_view offered : {std::string_view(signature), std::string_view()}) {
        SCOPED_TRACE(offered.size());
        EXPECT_EQ(VerifySignature("package", offered, kPublicKey), SignatureCheck::NoPublisherKey);
        EXPECT_EQ(VerifyFileSignature(file, offered, kPublicKey), SignatureCheck::NoPublisherKey);
    }
}

TEST_F(MissingLibraries, NoSticksAndNoDeviceOrVolumeWatch) {
    ASSERT_EQ(LoadUdev(), nullptr) << "the stand-in libudev.so.1 was not found";
    // Two rounds, so that a reason traced per attempt shows up as a repeated line in TearDown.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<HidDeviceEntry> entries;
        EnumerateHidrawDevices(entries, 16);
        EXPECT_TRUE(entries.empty());

        // The simulated sticks are still watched.
        CDeviceMonitor monitor(tmp_.Path(), true);
        EXPECT_FALSE(monitor.WatchesUdev());
        EXPECT_TRUE(monitor.WatchesSimDir());
        // The one handle belongs to the simulated sticks' folder; udev adds none.
        EXPECT_EQ(monitor.Handles().size(), 1u);
        EXPECT_TRUE(monitor.Wait(0ms).empty());

        EXPECT_EQ(CreateMountVolumeWatcher(), nullptr);
    }
    // Mounts with labels from elsewhere need no udev.
    const std::string table = tmp_.Path("mountinfo");
    // Written before the watcher exists, so the root mount counts as already known and is not
    // reported later.
    test::TempFolder::Write(table, "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
    // This function supplies the label that would otherwise need udev, whatever device numbers it
    // is given.
    auto watcher = CreateMountVolumeWatcher(table, [](unsigned, unsigned) { return "STICK"; });
    ASSERT_NE(watcher, nullptr);
    test::TempFolder::Write(table,
                            "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                            "40 22 8:17 / /media/STICK rw - vfat /dev/sdb1 rw\n");
    // The rewritten table adds a single mount, 8:17 on /media/STICK, so one batch with one volume
    // is expected.
    std::vector<std::vector<CVolume>> arrivals = watcher->Drain();
    ASSERT_EQ(arrivals.size(), 1u);
    ASSERT_EQ(arrivals[0].size(), 1u);
    EXPECT_EQ(arrivals[0][0].label, "STICK");
    EXPECT_NE(trace_.find("libudev.so.1 has no udev_new"), std::string::npos) << trace_;
}

}  // namespace
}  // namespace kestrova
