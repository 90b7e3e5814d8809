// The account dialog offscreen: its texts and modes, when its buttons may be used, and what it
// asks the service and shows for each answer, against a scripted service on loopback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QNetworkAccessManager>
#include <QTest>
#include <memory>

#include "online/CloudBodies.h"
#include "tests/gui/account/AccountTestSupport.h"
#include "tests/support/LargerFont.h"
#include "tests/support/WidgetFit.h"
#include "ui/account/AccountDlg.h"

namespace kestrova {
namespace {

using test::CAccountControls;
using test::CFakeAccountService;
using test::CWindowWatcher;
using test::WaitUntil;

// Holds what the dialog works on. The dialog reads email, password, known and dontConnect when it
// opens and writes the account and the check box back when it ends, so a test sets these before
// Open() and reads them afterwards.
class AccountDlgTest : public ::testing::Test {
protected:
    // Opens the dialog on the fixture's strings, not modal, so the test drives it directly.
    CAccountControls Open(const QUrl& serviceUrl = {}) {
        // When a test opens a second dialog, this assignment destroys the first one after the new
        // one has been built. Controls returned for the first must not be used after that.
        dialog = std::make_unique<CAccountDlg>(email, password, known, dontConnect, network,
                                               serviceUrl.isEmpty() ? service.Url() : serviceUrl,
                                               nullptr);
        // Only set here, never cleared: a test that opens several dialogs has to reset finished
        // itself.
        QObject::connect(dialog.get(), &QDialog::finished, [this](int result) {
            finished = true;
            this->result = result;
        });
        dialog->show();
        return CAccountControls(*dialog);
    }

    // Types into the e-mail field and both password fields as a user would.
    static void Type(CAccountControls& c, const QString& mail, const QString& pass,
                     const QString& confirmation) {
        // The dialog may open with fields already filled, so they are emptied first. An empty
        // argument then sends no keys and leaves its field blank.
        c.email->lineEdit()->clear();
        QTest::keyClicks(c.email->lineEdit(), mail);
        c.password->clear();
        QTest::keyClicks(c.password, pass);
        c.confirm->clear();
        QTest::keyClicks(c.confirm, confirmation);
    }

    // Returns as soon as the dialog has ended or a message box was recorded. Both are remembered,
    // so a test that loops must clear them first or this returns at once with the old outcome.
    bool WaitForOutcome() {
        return WaitUntil([&] { return finished || !watcher.boxes.empty(); });
    }

