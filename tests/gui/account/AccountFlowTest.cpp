// The start-up and menu steps around the account dialog: when the dialog is shown, what reaches
// the data file, and what the online service is told afterwards.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "online/CloudService.h"
#include "online/OnlineHost.h"
#include "platform/Secret.h"
#include "store/IniFile.h"
#include "tests/gui/account/AccountTestSupport.h"
#include "ui/account/AccountFlow.h"

namespace kestrova {
namespace {

using test::CAccountControls;
using test::CFakeAccountService;
using test::CWindowWatcher;
using test::WaitUntil;

// The host that CCloudService reports to. Texts land in vectors instead of windows, so a warning
// cannot open a real message box, which CWindowWatcher would record and close as if the dialog had
// shown it.
class CQuietHost final : public IOnlineHost {
public:
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    bool StatusBarEnabled() override { return true; }
    void ShowWarningBox(const std::string& text, const std::string&) override {
        boxes.push_back(text);
    }
    void OfferUpdate(const VersionOffer&, bool) override {}
    std::vector<std::string> status;
    std::vector<std::string> boxes;
};

class AccountFlowTest : public ::testing::Test {
protected:
    // The order counts: the store needs dataPath, and dataPath needs a valid folder. The service
    // URL is set before a test body runs, so requests go to the loopback service. Tests that
    // expect RawDataFile() to be empty rely on no data file being left behind by these steps.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        dataPath = folder.filePath("Kestrova.data").toStdString();
        store = std::make_unique<CTagStore>(
            CTagStore::Location{dataPath, folder.filePath("working.data").toStdString()});
        cloud.SetServiceUrl(service.Url());
    }

    // Build one for each call: LoadFrom() replaces the object behind *store, so a context kept
    // from before could refer to a destroyed one.
    CAccountContext Context() { return {nullptr, *store, known, cloud}; }

    // The three Account keys of the data file now, the password unprotected.
    CAccountData Stored() {
        // Parses the file on disk rather than asking the store, so the checks see what was saved
        // and not what is only held in memory.
        CIniFile ini;
        ini.Parse(RawDataFile());
        CAccountData account;
        account.Email = ini.GetString("Account", "Email", "");
        std::optional<std::string> plain =
            UnprotectSecret(ini.GetString("Account", "Password", ""));
        // A value that cannot be unprotected turns into a text no test expects, so the comparison
        // fails instead of passing as an empty password.
        account.Password = plain.value_or("(unreadable)");
        // The default of -1 tells a missing key from a stored 0. Both give DontConn false, but the
        // missing key then fails the check below.
        account.DontConn = ini.GetInt("Account", "DontConn", -1) == 1;
        EXPECT_NE(ini.GetInt("Account", "DontConn", -1), -1);
        return account;
    }
    // A data file holding these lines, read the way start-up reads it.
    CAccountData LoadFrom(const std::string& fileText) {
        // The old store goes first, so whatever its destructor does to the file happens before the
        // new text is written and not after it.
        store.reset();
        QFile file(QString::fromStdString(dataPath));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(fileText.data(), qint64(fileText.size()));
        // Closing flushes QFile's buffer; the store created next could otherwise read an
        // incomplete file.
        file.close();
        store = std::make_unique<CTagStore>(
            CTagStore::Location{dataPath, folder.filePath("working.data").toStdString()});
        return store->LoadSettings(MasterId{}).account;
    }
    // A file that cannot be opened, such as one not yet written, reads as an empty string. The
    // checks that nothing was saved depend on this.
    std::string RawDataFile() {
        QFile file(QString::fromStdString(dataPath));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().toStdString();
    }

    // The dialog, when it opens, is given to `drive`.
    void WhenDialogOpens(std::function<void(CAccountDlg&, CAccountControls&)> drive) {
        // The handler keeps its own copy of drive because the watcher calls it later, from the
        // event loop that runs while the dialog is open. Setting it again replaces the earlier
        // handler.
        watcher.onDialog = [drive](CAccountDlg& dialog) {
            CAccountControls controls(dialog);
            drive(dialog, controls);
        };
    }

