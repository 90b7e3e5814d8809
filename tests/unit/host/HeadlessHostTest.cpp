// The headless host's answers to what would be boxes in the window, its log lines, the account of
// a headless start, and one host's life on a data file with no stick present.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/HeadlessHost.h"
#include "host/HostParts.h"
#include "platform/Secret.h"
#include "stick/packet/Packet.h"
#include "store/IniFile.h"
#include "store/Preferences.h"
#include "store/TagStore.h"
#include "store/UserStore.h"
#include "tags/TagEngine.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {
namespace {

// One core application for the program: the headless host needs nothing more.
class CCoreApplicationEnvironment final : public ::testing::Environment {
public:
    // QCoreApplication takes argc by reference and goes on using argv, so both are members that
    // outlive app_ rather than locals of SetUp.
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    // Destroys the application once the tests are done, rather than leaving it to the
    // environment's own destruction.
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // Nine characters and the terminating zero fill the array exactly; a longer name needs a
    // larger size.
    char name_[10] = "test_host";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
// The initialiser of this variable does the registration before the tests start. GoogleTest then
// owns the environment and deletes it, so nothing here may do so.
[[maybe_unused]] const auto* const kCoreApp =
    ::testing::AddGlobalTestEnvironment(new CCoreApplicationEnvironment);

TEST(HeadlessBoxes, EveryQuestionGetsTheAnswerThatChangesNothing) {
    struct Case {
        BoxButtons buttons;
        BoxAnswer answer;
        const char* name;
    };
    // A box with a single button can only be answered OK; the others get the choice that declines
    // the action.
    for (const Case& c : {Case{BoxButtons::Ok, BoxAnswer::Ok, "OK"},
                          Case{BoxButtons::OkCancel, BoxAnswer::Cancel, "Cancel"},
                          Case{BoxButtons::YesNo, BoxAnswer::No, "No"}}) {
        EXPECT_EQ(SafestAnswer(c.buttons), c.answer) << c.name;
        EXPECT_STREQ(BoxAnswerName(SafestAnswer(c.buttons)), c.name);
    }
}

TEST(HeadlessBoxes, ABoxIsOneBoundedLineWithItsAnswer) {
    struct Case {
        std::string caption, text, line;
    };
    // Runs of line breaks, tabs and other control characters become one space, and those at the
    // end vanish. In the last case the escape byte turns into a space and the trailing delete byte
    // is dropped, leaving "a [2Jb".
    const std::vector<Case> cases = {
        {"Confirmation", "Unassociate?", "box \"Confirmation\": Unassociate? -> No"},
        {"", "USB read failed", "box: USB read failed -> No"},
        // A reply of the service may hold line breaks: they could pass for log lines of their own.
        {"Error", "<html>\r\n<body>\n\tfailed\n</body>\n\n",
         "box \"Error\": <html> <body> failed </body> -> No"},
        {"Two\nlines", "a\x1b[2Jb\x7f", "box \"Two lines\": a [2Jb -> No"},
    };
    for (const Case& c : cases) EXPECT_EQ(BoxLogLine(c.caption, c.text, "No"), c.line);

    // Long texts are cut, never inside a character.
    EXPECT_EQ(BoxLogLine("", std::string(599, 'x') + "\xC3\xA9tail", "OK"),
              "box: " + std::string(599, 'x') + "... -> OK");
}

TEST(HeadlessAccount, TheFirstStartQuestionIsAnsweredDontConnect) {
    struct Case {
        CAccountData loaded;
        bool dontConnect, asked;
        std::string email;
    };
    // A stored account is used only if it is complete, readable and not switched off. A stored
    // DontConn counts as already decided, so no question is answered, while a missing account or
    // an unreadable password leads to don't connect with the question marked as answered.
    const std::vector<Case> cases = {
        {{"a@example.org", "secret", false, false}, false, false, "a@example.org"},
        {{"a@example.org", "secret", true, false}, true, false, ""},
        {{"", "", true, false}, true, false, ""},
        {{"", "", false, false}, true, true, ""},
        // A password this computer cannot read would only earn a refusal.
        {{"a@example.org", "", false, true}, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded.Email + (c.loaded.DontConn ? " DontConn" : ""));
        const HeadlessAccount account = AccountForHeadless(c.loaded);
        EXPECT_EQ(account.dontConnect, c.dontConnect);
        EXPECT_EQ(account.questionAnswered, c.asked);
        EXPECT_EQ(account.email, c.email);
        // The password has to go along with the email: whenever the email is withheld, the
        // password is empty too, even if one was loaded.
        EXPECT_EQ(account.password, c.email.empty() ? "" : "secret");
    }
}

class HeadlessHostTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no host is started without
    // the private environment.
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();
    }
    std::unique_ptr<CHeadlessHost> MakeHost(const QString& data) {
        HeadlessOptions options;
        options.dataPath = data.toStdString();
        // An empty simulator folder: no stick at all.
        options.devices = std::make_unique<CSystemHidSource>(env.SimDir().toStdString(), false);
        // Device watching and the version check are switched off, so that a run depends only on
        // the folder and data file given to it.
        options.watchDevices = false;
        options.checkVersionAtStart = false;
        // The callback writes into the fixture, so a host must not outlive it; the tests keep
        // theirs in local variables.
        options.log = [this](const std::string& line) { lines.push_back(line); };
        return std::make_unique<CHeadlessHost>(std::move(options));
    }
    // Searches all lines logged since the test began, so a match may come from well before the
    // latest step.
    bool Logged(const std::string& part) const {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    CPrivateEnvironment env;
    std::vector<std::string> lines;
};

TEST_F(HeadlessHostTest, AFirstStartWithoutAStickWaitsAndSavesWhatItMade) {
    const QString data = env.FilePath("Fresh.data");
    {
        std::unique_ptr<CHeadlessHost> host = MakeHost(data);
        ASSERT_FALSE(host->StartFailed());
        EXPECT_TRUE(Logged("No account stored")) << lines.front();
        EXPECT_TRUE(Logged("don't connect in this run"));
        // No stick: a status line, and the host keeps waiting for one instead of ending.
        ASSERT_TRUE(WaitFor([&] { return Logged("status: Please connect a Kestrova USB stick"); }));

        // Counting first shows that a box adds exactly one line to the log, and that the answer
        // returned is the one logged.
        const size_t before = lines.size();
        EXPECT_EQ(host->EngineHost().MessageBox("Unassociate?", "Confirmation",
                                                BoxIcon::Information, BoxButtons::OkCancel),
                  BoxAnswer::Cancel);
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), "box \"Confirmation\": Unassociate? -> Cancel");
        EXPECT_FALSE(host->EngineHost().RunAddTagWizard(1, {}).finished);