    CFakeAccountService service;
    QNetworkAccessManager network;
    CWindowWatcher watcher;
    std::string email;
    std::string password;
    std::set<std::string> known;
    bool dontConnect = false;
    // Declared after the service, the network manager and the strings, so it is destroyed before
    // them.
    std::unique_ptr<CAccountDlg> dialog;
    bool finished = false;
    // Neither 0 nor 1, the two results the dialog ends with.
    int result = -1;
};

TEST_F(AccountDlgTest, OpensInCreateModeWithEveryText) {
    CAccountControls c = Open();
    EXPECT_FALSE(dialog->UpdateMode());
    EXPECT_EQ(dialog->windowTitle(), "Create a Skyledger Account");
    EXPECT_EQ(c.account->text(), "Create Account");
    EXPECT_TRUE(c.account->isDefault());
    EXPECT_EQ(c.cancel->text(), "Cancel");
    EXPECT_EQ(c.existing->text(), "Login Using Existing Account");
    EXPECT_EQ(c.dontConnect->text(), "&Don't connect to Skyledger.");
    EXPECT_FALSE(c.dontConnect->isChecked());
    EXPECT_TRUE(c.invitation->text().contains("web site"));
    EXPECT_TRUE(c.email->isEditable());
    EXPECT_EQ(c.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c.confirm->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(c.privacy->text().contains(">Privacy Policy<"));
    // The labels and their mnemonics.
    QStringList labels;
    // Only labels with a buddy name a field; the others are skipped. The list is compared in the
    // order of the dialog's children, so that order counts too.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy()) labels << label->text();
    }
    EXPECT_EQ(labels, (QStringList{"Email: ", "&Password: ", "&Confirm Password:"}));
    // Nothing typed yet: neither action can be taken.
    EXPECT_FALSE(c.account->isEnabled());
    EXPECT_FALSE(c.existing->isEnabled());
    // Opening the dialog alone must not contact the service.
    EXPECT_TRUE(service.SeenRequests().empty());
}

TEST_F(AccountDlgTest, OpensInUpdateModeWithTheStoredAccount) {
    email = "me@example.com";
    password = "old-secret";
    dontConnect = true;
    known = {"alerts@example.com", "b@example.com"};
    CAccountControls c = Open();
    EXPECT_TRUE(dialog->UpdateMode());
    // The caption is the same as in create mode; the button and the invitation are what change.
    EXPECT_EQ(dialog->windowTitle(), "Create a Skyledger Account");
    EXPECT_EQ(c.account->text(), "Update Account");
    EXPECT_EQ(c.invitation->text(), "Update your Skyledger account email or password here.");
    EXPECT_EQ(c.email->currentText(), "me@example.com");
    // Just the two known addresses: the stored one fills the field but is not added to the list.
    EXPECT_EQ(c.email->count(), 2);
    EXPECT_EQ(c.password->text(), "old-secret");
    EXPECT_EQ(c.confirm->text(), "old-secret");
    EXPECT_TRUE(c.dontConnect->isChecked());
    // The stored account already passes the check, so both actions can be used before anything is
    // typed.
    EXPECT_TRUE(c.account->isEnabled());
    EXPECT_TRUE(c.existing->isEnabled());
}

TEST_F(AccountDlgTest, AtTheSmallestSizeEveryTextIsWhole) {
    for (int points : {9, 11, 14}) {
        // With and without a stored address, because the dialog's texts differ between its modes.
        for (const char* stored : {"", "me@example.com"}) {
            SCOPED_TRACE(testing::Message() << points << " pt, e-mail \"" << stored << '"');
            test::CLargerFont font(points);
            email = stored;
            Open();
            EXPECT_EQ(test::CutTextsAtSmallestSize(*dialog), test::CutList{});
            // Destroyed here, while the font set for this round is still in place; otherwise the
            // dialog would live on into the next round.
            dialog.reset();
        }
    }
}

TEST_F(AccountDlgTest, EmailFieldStartsFromTheStringOrTheFirstKnownAddress) {
    struct Case {
        std::string email;
        std::set<std::string> known;
        QString field;
        QStringList list;
    } cases[] = {
        {"", {}, "", {}},
        {"",
         {"z@example.com", "a@example.com"},
         "a@example.com",
         {"a@example.com", "z@example.com"}},
        {"me@example.com", {"a@example.com"}, "me@example.com", {"a@example.com"}},
    };
    for (const Case& test : cases) {
        email = test.email;
        known = test.known;
        CAccountControls c = Open();
        QStringList list;
        for (int i = 0; i < c.email->count(); ++i) list << c.email->itemText(i);
        EXPECT_EQ(c.email->currentText(), test.field) << test.email;
        EXPECT_EQ(list, test.list) << test.email;
    }
}

TEST_F(AccountDlgTest, ActionsNeedAnAtSignAndAPasswordOfThreeCharacters) {
    // The check is no more than an at sign somewhere and three characters of password: "@" alone
    // passes as an address, "abc" passes and "ab" does not.
    struct Case {
        QString mail;
        QString pass;
        bool usable;
    } cases[] = {
        {"me@example.com", "abc", true}, {"@", "abc", true},    {"me.example.com", "abcdef", false},
        {"me@example.com", "ab", false}, {"", "abcdef", false}, {"me@example.com", "", false},
    };
    CAccountControls c = Open();
    // One dialog serves all the rows, so the third also shows the buttons being disabled again
    // after they were usable.
    for (const Case& test : cases) {
        // The confirmation stays empty even in the rows that can be used: it plays no part in
        // enabling the buttons.
        Type(c, test.mail, test.pass, "");
        EXPECT_EQ(c.account->isEnabled(), test.usable)
            << test.mail.toStdString() << " / " << test.pass.toStdString();
        EXPECT_EQ(c.existing->isEnabled(), test.usable) << test.mail.toStdString();
    }
}

TEST_F(AccountDlgTest, ChoosingFromTheListAndEditingTheConfirmationDoNotRecheck) {
    known = {"a@example.com", "no-at-sign"};
    CAccountControls c = Open();
    // The first known address is already in the field, so the password alone completes the input.
    QTest::keyClicks(c.password, "secret");
    ASSERT_TRUE(c.account->isEnabled());
    c.email->setCurrentIndex(1);  // what a pick from the drop-down list does
    EXPECT_EQ(c.email->currentText(), "no-at-sign");
    // The address now has no at sign, yet the button keeps the state of the last check, because a
    // pick does not run a new one.
    EXPECT_TRUE(c.account->isEnabled());
    // Typing in the field checks again.
    QTest::keyClick(c.email->lineEdit(), Qt::Key_End);
    // Makes it "no-at-signx". The key press runs the check, which now sees that the at sign is
    // missing.
    QTest::keyClicks(c.email->lineEdit(), "x");
    EXPECT_FALSE(c.account->isEnabled());
    // The confirmation never does; the password always does.
    QTest::keyClicks(c.email->lineEdit(), "@");
    // The address has become "no-at-signx@" and passes, so from here the password decides. Setting
    // it from code runs the check as well, unlike the pick from the list above.
    c.password->setText("ab");
    EXPECT_FALSE(c.account->isEnabled());
    QTest::keyClicks(c.confirm, "whatever");
    EXPECT_FALSE(c.account->isEnabled());
    c.password->setText("abc");
    EXPECT_TRUE(c.account->isEnabled());
}

TEST_F(AccountDlgTest, DifferentConfirmationWarnsAndSendsNothing) {
    CAccountControls c = Open();
    // The two differ only in the case of one letter, so the comparison has to be exact.
    Type(c, "me@example.com", "secret", "Secret");
    c.account->click();
    // The box is already recorded when click() returns, so there is nothing to wait for.
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, "Password does not match");
    EXPECT_EQ(watcher.boxes[0].caption, "Skyledger Registration");
    EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(dialog->isVisible());
    // Lets queued events run first, so that a request sent by mistake has a chance to show.
    QApplication::processEvents();
    EXPECT_TRUE(service.SeenRequests().empty());
    // The typed address is handed over only when the dialog is accepted.
    EXPECT_TRUE(email.empty());
}

TEST_F(AccountDlgTest, ExistingAccountIsTakenWithoutAskingTheService) {
    email = "old@example.com";
    password = "old";
    CAccountControls c = Open();
    // The confirmation is not compared either: the login that follows tests the account.
    Type(c, "other@example.com", "their-secret", "");
    c.dontConnect->setChecked(true);
    c.existing->click();
    // Accepted within the click itself: without a request there is no answer to wait for.
    ASSERT_TRUE(finished);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(email, "other@example.com");
    EXPECT_EQ(password, "their-secret");
    EXPECT_TRUE(dontConnect);
    QApplication::processEvents();
    EXPECT_TRUE(service.SeenRequests().empty());
    EXPECT_TRUE(watcher.boxes.empty());
}

TEST_F(AccountDlgTest, ClosingWithoutAcceptingKeepsTheAccountButTakesTheCheckBox) {
    enum class Way { CancelButton, Escape, CloseButton };
    struct Case {
        // before is the value the dialog opens with and ticked is what the user leaves in the box.
        // Where they differ, the row shows that the check box is taken over even though the
        // account is not.
        Way way;
        bool before;
        bool ticked;
    } cases[] = {
        {Way::CancelButton, false, true},
        {Way::CancelButton, true, false},
        {Way::Escape, false, true},
        {Way::CloseButton, true, true},
    };
    for (const Case& test : cases) {
        email = "me@example.com";
        password = "secret";
        dontConnect = test.before;
        // Left over from the row before, it would let the check below pass without the dialog
        // having closed.
        finished = false;
        CAccountControls c = Open();
        Type(c, "new@example.com", "changed", "changed");
        c.dontConnect->setChecked(test.ticked);
        // The three ways to leave have to agree: result 0, the old account and the new check box.
        switch (test.way) {
            case Way::CancelButton:
                c.cancel->click();
                break;
            case Way::Escape:
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
                break;
            case Way::CloseButton:
                dialog->close();
                break;
        }
        ASSERT_TRUE(finished) << int(test.way);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(email, "me@example.com");
        EXPECT_EQ(password, "secret");
        EXPECT_EQ(dontConnect, test.ticked) << int(test.way);
    }
    EXPECT_TRUE(service.SeenRequests().empty());
}

TEST_F(AccountDlgTest, CreatePostsTheNewAccountAndAccepts200And304) {
    // 304 counts as success like 200, even with an empty body.
    for (int status : {200, 304}) {
        finished = false;
        // The round before stored the accepted account here. Without clearing it, the second
        // dialog would open in update mode and post to the other address.
        email.clear();
        password.clear();
        service.SetAnswer({status, status == 200 ? "{\"d\":null}" : ""});
        CAccountControls c = Open();
        Type(c, "new@example.com", "pa'ss", "pa'ss");
        c.account->click();
        ASSERT_TRUE(WaitForOutcome()) << status;
        // The message is evaluated only when the check fails, and that is exactly when boxes[0]
        // exists.
        EXPECT_TRUE(watcher.boxes.empty()) << watcher.boxes[0].text.toStdString();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(email, "new@example.com");
        EXPECT_EQ(password, "pa'ss");
    }
    std::vector<CFakeAccountService::Seen> seen = service.SeenRequests();
    // One request for each round, and none besides.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/quillonManager.asmx/CreateAccount");
    EXPECT_EQ(seen[0].contentType, "application/json; charset=utf-8");
    EXPECT_EQ(seen[0].body, AccountBody("new@example.com", "pa'ss"));
    // Spelled out so that a change in AccountBody cannot pass unnoticed: names without quotes,
    // values in single quotes, and the apostrophe in pa'ss escaped with a backslash.
    EXPECT_EQ(seen[0].body, "{email:'new@example.com',password:'pa\\'ss'}");
}

TEST_F(AccountDlgTest, UpdateNamesTheAccountAsItWasWhenTheDialogOpened) {
    email = "me@example.com";
    password = "old-secret";
    CAccountControls c = Open();
    Type(c, "new@example.com", "new-secret", "new-secret");
    c.account->click();
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(email, "new@example.com");
    EXPECT_EQ(password, "new-secret");
    std::vector<CFakeAccountService::Seen> seen = service.SeenRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/quillonManager.asmx/UpdateAccount");
    // email and password are the values from before the typing and name the account to change;
    // what was typed goes into newEmail and newPassword.
    EXPECT_EQ(seen[0].body,
              "{email:'me@example.com',password:'old-secret',newEmail:'new@example.com',"
              "newPassword:'new-secret'}");
}

TEST_F(AccountDlgTest, RefusalShowsTheServiceTextAndStatusAndStaysOpen) {
    // The expected text is the body, a line break and the status, so an empty body leaves a text
    // that starts with the break. The length 10 given for the body with the NUL keeps all of it: 3
    // characters, the NUL and 6 more. Without it the string would end at "bad" and the row would
    // test nothing.
    struct Case {
        int status;
        std::string body;
        QString text;
    } cases[] = {
        {409, "{\"Message\":\"taken\"}", "{\"Message\":\"taken\"}\n(Http Status 409)"},
        // An error page is shown as the text it is, never rendered.
        {500, "<html><img src=x>oops</html>", "<html><img src=x>oops</html>\n(Http Status 500)"},
        {401, "", "\n(Http Status 401)"},
        // A NUL ends the text.
        {400, std::string("bad\0hidden", 10), "bad\n(Http Status 400)"},
        // Only the first 1023 bytes are read.
        {503, std::string(5000, 'x'), QString(1023, 'x') + "\n(Http Status 503)"},
    };
    // One dialog for all the rows: each refusal has to leave it open, with its fields filled, for
    // the next click.
    CAccountControls c = Open();
    Type(c, "new@example.com", "secret", "secret");
    for (const Case& test : cases) {
        // WaitForOutcome returns at once while an old box is still recorded.
        watcher.boxes.clear();
        service.SetAnswer({test.status, test.body});
        c.account->click();
        ASSERT_TRUE(WaitForOutcome()) << test.status;
        ASSERT_EQ(watcher.boxes.size(), 1u) << test.status;
        EXPECT_EQ(watcher.boxes[0].text, test.text) << test.status;
        EXPECT_EQ(watcher.boxes[0].caption, "Server returned error");
        EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(watcher.boxes[0].format, Qt::PlainText);
        EXPECT_FALSE(finished);
        EXPECT_TRUE(email.empty());
        // Usable again for another try.
        EXPECT_TRUE(c.account->isEnabled());
        EXPECT_TRUE(c.email->isEnabled());
    }
    // Cancelling after the refusals must not hand over the account that was typed.
    c.cancel->click();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(email.empty());
    EXPECT_TRUE(password.empty());
}

TEST_F(AccountDlgTest, ServiceThatCannotBeReachedShowsTheConnectionError) {
    // The numbers are Qt's network error codes: 1 is a refused connection and 301 an unknown
    // protocol. The first address points to a port nobody listens on, the second uses a scheme the
    // dialog's request cannot be sent with.
    struct Case {
        QUrl url;
        QString prefix;
    } cases[] = {
        {QUrl(QStringLiteral("http://127.0.0.1:%1").arg(test::ClosedPort())),
         "Internet connection failed with error 1: "},
        {QUrl("ftp://127.0.0.1/"), "Internet connection failed with error 301: "},
    };
    for (const Case& test : cases) {
        watcher.boxes.clear();
        CAccountControls c = Open(test.url);
        Type(c, "new@example.com", "secret", "secret");
        c.account->click();
        ASSERT_TRUE(WaitForOutcome()) << test.url.toString().toStdString();
        ASSERT_EQ(watcher.boxes.size(), 1u);
        // Only the start is compared, so the description after the number may vary.
        EXPECT_TRUE(watcher.boxes[0].text.startsWith(test.prefix))
            << watcher.boxes[0].text.toStdString();
        EXPECT_EQ(watcher.boxes[0].caption, "Error connecting to server");
        EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Warning);
        EXPECT_FALSE(finished);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(email.empty());
    }
}

