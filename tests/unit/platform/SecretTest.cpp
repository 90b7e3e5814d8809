/*
 * Checks how a secret becomes stored text starting with "enc1:" and is read back with a key kept
 * in a private file. ProtectSecret creates the key on first use, while UnprotectSecret never does.
 * A missing, unsuitable or different key gives no result instead of wrong text, and a value
 * without the prefix is returned as it is. The tests use a temporary data folder and capture the
 * trace, to see that failures are reported without revealing the secret.
 */
#include "platform/Secret.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DebugLog.h"
#include "tests/support/TempFolder.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class SecretTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmp.Isolate();
        SetDebugLogSink([this](std::string_view line) { trace += line; });
    }
    void TearDown() override { SetDebugLogSink({}); }
    TempFolder tmp;
    std::string trace;
};

TEST_F(SecretTest, RoundTripsAndNeverShowsThePlainText) {
    const std::string cases[] = {"", "hunter2", "p\xc3\xa4ss w=rd;[x]", std::string(1000, 'x'),
                                 std::string("nul\0inside", 10)};
    for (const std::string& plain : cases) {
        SCOPED_TRACE(plain.size());
        std::optional<std::string> stored = ProtectSecret(plain);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(IsProtectedSecret(*stored));
        EXPECT_EQ(stored->rfind("enc1:", 0), 0u);
        // An empty string is found in any text, so the check would be meaningless for the first
        // case.
        if (plain.size() > 3) {
            EXPECT_EQ(stored->find(plain), std::string::npos);
        }
        // The count of 3 makes the zero byte part of the set searched for. The stored value must
        // stay on one line and contain no zero byte.
        EXPECT_EQ(stored->find_first_of("\r\n\0", 0, 3), std::string::npos);
        EXPECT_EQ(UnprotectSecret(*stored), plain);
    }
    // A fresh nonce each time: equal passwords do not give equal stored values.
    EXPECT_NE(ProtectSecret("same"), ProtectSecret("same"));
}

TEST_F(SecretTest, KeyFileIsCreatedPrivateOnFirstUse) {
    std::string key = SecretKeyPath();
    EXPECT_EQ(key, tmp.Path("data") + "/Dunmarrow/secret.key");
    EXPECT_FALSE(fs::exists(key));
    // Reading never creates a key.
    EXPECT_EQ(UnprotectSecret("enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::nullopt);
    EXPECT_FALSE(fs::exists(key));
    ASSERT_TRUE(ProtectSecret("x"));
    // The key is 32 bytes long with mode 0600, created by the first ProtectSecret and not by the
    // failed read before it.
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SecretTest, PlainValueIsAcceptedAsItIs) {
    EXPECT_EQ(UnprotectSecret("old plain password"), "old plain password");
    EXPECT_EQ(UnprotectSecret(""), "");
    EXPECT_FALSE(IsProtectedSecret("old plain password"));
}

TEST_F(SecretTest, TamperedOrMalformedValuesAreNotReadable) {
    std::string stored = *ProtectSecret("secret password");
    std::string flipped = stored;
    // The prefix takes positions 0 to 4, so position 10 lies in the encoded text. Choosing between
    // A and B guarantees a real change.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    std::string lastFlipped = stored;
    size_t last = lastFlipped.find('=') == std::string::npos ? lastFlipped.size() - 1
                                                             : lastFlipped.find('=') - 1;
    // Before base64 padding, the low bits of the last character are unused. A is 0 and Q is 16, so
    // they differ in a bit that counts and the decoded bytes really change.
    lastFlipped[last] = lastFlipped[last] == 'A' ? 'Q' : 'A';
    // Cutting four characters removes one whole base64 group, so the text still has a valid length
    // and just the content is short. The others are empty, use illegal characters, end in an
    // incomplete group or are very long.
    const std::string cases[] = {
        flipped,     lastFlipped, stored.substr(0, stored.size() - 4), "enc1:",
        "enc1:!!!!", "enc1:AAA",  "enc1:" + std::string(200000, 'A')};
    for (const std::string& value : cases) {
        SCOPED_TRACE(value.substr(0, 40));
        // Cleared so that each value has to produce its own message.
        trace.clear();
        EXPECT_EQ(UnprotectSecret(value), std::nullopt);
        EXPECT_NE(trace.find("not readable"), std::string::npos);
        EXPECT_EQ(trace.find("secret password"), std::string::npos);
    }
}

TEST_F(SecretTest, WrongKeyIsNotReadable) {
    std::string stored = *ProtectSecret("secret password");
    fs::remove(SecretKeyPath());
    ASSERT_TRUE(ProtectSecret("other"));  // makes a new key
    EXPECT_EQ(UnprotectSecret(stored), std::nullopt);
    EXPECT_NE(trace.find("wrong key"), std::string::npos);
}

TEST_F(SecretTest, RefusesAKeyFileThatIsNotPrivateAndOurs) {
    ASSERT_TRUE(ProtectSecret("x"));
    std::string key = SecretKeyPath();
    // Made while the key file is still good, so the failures below come from the file and not from
    // the value.
    std::string stored = *ProtectSecret("secret");

    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ProtectSecret("x"), std::nullopt);
    EXPECT_EQ(UnprotectSecret(stored), std::nullopt);

    // The mode is put back first, so that the link is the one thing wrong in the next step.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(key, tmp.Path("real.key"));
    fs::create_symlink(tmp.Path("real.key"), key);
    EXPECT_EQ(ProtectSecret("x"), std::nullopt);
    EXPECT_EQ(UnprotectSecret(stored), std::nullopt);

    // Removes the link and not real.key. The new file has the right mode but five bytes instead of
    // 32.
    fs::remove(key);
    TempFolder::Write(key, "short");
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ProtectSecret("x"), std::nullopt);
}

TEST_F(SecretTest, NoDataHomeMeansNoProtection) {
    // With both variables gone there is no place for a key, so the path is empty and protecting
    // fails.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(SecretKeyPath(), "");
    EXPECT_EQ(ProtectSecret("x"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