    // Answers with an account that exists already, so the confirm field is left alone. The click
    // comes last because the dialog acts on what the fields hold by then.
    static void TakeOver(CAccountControls& c, const QString& mail, const QString& pass,
                         bool ticked) {
        c.email->lineEdit()->setText(mail);
        c.password->setText(pass);
        c.dontConnect->setChecked(ticked);
        c.existing->click();
    }

    // Members are destroyed in reverse order: the folder outlives the store that writes into it,
    // and the service and host outlive the cloud object that uses them.
    QTemporaryDir folder;
    std::string dataPath;
    std::unique_ptr<CTagStore> store;
    // Addresses the dialog can offer in its email box; the create test puts one here and finds it
    // preselected.
    std::set<std::string> known;
    CFakeAccountService service;
    CQuietHost host;
    CCloudService cloud{&host};
    CWindowWatcher watcher;
    CAccountState state;
};

TEST_F(AccountFlowTest, StartUpWithTheServiceSwitchedOffReadsNothingAndAsksNothing) {
    // A complete account is given on purpose: with the switch set, state must stay empty even so,
    // and the account must not be taken over for later use.
    CAccountData loaded{"me@example.com", "secret", true, false};
    EXPECT_EQ(AccountAtStartUp(loaded, state, Context()), AccountChange::None);
    EXPECT_TRUE(state.dontConnect);
    EXPECT_TRUE(state.email.empty());
    EXPECT_TRUE(state.password.empty());
    EXPECT_EQ(watcher.dialogsSeen, 0);
    EXPECT_TRUE(RawDataFile().empty());
}

TEST_F(AccountFlowTest, StartUpWithAStoredAccountLogsInWithoutAsking) {
    CAccountData loaded{"me@example.com", "secret", false, false};
    EXPECT_EQ(AccountAtStartUp(loaded, state, Context()), AccountChange::LogIn);
    EXPECT_EQ(state.email, "me@example.com");
    EXPECT_EQ(state.password, "secret");
    EXPECT_FALSE(state.dontConnect);
    EXPECT_EQ(watcher.dialogsSeen, 0);
    // An account that is already complete is not written back. It was never in the file here, so
    // any save would make the file appear.
    EXPECT_TRUE(RawDataFile().empty());
}

TEST_F(AccountFlowTest, StartUpProtectsAPasswordStoredInPlainText) {
    // The password lacks kProtectedPrefix, so it loads as plain text, and start-up has to replace
    // it in the file with the protected form.
    CAccountData loaded =
        LoadFrom("[Account]\nEmail=me@example.com\nPassword=plain-secret\nDontConn=0\n");
    EXPECT_EQ(AccountAtStartUp(loaded, state, Context()), AccountChange::LogIn);
    EXPECT_EQ(state.password, "plain-secret");
    EXPECT_EQ(watcher.dialogsSeen, 0);
    // Both checks are needed: the clear text must be gone, and unprotecting what replaced it must
    // give the same password. The first alone would also pass if the password had simply been
    // dropped.
    EXPECT_EQ(RawDataFile().find("plain-secret"), std::string::npos) << RawDataFile();
    EXPECT_EQ(Stored().Password, "plain-secret");
    EXPECT_EQ(Stored().Email, "me@example.com");
}

TEST_F(AccountFlowTest, StartUpWithAnUnreadablePasswordAsksForItInUpdateMode) {
    // The prefix marks the value as protected, but the rest cannot be unprotected. Loading must
    // then set passwordUnreadable and not take the value for a plain password.
    const std::string file =
        "[Account]\nEmail=me@example.com\nPassword=" + std::string(kProtectedPrefix) +
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nDontConn=0\n";
    CAccountData loaded = LoadFrom(file);
    ASSERT_TRUE(loaded.passwordUnreadable);
    WhenDialogOpens([&](CAccountDlg& dialog, CAccountControls& c) {
        EXPECT_TRUE(dialog.UpdateMode());
        auto* reason = dialog.findChild<QLabel*>(kReasonTextName);
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text(), kTextPasswordUnreadable);
        EXPECT_EQ(c.email->currentText(), "me@example.com");
        EXPECT_TRUE(c.password->text().isEmpty());
        EXPECT_FALSE(c.account->isEnabled());  // nothing to log in with yet
        c.password->setText("typed-again");
        c.confirm->setText("typed-again");
        c.account->click();
    });
    // A null d counts as success, so the dialog closes with OK and the flow returns LogIn.
    service.SetAnswer({200, "{\"d\":null}"});
    EXPECT_EQ(AccountAtStartUp(loaded, state, Context()), AccountChange::LogIn);
    EXPECT_EQ(state.email, "me@example.com");
    EXPECT_EQ(state.password, "typed-again");
    // The password typed now is the one the service is asked to confirm.
    ASSERT_EQ(service.SeenRequests().size(), 1u);
    EXPECT_EQ(service.SeenRequests()[0].path, "/quillonManager.asmx/UpdateAccount");
    // The old password is lost, so the typed one fills both password and newPassword. In the menu
    // update below, password carries the old one from state instead.
    EXPECT_EQ(service.SeenRequests()[0].body,
              "{email:'me@example.com',password:'typed-again',newEmail:'me@example.com',"
              "newPassword:'typed-again'}");
    EXPECT_EQ(Stored().Password, "typed-again");

