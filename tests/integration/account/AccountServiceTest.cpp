// The account dialog against the stand-in service: accounts it creates can log in, a wrong
// current password is refused with the service's text, a taken-over account is only tested by
// the login after it, and a service that is not there is reported.

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include "online/CloudBodies.h"
#include "online/CloudService.h"
#include "online/OnlineHost.h"
#include "online/ReplyScan.h"
#include "tests/gui/account/AccountTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "ui/account/AccountDlg.h"
#include "ui/account/AccountFlow.h"

namespace kestrova {
namespace {

using test::CAccountControls;
using test::CWindowWatcher;
using test::WaitUntil;

// The stand-in service in the test's own folder; stopped when the object goes.
class CLedgerProcess {
public:
    bool Start(const QString& folder) {
        const bool up = process_.Start(
            QString(KESTROVA_SKYLEDGER_DEV),
            {"--port", "0", "--db", folder + "/ledger.sqlite", "--no-relay", "--irc-port",
             QString::number(test::ClosedPort()), "--pbkdf2-iterations", "1000", "--seed-account",
             "me@example.com", "secret"},
            "listening on http://127.0.0.1:");
        port = test::ListeningPort(process_.output);
        return up && port != 0;
    }
    void Stop() { process_.Stop(); }
    const std::string& Output() const { return process_.output; }

    // Built from the port at the time of the call, so a test can point the dialog elsewhere by
    // assigning the port before it opens one.
    QUrl Url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)); }

    // 0 until Start has read the real one. CanLogIn uses it directly as well as through Url().
    int port = 0;

private:
    test::CChildProcess process_;
};

// Keeps what the cloud service tells its host, in order of arrival, so that a test can wait for a
// text to turn up. The answers come in after the call that asked for them has returned.
class CRecordingHost final : public IOnlineHost {
public:
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    bool StatusBarEnabled() override { return true; }
    void ShowWarningBox(const std::string& text, const std::string& caption) override {
        // The message is first and the caption second; the tests read the pair by position.
        boxes.push_back({text, caption});
    }
    void OfferUpdate(const VersionOffer&, bool) override {}
    std::vector<std::string> status;
    std::vector<std::pair<std::string, std::string>> boxes;
};

class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(ledger.Start(folder.path())) << ledger.Output();
    }

    // The dialog hands its results back through the fixture's email, password and dontConnect, so
    // tests read those afterwards. A second call replaces the first dialog, which leaves controls
    // taken from the old one unusable. It does not reset finished or result.
    CAccountControls Open(std::string mail, std::string pass) {
        email = std::move(mail);
        password = std::move(pass);
        dialog = std::make_unique<CAccountDlg>(email, password, known, dontConnect, network,
                                               ledger.Url(), nullptr);
        QObject::connect(dialog.get(), &QDialog::finished, [this](int r) {
            finished = true;
            result = r;
        });
        dialog->show();
        return CAccountControls(*dialog);
    }

    // E-mail and password arrive as key events, as from a user, while the confirmation is simply
    // set to the same text so that the two passwords agree.
    static void Type(CAccountControls& c, const QString& mail, const QString& pass) {
        c.email->lineEdit()->clear();
        QTest::keyClicks(c.email->lineEdit(), mail);
        c.password->clear();
        QTest::keyClicks(c.password, pass);
        c.confirm->setText(pass);
    }

    // True means only that the dialog ended or a box appeared, so the caller still has to check
    // which. Neither sign is cleared here: one left from an earlier step ends the wait at once.
    bool WaitForOutcome() {
        return WaitUntil([&] { return finished || !watcher.boxes.empty(); });
    }

    // Whether the service lets this account log in, the way the program logs in.
    bool CanLogIn(const std::string& mail, const std::string& pass) {
        // A separate client asks the service itself, so the answer does not depend on what the
        // dialog reported. No reply, a status other than 200 and a body that does not scan as a
        // login reply all give false.
        httplib::Client client("127.0.0.1", ledger.port);
        std::string body = SyncAllBody(mail, pass, {});
        auto reply = client.Post(kPathManagerLogin, body, kJsonContentType);
        return reply && reply->status == 200 && ScanLoginReply(ReplyText(reply->body));
    }

    // Declared before the ledger, so it is destroyed after it: the process has stopped by the time
    // the folder holding its database is removed.
    QTemporaryDir folder;
    CLedgerProcess ledger;
    QNetworkAccessManager network;
    CWindowWatcher watcher;
    std::string email;
    std::string password;
    std::set<std::string> known;
    bool dontConnect = false;
    // Declared after the network manager and the values it works on, so it is destroyed before
    // them.
    std::unique_ptr<CAccountDlg> dialog;
    bool finished = false;
    // -1 is neither the 1 of an accepted dialog nor the 0 of a cancelled one, so a result that was
    // never set shows up in the comparison.
    int result = -1;
};

