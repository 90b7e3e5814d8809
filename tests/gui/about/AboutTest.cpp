/*
 * Covers the version text made from two 32-bit words, the About box's texts and results, and how a
 * request to close for an update unwinds nested event loops. exec() blocks its caller, so each
 * action is queued on a timer beforehand and runs inside the loop it has to end. The close request
 * arrives once through a real instance channel with the About box open, and once as the same two
 * direct calls with a menu open.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "kestrova/Version.h"
#include "platform/InstanceChannel.h"
#include "tests/gui/about/GuiSupport.h"
#include "ui/about/AboutDlg.h"
#include "ui/about/UpdateFlow.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(AboutBox, VersionTextFromTheWords) {
    struct Case {
        // Each word holds two 16-bit parts, high half first: 0x00010002 and 0x00030004 give
        // 1.2.3.4. The last row sets the top bits, so a signed reading of 0x8000 would show
        // instead of 32768.
        uint32_t most, least;
        const char* text;
    };
    for (Case c : {Case{0x00010002, 0x00030004, "Version: 1.2.3.4"}, Case{0, 0, "Version: 0.0.0.0"},
                   Case{0xFFFF0001, 0x8000FFFF, "Version: 65535.1.32768.65535"}}) {
        EXPECT_EQ(FormatVersionText(c.most, c.least).toStdString(), c.text);
    }
}

TEST(AboutBox, ShowsTheRunningVersionAndCloses) {
    test::App();
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.VersionLabel().text().toStdString(), std::string("Version: ") + kVersionText);
    auto* product = about.findChild<QLabel*>("productName");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->text(), "Kestrova");
    auto* maker = about.findChild<QLabel*>("makerLine");
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->text(),
              QString::fromUtf8("Copyright \u00A9 %1 Dunmarrow").arg(kCopyrightYear));
    EXPECT_GE(kCopyrightYear, 2024);

    // Armed before exec(), which does not return until the click has ended the dialog.
    test::WhenModal<CAboutDlg>(
        [](CAboutDlg& dialog) { dialog.findChild<QPushButton*>("okButton")->click(); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
    test::WhenModal<CAboutDlg>([](CAboutDlg& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(about.exec(), QDialog::Rejected);
}

// A window with the About box open over it is told to close for the update: the About box ends
// as on Cancel and the window ends with 1108.
TEST(AboutBox, CloseForUpdateEndsTheAboutBoxThenTheWindow) {
    test::App();
    char pattern[] = "/tmp/kestrova-about-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;

    QDialog window;
    CInstanceListener listener(&window, root.string());
    ASSERT_TRUE(listener.IsListening());
    QObject::connect(&listener, &CInstanceListener::CloseForUpdate, &window, [&window] {
        // The nested loop has to end first: window.exec() cannot return while about.exec() is
        // still running above it on the stack.
        RejectOtherDialogs(&window);
        window.done(kCloseForUpdateCommand);
    });
    // Neither Accepted (1) nor Rejected (0), so a box that never ran is noticed.
    int aboutResult = -1;
    CloseInstancesResult closed;
    QTimer::singleShot(0, &window, [&] {
        CAboutDlg about(&window);
        QTimer::singleShot(0, &about, [&] { closed = CloseAllInstances(10000, root.string()); });
        aboutResult = about.exec();
    });
    EXPECT_EQ(window.exec(), kCloseForUpdateCommand);
    EXPECT_EQ(aboutResult, QDialog::Rejected);
    EXPECT_EQ(closed.sent, 1);
    EXPECT_EQ(closed.answered, 1);
    fs::remove_all(root);
}

// A menu open over the window runs a loop of its own too: it closes as if dismissed, choosing
// nothing, and the window's loop can end.
TEST(AboutBox, CloseForUpdateClosesAnOpenMenuThenTheWindow) {
    test::App();
    QDialog window;
    QMenu menu(&window);
    menu.addAction("Beep");
    // Starts as a real action, so the null check below proves that menu.exec() returned and chose
    // nothing.
    QAction* chosen = menu.addSection("not yet");
    QTimer::singleShot(0, &window, [&] {
        QTimer::singleShot(0, &menu, [&] {
            RejectOtherDialogs(&window);
            window.done(kCloseForUpdateCommand);
        });
        chosen = menu.exec(QPoint(10, 10));
    });
    constexpr int kGuardMs = 20000;  // only a failure waits this long
    QTimer::singleShot(kGuardMs, &window, [&] {
        menu.close();
        // 77 differs from the expected result, so a stuck menu fails the test instead of hanging
        // it.
        window.done(77);
    });
    EXPECT_EQ(window.exec(), kCloseForUpdateCommand);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_FALSE(menu.isVisible());
}

}  // namespace
}  // namespace kestrova