    // Cancelled, the stored value stays for a later start that can read it again.
    LoadFrom(file);
    // The file is back to the unreadable value, and loaded came from that same text, so it can be
    // used again. Only state has to be cleared, since the first half filled it.
    state = {};
    WhenDialogOpens([](CAccountDlg&, CAccountControls& c) { c.cancel->click(); });
    EXPECT_EQ(AccountAtStartUp(loaded, state, Context()), AccountChange::None);
    EXPECT_TRUE(state.dontConnect);
    EXPECT_NE(RawDataFile().find("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
              std::string::npos);
    EXPECT_EQ(watcher.dialogsSeen, 2);
}

TEST_F(AccountFlowTest, StartUpWithoutAnAccountAsksAndStoresTheAnswer) {
    // Both rows give the dialog the same account. Unticked, it is stored and LogIn comes back;
    // ticked, it is still stored, but None comes back and the run stays offline.
    struct Case {
        bool ticked;
        AccountChange change;
    } cases[] = {{false, AccountChange::LogIn}, {true, AccountChange::None}};
    for (const Case& test : cases) {
        state = {};
        WhenDialogOpens([&](CAccountDlg& dialog, CAccountControls& c) {
            EXPECT_FALSE(dialog.UpdateMode());
            EXPECT_TRUE(dialog.isModal());
            TakeOver(c, "me@example.com", "s3cret", test.ticked);
        });
        // A password without an email is no account, so the dialog opens, and in create mode
        // rather than update mode.
        CAccountData loaded{"", "orphan", false, false};
        EXPECT_EQ(AccountAtStartUp(loaded, state, Context()), test.change);
        EXPECT_EQ(state.email, "me@example.com");
        EXPECT_EQ(state.password, "s3cret");
        EXPECT_EQ(state.dontConnect, test.ticked);
        CAccountData stored = Stored();
        EXPECT_EQ(stored.Email, "me@example.com");
        EXPECT_EQ(stored.Password, "s3cret");
        EXPECT_EQ(stored.DontConn, test.ticked);
        // Never in clear in the file.
        EXPECT_EQ(RawDataFile().find("s3cret"), std::string::npos);
        // Backs up the check above, which a file with no password in it would pass too.
        EXPECT_NE(RawDataFile().find(std::string(kProtectedPrefix)), std::string::npos);
    }
    EXPECT_EQ(watcher.dialogsSeen, 2);
}

TEST_F(AccountFlowTest, StartUpCancelledStoresTheSwitchAndStaysOfflineThisRun) {
    // True comes first, so the second pass has to overwrite a stored 1 with 0 and cannot pass on a
    // value left from before.
    for (bool ticked : {true, false}) {
        state = {};
        WhenDialogOpens([&](CAccountDlg&, CAccountControls& c) {
            c.dontConnect->setChecked(ticked);
            c.cancel->click();
        });
        EXPECT_EQ(AccountAtStartUp(CAccountData{}, state, Context()), AccountChange::None);
        EXPECT_TRUE(state.dontConnect) << ticked;  // this run, whatever the box said
        EXPECT_TRUE(state.email.empty());
        CAccountData stored = Stored();
        // Cancelling stores the box as it stands, while state is offline either way. With the box
        // unticked, the file holds 0 and no email, so the next start asks again.
        EXPECT_EQ(stored.DontConn, ticked);
        EXPECT_TRUE(stored.Email.empty());
    }
    EXPECT_EQ(service.SeenRequests().size(), 0u);
}

TEST_F(AccountFlowTest, CreateFromTheMenuAlwaysStartsEmptyAndReplacesTheAccountOnOk) {
    // An account is in use, yet none of it may show in the dialog: the email offered comes from
    // known, and the password field is empty.
    state = {"old@example.com", "old-secret", false};
    known = {"alerts@example.com"};
    WhenDialogOpens([&](CAccountDlg& dialog, CAccountControls& c) {
        EXPECT_FALSE(dialog.UpdateMode());
        EXPECT_EQ(c.email->currentText(), "alerts@example.com");
        EXPECT_TRUE(c.password->text().isEmpty());
        c.email->lineEdit()->clear();
        // Key events, unlike setText(), emit textEdited and go through validators, as a user's
        // typing does. The box was cleared first, so the offered address does not mix with the
        // typed one.
        QTest::keyClicks(c.email->lineEdit(), "new@example.com");
        QTest::keyClicks(c.password, "new-secret");
        QTest::keyClicks(c.confirm, "new-secret");
        c.account->click();
    });
    EXPECT_EQ(CreateAccountFromMenu(state, Context()), AccountChange::LogIn);
    EXPECT_EQ(state.email, "new@example.com");
    EXPECT_EQ(state.password, "new-secret");
    std::vector<CFakeAccountService::Seen> seen = service.SeenRequests();
    // Only the creation is sent here. LogIn is just the result handed back; ApplyAccountChange()
    // is what sends the login.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/quillonManager.asmx/CreateAccount");
    EXPECT_EQ(seen[0].body, "{email:'new@example.com',password:'new-secret'}");
    CAccountData stored = Stored();
    EXPECT_EQ(stored.Email, "new@example.com");
    EXPECT_EQ(stored.Password, "new-secret");
    EXPECT_FALSE(stored.DontConn);
}

TEST_F(AccountFlowTest, UpdateFromTheMenuWorksOnTheCurrentAccount) {
    state = {"me@example.com", "old-secret", false};
    WhenDialogOpens([&](CAccountDlg& dialog, CAccountControls& c) {
        EXPECT_TRUE(dialog.UpdateMode());
        EXPECT_EQ(c.account->text(), "Update Account");
        c.password->setText("new-secret");
        c.confirm->setText("new-secret");
        // Ticked together with a new password: the update request must still go out, because the
        // switch takes effect only after OK.
        c.dontConnect->setChecked(true);
        c.account->click();
    });
    // Switched off on OK: the service is told goodbye.
    EXPECT_EQ(UpdateAccountFromMenu(state, Context()), AccountChange::LogOut);
    EXPECT_EQ(state.email, "me@example.com");
    EXPECT_EQ(state.password, "new-secret");
    EXPECT_TRUE(state.dontConnect);
    std::vector<CFakeAccountService::Seen> seen = service.SeenRequests();
    // The update alone; LogOut is returned for ApplyAccountChange() to act on.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body,
              "{email:'me@example.com',password:'old-secret',newEmail:'me@example.com',"
              "newPassword:'new-secret'}");
    CAccountData stored = Stored();
    EXPECT_EQ(stored.Password, "new-secret");
    EXPECT_TRUE(stored.DontConn);
}