TEST_F(AccountDlgTest, WhileTheServiceIsAnsweringTheDialogTakesNoInput) {
    // The service keeps its answer back until Release(), which holds the dialog in its busy state
    // for as long as the checks need.
    service.Hold();
    CAccountControls c = Open();
    Type(c, "new@example.com", "secret", "secret");
    c.account->click();
    // Wait until the request has reached the service; only then is the dialog known to be between
    // sending and being answered.
    ASSERT_TRUE(WaitUntil([&] { return service.WaitingCount() == 1; }));
    EXPECT_TRUE(dialog->Busy());
    for (QWidget* control : std::initializer_list<QWidget*>{
             c.account, c.cancel, c.email, c.password, c.confirm, c.dontConnect, c.existing}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // Stops the test if there is no cursor, because the next line reads its shape.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Escape and closing the window end an idle dialog, but here they must be ignored so that the
    // answer still finds it.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    dialog->close();
    c.account->click();  // disabled: ignored
    QApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(dialog->isVisible());

    service.Release();
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(result, 1);
    // The wait cursor applies to the whole application, so it has to be taken back when the answer
    // arrives.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Still one request: the click on the disabled button sent nothing.
    EXPECT_EQ(service.SeenRequests().size(), 1u);
}

TEST_F(AccountDlgTest, DialogDestroyedWhileWaitingDropsTheRequest) {
    service.Hold();
    CAccountControls c = Open();
    Type(c, "new@example.com", "secret", "secret");
    c.account->click();
    ASSERT_TRUE(WaitUntil([&] { return service.WaitingCount() == 1; }));
    // Destroyed while its request is still open. It has to take back the wait cursor on the way
    // out, as nothing else would do so once the dialog is gone.
    dialog.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    service.Release();
    // Let the abandoned reply's events run: nothing reaches the gone dialog or its strings.
    QTimer settle;
    bool settled = false;
    // The delay gives the released answer time to arrive, so that a handler still connected would
    // run before the checks.
    settle.singleShot(50, [&] { settled = true; });
    ASSERT_TRUE(WaitUntil([&] { return settled; }));
    // The service did answer the request, but the account it would have confirmed is not stored.
    EXPECT_TRUE(email.empty());
    EXPECT_TRUE(watcher.boxes.empty());
}

TEST_F(AccountDlgTest, PrivacyPolicyOpensTheServicesPage) {
    // Takes web addresses the dialog opens, so the test can compare them.
    test::CUrlCatcher catcher({"http", "https"});
    CAccountControls c = Open();
    QUrl expected = service.Url();
    expected.setPath("/privacy.aspx");
    EXPECT_EQ(dialog->PrivacyUrl(), expected);
    EXPECT_TRUE(c.privacy->text().contains("href=\"" + expected.toString() + "\""));
    EXPECT_TRUE(c.privacy->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    // Stands in for a click on the link, which saves finding where the link is drawn in the label.
    emit c.privacy->linkActivated(expected.toString());
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], expected);
    // Opening the page is not an answer to the dialog, which stays open.
    EXPECT_FALSE(finished);
}

TEST(AccountPrivacyUrl, FollowsTheServiceAddress) {
    // The page name is added to the address's own path, and the port is kept: "/base/" becomes
    // "/base/privacy.aspx". An address without a path gets the slash it lacks.
    EXPECT_EQ(PrivacyPolicyUrl(QUrl("https://service.example:8443/base/")),
              QUrl("https://service.example:8443/base/privacy.aspx"));
    EXPECT_EQ(PrivacyPolicyUrl(QUrl("http://127.0.0.1:18080")),
              QUrl("http://127.0.0.1:18080/privacy.aspx"));
}

}  // namespace
}  // namespace kestrova