        // Terminate comes before Run here, and Run must still notice it and return 0 instead of
        // waiting for a stick.
        host->Terminate();
        EXPECT_EQ(host->Run(), 0);
    }
    // The master id made at start-up was written; the account question was not answered in the
    // file, so the window still asks.
    const CIniFile saved = LoadIni(data);
    // The host is destroyed at the end of the block above, so the file is read only after its
    // shutdown has finished.
    EXPECT_TRUE(saved.Find("MasterID", "ID0").has_value());
    EXPECT_FALSE(saved.Find("Account", "DontConn").has_value());
}

TEST_F(HeadlessHostTest, TheDesktopOptionsSetInTheWindowHoldHeadlessToo) {
    Preferences chosen;
    chosen.batteryThreshold = 35;
    chosen.batteryEmail = true;
    chosen.quiet.enabled = true;
    // Quiet time is kept in minutes from midnight: 21 x 60 = 1260 stands for 21:00.
    chosen.quiet.fromMinute = 21 * 60;
    {
        // The options are saved and this store is gone before the host is made, since the host is
        // expected to have them as soon as it has started.
        CUserStore store;
        ASSERT_EQ(store.Create(), 0);
        ASSERT_EQ(SavePreferences(store, chosen), 0);
    }
    std::unique_ptr<CHeadlessHost> host = MakeHost(env.FilePath("Options.data"));
    ASSERT_FALSE(host->StartFailed());
    EXPECT_EQ(host->Engine().health.BatteryThreshold(), 35);
    EXPECT_TRUE(host->Engine().batteryEmail);
    EXPECT_EQ(host->Engine().health.Quiet(), chosen.quiet);
    host->Terminate();
    EXPECT_EQ(host->Run(), 0);
}