TEST_F(AccountFlowTest, MenuCancelWritesNothingButKeepsTheCheckBox) {
    for (bool create : {true, false}) {
        // Both the address and the box are changed before cancelling, and only the box may come
        // through to state.
        state = {"me@example.com", "secret", false};
        WhenDialogOpens([&](CAccountDlg&, CAccountControls& c) {
            c.email->lineEdit()->setText("other@example.com");
            c.dontConnect->setChecked(true);
            c.cancel->click();
        });
        AccountChange change = create ? CreateAccountFromMenu(state, Context())
                                      : UpdateAccountFromMenu(state, Context());
        // None, although dontConnect goes from false to true: a cancelled dialog asks for no
        // logout.
        EXPECT_EQ(change, AccountChange::None);
        EXPECT_EQ(state.email, "me@example.com");
        EXPECT_EQ(state.password, "secret");
        EXPECT_TRUE(state.dontConnect) << create;
    }
    EXPECT_EQ(watcher.dialogsSeen, 2);
    // Differs from start-up, where cancelling saves the switch. From the menu it changes in state
    // only.
    EXPECT_TRUE(RawDataFile().empty());
    EXPECT_TRUE(service.SeenRequests().empty());
}

TEST_F(AccountFlowTest, ApplyTellsTheServiceWhatTheChangeAsks) {
    CTagTable table;
    struct Case {
        AccountChange change;
        bool dontConnect;
        const char* path;  // nullptr: nothing sent
    } cases[] = {
        {AccountChange::LogIn, false, "/quillonManager.asmx/ManagerLogin"},
        {AccountChange::LogOut, true, "/quillonManager.asmx/ManagerLogout"},
        {AccountChange::None, true, nullptr},
        // A login is never sent while switched off.
        {AccountChange::LogIn, true, nullptr},
    };
    service.SetAnswer({200, "{\"d\":null}"});
    // The fake service never clears its list, so each row is measured against this mark. With one
    // request each for login and logout it goes 0, 1, 2, and the last two rows must leave it at 2.
    size_t before = 0;
    for (const Case& test : cases) {
        state = {"me@example.com", "secret", test.dontConnect};
        ApplyAccountChange(cloud, state, test.change, table);
        // The cloud object gets the account and the switch in every row, even where nothing is
        // sent.
        EXPECT_EQ(cloud.Email(), "me@example.com");
        EXPECT_EQ(cloud.DontConnect(), test.dontConnect);
        if (test.path) {
            ASSERT_TRUE(WaitUntil([&] { return service.SeenRequests().size() > before; }));
            EXPECT_EQ(service.SeenRequests().back().path, test.path);
            // Searching backwards from position 0 can match only at 0, so this tests how the body
            // starts and leaves open what follows the two fields.
            EXPECT_EQ(service.SeenRequests().back().body.rfind(
                          "{email:'me@example.com',password:'secret'", 0),
                      0u);
            // Waits until this row's client is gone, so nothing of it can still reach the service
            // and be counted in the next row.
            ASSERT_TRUE(WaitUntil([] { return CCloudClient::LiveCount() == 0; }));
            before = service.SeenRequests().size();
        } else {
            // There is no arrival to wait for, so pending events are run once to give a queued
            // request the chance to go out before the count is compared.
            QApplication::processEvents();
            EXPECT_EQ(service.SeenRequests().size(), before);
        }
    }
}

}  // namespace
}  // namespace kestrova