TEST_F(AccountServiceTest, CreatedAccountLogsInAndCannotBeCreatedTwice) {
    // Without this check the login further down would prove nothing about the dialog having
    // created the account.
    ASSERT_FALSE(CanLogIn("new@example.com", "n3w-pass"));
    CAccountControls c = Open("", "");
    Type(c, "new@example.com", "n3w-pass");
    c.account->click();
    ASSERT_TRUE(WaitForOutcome()) << ledger.Output();
    // The streamed text is evaluated only when the assertion fails, which is just when there is a
    // box to read.
    ASSERT_TRUE(watcher.boxes.empty()) << watcher.boxes[0].text.toStdString();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(email, "new@example.com");
    EXPECT_EQ(password, "n3w-pass");
    EXPECT_TRUE(CanLogIn("new@example.com", "n3w-pass"));

    // Still true from the first dialog; left so, WaitForOutcome would return before the service
    // had answered the second request.
    finished = false;
    c = Open("", "");
    Type(c, "new@example.com", "other");
    c.account->click();
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    // The box shows the reply's body unchanged, then the HTTP status on a line of its own.
    EXPECT_EQ(watcher.boxes[0].text,
              "{\"Message\":\"An account with this e-mail already exists.\"}\n(Http Status 409)");
    EXPECT_EQ(watcher.boxes[0].caption, "Server returned error");
    EXPECT_FALSE(finished);
    // The refused attempt used the password "other"; the first one still has to work, so the
    // existing account was not overwritten.
    EXPECT_TRUE(CanLogIn("new@example.com", "n3w-pass"));
}

TEST_F(AccountServiceTest, UpdateWithAWrongCurrentPasswordIsRefused) {
    // The password given to Open stands for the current one and is what the service checks; the
    // one typed afterwards is the new one.
    CAccountControls c = Open("me@example.com", "not-the-password");
    Type(c, "me@example.com", "changed");
    c.account->click();
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text,
              "{\"Message\":\"Invalid e-mail address or password.\"}\n(Http Status 401)");
    EXPECT_EQ(watcher.boxes[0].caption, "Server returned error");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(dialog->isVisible());
    // A refused update leaves the caller's value alone: it is neither "changed" nor empty.
    EXPECT_EQ(password, "not-the-password");
    EXPECT_TRUE(CanLogIn("me@example.com", "secret"));
    EXPECT_FALSE(CanLogIn("me@example.com", "changed"));
}

TEST_F(AccountServiceTest, UpdateMovesTheAccountToTheNewEmailAndPassword) {
    CAccountControls c = Open("me@example.com", "secret");
    Type(c, "moved@example.com", "new-secret");
    c.account->click();
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_TRUE(watcher.boxes.empty()) << watcher.boxes[0].text.toStdString();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(email, "moved@example.com");
    EXPECT_EQ(password, "new-secret");
    EXPECT_TRUE(CanLogIn("moved@example.com", "new-secret"));
    // Together with the line before, this shows that the account was moved and not copied: the old
    // pair is dead.
    EXPECT_FALSE(CanLogIn("me@example.com", "secret"));
}

TEST_F(AccountServiceTest, TakenOverAccountIsTestedOnlyByTheLoginThatFollows) {
    QTemporaryDir data;
    CTagStore store(CTagStore::Location{data.filePath("Kestrova.data").toStdString(),
                                        data.filePath("working.data").toStdString()});
    CRecordingHost host;
    CCloudService cloud(&host);
    cloud.SetServiceUrl(ledger.Url());
    CTagTable table;
    CAccountState state;
    // AccountAtStartUp returns only when its dialog is done, so the input has to come from this
    // callback, set before the call.
    watcher.onDialog = [](CAccountDlg& shown) {
        CAccountControls c(shown);
        c.email->lineEdit()->setText("me@example.com");
        c.password->setText("mistyped");
        c.existing->click();
    };
    AccountChange change = AccountAtStartUp(CAccountData{}, state, {nullptr, store, known, cloud});
    // The mistyped password is accepted at this point: taking over an existing account fills the
    // state without asking the service.
    ASSERT_EQ(change, AccountChange::LogIn);
    EXPECT_EQ(state.email, "me@example.com");
    EXPECT_EQ(state.password, "mistyped");
    ApplyAccountChange(cloud, state, change, table);
    // The login runs on after ApplyAccountChange returns, so its refusal has to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return !host.boxes.empty(); })) << ledger.Output();
    EXPECT_EQ(host.boxes[0].first,
              "{\"Message\":\"Invalid e-mail address or password.\"}\n(Http Status 401)");
    // The dialog's own errors are captioned "Server returned error"; this caption shows that the
    // refusal came from the later login.
    EXPECT_EQ(host.boxes[0].second, "Skyledger returned error");
    // The account itself is as it was.
    EXPECT_TRUE(CanLogIn("me@example.com", "secret"));
    // No client may still be alive when the local host and cloud objects are destroyed at the end
    // of the test.
    ASSERT_TRUE(WaitUntil([] { return CCloudClient::LiveCount() == 0; }));
}