// Records the fleet's battery warnings.
class CBatteryWatcher final : public IFleetObserver {
public:
    void OnTagChanged(size_t) override {}
    void OnAlertRaised(size_t, AlertKind) override {}
    void OnLinkChanged(bool) override {}
    // Keeps the table index, not the slave id, one entry for each warning, so repeated warnings
    // would show.
    void OnBatteryLow(size_t index) override { warned.push_back(index); }
    std::vector<size_t> warned;
};

// The reading kept in the data file was warned about when it was taken; the first one taken in
// this run is news, low or not.
TEST_F(HeadlessHostTest, TheFirstReadingOfThisRunWarnsOfALowBattery) {
    const QString data = env.FilePath("Tags.data");
    {
        CTagTable table;
        CTagInfo tag;
        tag.ID = 3;
        tag.Name = "Keys";
        tag.Alive = true;
        tag.batADCout = 160;  // well above the threshold
        tag.lastComm = 0x01DA'0000'0000'0000ULL;
        table.Append(tag);
        // Writes the data file that the host will load, and the block closes this store before the
        // host opens the same path.
        CTagStore store(data.toStdString());
        store.SaveAllTags(table);
        ASSERT_EQ(store.Flush(), 0);
    }
    std::unique_ptr<CHeadlessHost> host = MakeHost(data);
    ASSERT_FALSE(host->StartFailed());
    ASSERT_EQ(host->Table().size(), 1u);
    CBatteryWatcher watcher;
    host->Engine().events.Add(&watcher);
    CTagInfo low;
    low.batADCout = 255;
    // A higher battery count means a lower percentage: 160 is well charged and 255 is low. This
    // confirms that 255 falls below the threshold in use, without which the warning expected later
    // would prove nothing.
    ASSERT_LT(BatteryPercent(low), host->Engine().health.BatteryThreshold());

    host->Engine().HandleInReport(
        BuildSingleAnswer(CMD_READ_STATUS, true, {3, kStatusDone, 255, 150}));
    // The tag has id 3 but is the only record, so its index is 0. One entry means one warning.
    EXPECT_EQ(watcher.warned, (std::vector<size_t>{0}));
    // The engine holds a plain pointer, and the watcher, declared after the host, is destroyed
    // first. It has to be removed before that.
    host->Engine().events.Remove(&watcher);
    host->Terminate();
    EXPECT_EQ(host->Run(), 0);
}

TEST_F(HeadlessHostTest, APlainPasswordOfAnOlderCopyIsProtectedAtStart) {
    const QString data = env.FilePath("Plain.data");
    {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written by hand rather than through a store, so that the password really is plain text
        // in the file.
        file.write("[Account]\r\nEmail=a@example.org\r\nPassword=plain secret\r\nDontConn=0\r\n");
    }
    {
        std::unique_ptr<CHeadlessHost> host = MakeHost(data);
        EXPECT_FALSE(Logged("No account stored"));
        // Read while the host is still alive, which shows that the protected form is written at
        // start and not at shutdown. Find gives a view into the temporary file object, so the text
        // is copied into a string within the same statement.
        const std::string stored(*LoadIni(data).Find("Account", "Password"));
        EXPECT_TRUE(IsProtectedSecret(stored)) << stored;
    }
    EXPECT_EQ(LoadIni(data).Find("Account", "Email"),
              std::optional<std::string_view>("a@example.org"));
}

TEST_F(HeadlessHostTest, AnUnreadableDataFileEndsTheRunAndIsLeftAsItIs) {
    const std::string data = env.FilePath("Loop.data").toStdString();
    // The two links point at each other, so opening the path fails for any user, even one whom
    // file permissions would not stop.
    std::filesystem::create_symlink(data + ".2", data);
    std::filesystem::create_symlink(data, data + ".2");
    std::unique_ptr<CHeadlessHost> host = MakeHost(QString::fromStdString(data));
    EXPECT_TRUE(host->StartFailed());
    EXPECT_TRUE(Logged("cannot be read")) << (lines.empty() ? "" : lines.front());
    // Run returns the end code without a Terminate, because a failed start leaves nothing to wait
    // for.
    EXPECT_EQ(host->Run(), kEndCodeDataFileUnreadable);
    // Destroying the host first brings any save at shutdown into the check. is_symlink looks at
    // the link itself, so a regular file written in its place would be noticed.
    host.reset();
    EXPECT_TRUE(std::filesystem::is_symlink(data));
}

}  // namespace
}  // namespace kestrova::test