TEST_F(AccountServiceTest, UnreadablePasswordAtStartUpIsAskedForAndTheNewOneLogsIn) {
    QTemporaryDir data;
    const std::string dataPath = data.filePath("Kestrova.data").toStdString();
    {
        // Written under a key this computer does not have.
        QFile file(QString::fromStdString(dataPath));
        // The file object lives only in this block, so its contents are flushed and closed before
        // the store reads the path.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "[Account]\nEmail=me@example.com\nPassword=enc1:"
            "bm90IGEgdmFsdWUgdGhpcyBrZXkgY2FuIG9wZW4gYXQgYWxs\nDontConn=0\n");
    }
    CTagStore store(CTagStore::Location{dataPath, data.filePath("working.data").toStdString()});
    CAccountData loaded = store.LoadSettings(MasterId{}).account;
    // The load itself succeeds and only flags the password, which lets the start-up code ask for a
    // new one.
    ASSERT_TRUE(loaded.passwordUnreadable);

    CRecordingHost host;
    CCloudService cloud(&host);
    cloud.SetServiceUrl(ledger.Url());
    CTagTable table;
    CAccountState state;
    bool reasonShown = false;
    watcher.onDialog = [&](CAccountDlg& shown) {
        auto* reason = shown.findChild<QLabel*>(kReasonTextName);
        // Noted while the dialog is open, since its label cannot be looked at afterwards.
        // findChild gives null when there is no such label, hence the check before isVisible.
        reasonShown = reason && reason->isVisible() && shown.UpdateMode();
        CAccountControls c(shown);
        // Only the password is entered; the e-mail address is the one already loaded from the
        // file.
        QTest::keyClicks(c.password, "secret");
        c.confirm->setText("secret");
        c.account->click();
    };
    AccountChange change = AccountAtStartUp(loaded, state, {nullptr, store, known, cloud});
    ASSERT_EQ(change, AccountChange::LogIn) << ledger.Output();
    EXPECT_TRUE(reasonShown);
    EXPECT_EQ(state.password, "secret");
    ApplyAccountChange(cloud, state, change, table);
    // The login went through: the service hands out its chat server (unreachable here).
    ASSERT_TRUE(WaitUntil([&] {
        // Other status texts may come before or after this one, so the whole list is searched on
        // each try.
        return std::find(host.status.begin(), host.status.end(),
                         "Failed to connect with Skyledger") != host.status.end();
    })) << ledger.Output();
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].first;
    httplib::Client client("127.0.0.1", ledger.port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    // The service's own page confirms the login independently of what the host was told.
    EXPECT_NE(page->body.find("logged in as ks1"), std::string::npos) << page->body;
    // Read back from disk: the new password has replaced the unreadable one and can be opened on
    // this computer.
    EXPECT_EQ(store.LoadSettings(MasterId{}).account.Password, "secret");
    ASSERT_TRUE(WaitUntil([] { return CCloudClient::LiveCount() == 0; }));
}

TEST_F(AccountServiceTest, ServiceThatIsNotRunningIsReported) {
    ledger.Stop();
    // Its port, once free, could be taken by a parallel test: ask at one held closed instead.
    ledger.port = test::ClosedPort();
    CAccountControls c = Open("", "");
    Type(c, "new@example.com", "n3w-pass");
    c.account->click();
    ASSERT_TRUE(WaitForOutcome());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    // Error 1 is QNetworkReply::ConnectionRefusedError, as expected from a closed port.
    EXPECT_EQ(watcher.boxes[0].text, "Internet connection failed with error 1: Connection refused");
    EXPECT_EQ(watcher.boxes[0].caption, "Error connecting to server");
    EXPECT_FALSE(finished);
    // Nothing was taken: the user can still go without the service.
    c.dontConnect->setChecked(true);
    // click() runs its handlers before it returns, so the result can be checked without waiting.
    c.cancel->click();
    EXPECT_EQ(result, 0);
    // Cancelling still hands back the checkbox, whereas the typed address is dropped and email
    // stays empty.
    EXPECT_TRUE(dontConnect);
    EXPECT_TRUE(email.empty());
}

}  // namespace
}  // namespace kestrova
