// Renders every window and dialog of the program to PNG files, for looking at them without a
// display: the main window on the simulated demo stick, the tag menu, the option dialogs, the
// wizard's pages, Migrate, the account dialogs, About, the update offer and the message boxes,
// each at its opening size and at the smallest size it allows.
// Usage: kestrova-looks DATA_FILE OUT_DIR   (KESTROVA_SIM_DIR names a running kestrova-sim)

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWizard>
#include <cstdio>
#include <deque>
#include <functional>

#include "tags/TagMenu.h"
#include "ui/about/AboutDlg.h"
#include "ui/about/UpdateChecker.h"
#include "ui/grid/TagContextMenu.h"
#include "ui/grid/TagGrid.h"
#include "ui/main/MainDlg.h"
#include "ui/options/BasicTagOptionsDlg.h"
#include "ui/options/MotionSensorOptionsDlg.h"
#include "ui/preferences/PreferencesDlg.h"
#include "ui/wizard/AddTagWizard.h"

namespace {

// Folder for the PNG files. main() sets it from the second argument before the first Save() call,
// and Save() builds its paths from it.
QString g_out;

// Names the texts the window's current size cuts off.
void ReportCutTexts(QWidget* window, const QString& name) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty()) continue;
        // A wrapping label can trade width for height, so only its height is tested, against what
        // the text needs at the present width. A label that does not wrap needs its minimum size
        // hint in both directions.
        const bool fits = label->wordWrap()
                              ? label->height() >= label->heightForWidth(label->width())
                              : label->width() >= label->minimumSizeHint().width() &&
                                    label->height() >= label->minimumSizeHint().height();
        if (!fits)
            std::fprintf(stderr, "  %s: label cut: %s\n", qPrintable(name),
                         qPrintable(label->text()));
    }
    // Buttons are held to their minimum size hint in width and height. One that shows an icon
    // alone has no text to lose and is skipped.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        if (button->width() < button->minimumSizeHint().width() ||
            button->height() < button->minimumSizeHint().height())
            std::fprintf(stderr, "  %s: button cut: %s\n", qPrintable(name),
                         qPrintable(button->text()));
    }
    // The tab order does not depend on the window's size, so it is listed with the opening picture
    // and left out of the "-min" one from SaveSizes().
    if (!name.endsWith(QStringLiteral("-min"))) {
        QStringList chain;
        QWidget* w = window;
        // The focus chain is a ring, so the walk ends when it is back at the window. The bound of
        // 200 ends it in any case. Hidden and disabled widgets, and those Tab does not stop at,
        // are passed over.
        for (int i = 0; i < 200; ++i) {
            w = w->nextInFocusChain();
            if (w == window) break;
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
            // A widget goes by its text, else its object name, else its class. A combo box has no
            // "text" property, so one named newFrequency is listed as newFrequency.
            QString text = w->property("text").toString();
            if (text.isEmpty()) text = w->objectName();
            if (text.isEmpty()) text = QString::fromLatin1(w->metaObject()->className());
            chain << text;
        }
        std::fprintf(stderr, "  %s: tab: %s\n", qPrintable(name), qPrintable(chain.join(" | ")));
    }
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible() && b->isDefault())
            std::fprintf(stderr, "  %s: default button: %s\n", qPrintable(name),
                         qPrintable(b->text()));
}

// Checks the texts at the current size, then draws the widget into a pixmap and writes it: the
// name "main" gives main.png in the output folder. A file that cannot be written is reported on
// stderr and the run goes on, so the exit status does not show it.
void Save(QWidget* widget, const QString& name) {
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    ReportCutTexts(widget, name);
    const bool saved = widget->grab().save(path);
    std::fprintf(stderr, "%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path),
                 widget->width(), widget->height());
}

// Handling one event can post others, as when a resize leads to a new layout and then a repaint,
// so the queue is run five times before a picture is taken.
void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The opening size, then the smallest the window lets the user make it.
void SaveSizes(QWidget* widget, const QString& name) {
    Settle();
    Save(widget, name);
    const QSize opening = widget->size();
    // Qt holds a resize to the window's minimum size, so asking for 1x1 gives the smallest size
    // the window allows.
    widget->resize(1, 1);
    Settle();
    // A window that did not shrink has no second size to show, so no "-min" file is written for
    // it.
    if (widget->size() != opening) Save(widget, name + QStringLiteral("-min"));
    // Back to the opening size, because the same window may be pictured again: the main window,
    // the wizard and the update offer all are.
    widget->resize(opening);
    Settle();
}

// Waits for a window other than `except` to be the modal (or popup) one, then hands it over.
void WhenOpen(QWidget* except, std::function<void(QWidget*)> then, bool popup = false) {
    // Polls every 50 ms. This must be set up before the call that opens the window: a dialog's
    // exec() returns only once the dialog is closed, and its own event loop is what fires this
    // timer and runs `then`. The timer has no parent and deletes itself once the window is found.
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, except, then, popup] {
        // An open menu is a popup and not a modal widget, so the two kinds have to be asked for
        // separately.
        QWidget* open =
            popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        // The main window runs under exec() itself and can be reported as the modal one, which is
        // why callers pass it as `except`.
        if (open == nullptr || open == except || !open->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        // Leaves the window 400 ms to lay itself out and paint. With `open` as the context, the
        // call is dropped if the window is destroyed before then.
        QTimer::singleShot(400, open, [open, then] { then(open); });
    });
    timer->start();
}

// Polls `ready` until it holds (at most 20 s), then runs `then`.
void WaitFor(QObject* context, std::function<bool()> ready, std::function<void()> then,
             int triesLeft = 200) {
    // Running out of tries counts as being ready: `then` runs either way, so a missing answer
    // gives a picture of the waiting state and does not stall the run. The 20 s are 200 tries, 100
    // ms apart.
    if (ready() || triesLeft == 0) {
        QTimer::singleShot(300, context, then);
        return;
    }
    // Each try is a new single shot, so the event loop stays free between tries and the awaited
    // state can come about. The chain ends if `context` is destroyed.
    QTimer::singleShot(100, context, [=] { WaitFor(context, ready, then, triesLeft - 1); });
}

// Arms the picture for the next modal window and returns at once; the caller then opens that
// window. The dialog is closed through reject(), so it ends as if cancelled and its choices are
// not accepted.
void SaveAndClose(QWidget* except, const QString& name) {
    WhenOpen(except, [name](QWidget* w) {
        SaveSizes(w, name);
        if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
    });
}

// Shows a message box without exec(), so no answer is needed and control comes straight back. The
// box lives on the stack and vanishes when this returns.
void SaveBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
             QMessageBox::StandardButtons buttons, const QString& name) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.show();
    Settle();
    QTimer::singleShot(200, &box, [] {});
    SaveSizes(&box, name);
}

// Finds a row by its exact tag name, taking the first match. A name that is not in the table gives
// row 0, the same as a match in the first row, so the pictures depend on the data file holding the
// names used in main().
size_t RowOf(kestrova::CTagTable& table, const char* name) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].Name == name) return i;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_FILE OUT_DIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    // A desktop with a larger font than the offscreen default: KESTROVA_LOOKS_FONT_PT=11.
    if (int points = qEnvironmentVariableIntValue("KESTROVA_LOOKS_FONT_PT"); points > 0) {
        // Reached only for a number above zero; an unset or unreadable variable reads as 0 and
        // keeps the default font. The font is set before the main window is built, so the window
        // is laid out with it.
        QFont font = QApplication::font();
        font.setPointSize(points);
        QApplication::setFont(font);
    }
    g_out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(g_out);
    kestrova::MainDlgOptions options;
    options.dataPath = argv[1];
    // Nothing should open by itself during the run: WhenOpen() takes the first modal window it
    // sees, so an unasked one could be pictured under the wrong name.
    options.watchDevices = false;
    options.checkVersionAtStart = false;
    kestrova::CMainDlg window(std::move(options));
    window.show();

    // The pictures, in order. A step may run event loops of its own, and the next one is not
    // scheduled until it returns, so two steps never overlap.
    std::deque<std::function<void()>> steps;
    // Takes one step off the queue, runs it from the event loop and then calls itself for the
    // next. It is captured by reference, which holds because main() stays in window.exec() until
    // the last step is done.
    std::function<void()> next = [&] {
        // With no steps left, done(0) ends window.exec() and 0 becomes the exit status.
        if (steps.empty()) {
            window.done(0);
            return;
        }
        // Moved out before pop_front(), which destroys the queue's own copy.
        auto step = std::move(steps.front());
        steps.pop_front();
        QTimer::singleShot(100, &window, [step, &next] {
            step();
            next();
        });
    };
    auto& table = window.Table();

    steps.push_back([&] { window.Engine().UpdateAllTags(); });
    steps.push_back([&] {
        // Long enough for every tag in range to answer the update.
        QEventLoop wait;
        // A local event loop keeps the window and the radio traffic going for 9 s while this step
        // waits; a plain sleep would hold up the answers too.
        QTimer::singleShot(9000, &wait, &QEventLoop::quit);
        wait.exec();
        SaveSizes(&window, QStringLiteral("main"));
    });
    // A dark desktop: the selection, a fired row and the link under the pointer stay readable.
    steps.push_back([&] {
        // Kept so that the window can be put back, as the later pictures are meant to have the
        // normal colours.
        const QPalette light = window.palette();
        QPalette dark;
        // Both groups get the same colours, so the picture does not depend on whether the window
        // is the active one.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            dark.setColor(group, QPalette::Window, QColor(45, 45, 48));
            dark.setColor(group, QPalette::WindowText, QColor(235, 235, 235));
            dark.setColor(group, QPalette::Base, QColor(30, 30, 32));
            dark.setColor(group, QPalette::Text, QColor(235, 235, 235));
            dark.setColor(group, QPalette::Button, QColor(55, 55, 58));
            dark.setColor(group, QPalette::ButtonText, QColor(235, 235, 235));
        }
        dark.setColor(QPalette::Disabled, QPalette::Text, QColor(90, 90, 92));
        window.setPalette(dark);
        auto& grid = window.Grid();
        // The flag is set straight in the table, without a sensor event, so the grid has to be
        // told to redraw. It is cleared again below to leave the row normal for the later steps.
        table[RowOf(table, "Bike")].fired = true;
        grid.SelectOnly(static_cast<int>(RowOf(table, "Wallet")));
        grid.setFocus();
        grid.RedrawAll();
        Settle();
        Save(&window, QStringLiteral("main-dark"));
        table[RowOf(table, "Bike")].fired = false;
        window.setPalette(light);
        grid.RedrawAll();
    });
    // The row colours: a fired sensor, a migrating tag, the selection with and without focus,
    // and every row greyed while the list is disabled.
    steps.push_back([&] {
        auto& grid = window.Grid();
        table[RowOf(table, "Bike")].fired = true;
        table[RowOf(table, "Umbrella")].Migrating = true;
        grid.SelectOnly(static_cast<int>(RowOf(table, "Wallet")));
        grid.setFocus();
        grid.RedrawAll();
        Settle();
        Save(&window, QStringLiteral("main-states"));
        // Moving the focus to a button leaves the selection in place, which gives the unfocused
        // look of the same row.
        window.UpdateButton().setFocus();
        Settle();
        Save(&window, QStringLiteral("main-states-unfocused"));
        grid.setEnabled(false);
        Settle();
        Save(&window, QStringLiteral("main-disabled"));
        grid.setEnabled(true);
        table[RowOf(table, "Bike")].fired = false;
        table[RowOf(table, "Umbrella")].Migrating = false;
        grid.RedrawAll();
    });
    // Tag menus: a door sensor on the name column (every item) and a plain tag.
    for (const char* tag : {"Garage Door", "Keys"}) {
        // `tag` is captured by value because the loop variable is gone when the step runs; the
        // string literal it points to lives on.
        steps.push_back([&, tag] {
            const auto& record = table[RowOf(table, tag)];
            auto entries = kestrova::BuildTagMenu(record, 0, window.Engine().beepDuration);
            WhenOpen(
                &window,
                [tag](QWidget* menu) {
                    // Spaces in the tag name become hyphens, so "Garage Door" is written to
                    // menu-Garage-Door.png.
                    Save(menu,
                         QStringLiteral("menu-") + QString::fromLatin1(tag).replace(' ', '-'));
                    auto* qmenu = qobject_cast<QMenu*>(menu);
                    // Open the beep submenu as well.
                    if (qmenu && !qmenu->actions().isEmpty() && qmenu->actions().first()->menu()) {
                        // The submenu is opened by hand at the menu's right edge, level with its
                        // top. It is pictured 300 ms later and closed before its parent menu.
                        QMenu* sub = qmenu->actions().first()->menu();
                        qmenu->setActiveAction(qmenu->actions().first());
                        sub->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
                        QTimer::singleShot(300, menu, [menu, sub, tag] {
                            Save(sub, QStringLiteral("menu-beep-") +
                                          QString::fromLatin1(tag).replace(' ', '-'));
                            sub->close();
                            menu->close();
                        });
                    } else {
                        menu->close();
                    }
                },
                true);
            kestrova::ExecTagMenu(entries, window.mapToGlobal(QPoint(100, 100)), &window);
        });
    }
    // The dialog steps share one pattern: SaveAndClose() is armed first, then the call that opens
    // the dialog.
    steps.push_back([&] {
        SaveAndClose(&window, QStringLiteral("basic-options"));
        kestrova::CBasicTagOptionsDlg::Run(table, RowOf(table, "Keys"), {}, &window, QUrl());
    });
    for (const char* tag : {"Garage Door", "Bike"}) {
        steps.push_back([&, tag] {
            SaveAndClose(&window, QStringLiteral("motion-options-") +
                                      QString::fromLatin1(tag).replace(' ', '-'));
            kestrova::CMotionSensorOptionsDlg::Run(table, RowOf(table, tag), {}, &window, QUrl());
        });
    }
    steps.push_back([&] {
        SaveAndClose(&window, QStringLiteral("migrate"));
        window.RunMenuCommand(0xE103);
    });
    steps.push_back([&] {
        // Rows marked as migrating before the dialog is built put it in its retry form, which
        // lists their names. The marks come off afterwards so the later pictures show normal rows.
        table[RowOf(table, "Keys")].Migrating = true;
        table[RowOf(table, "Wallet")].Migrating = true;
        SaveAndClose(&window, QStringLiteral("migrate-retry"));
        window.RunMenuCommand(0xE103);
        table[RowOf(table, "Keys")].Migrating = false;
        table[RowOf(table, "Wallet")].Migrating = false;
    });
    steps.push_back([&] {
        SaveAndClose(&window, QStringLiteral("account-create"));
        window.RunMenuCommand(0xE100);
    });
    steps.push_back([&] {
        SaveAndClose(&window, QStringLiteral("account-update"));
        window.RunMenuCommand(0xE101);
    });
    steps.push_back([&] {
        SaveAndClose(&window, QStringLiteral("about"));
        window.RunMenuCommand(0xE140);
    });
    steps.push_back([&] {
        kestrova::VersionOffer offer;
        // In decimal these are 65538 and 196612, the two numbers in the path of the write-failed
        // box further down.
        offer.mostSignificant = 0x10002;
        offer.leastSignificant = 0x30004;
        offer.description = "Fixes and improvements";
        offer.downloadUrl = "http://127.0.0.1:9/kestrova";
        kestrova::UpdateEnvironment environment;
        QTemporaryDir store;  // the offer's check box is written back there
        environment.storeRoot = store.path().toStdString();
        // Declared after `store`, so it is destroyed first and its folder still exists until then.
        kestrova::CUpdateChecker checker(offer, environment, &window);
        checker.show();
        SaveSizes(&checker, QStringLiteral("update-offer"));
        // Sets up the look of a download in progress by hand, by disabling the window and giving
        // the label its text for 1234; this step does not start a download.
        checker.setEnabled(false);
        checker.MessageLabel().setText(kestrova::FormatDownloadedText(1234));
        SaveSizes(&checker, QStringLiteral("update-downloading"));
        checker.hide();
    });
    steps.push_back([&] {
        kestrova::Preferences preferences;
        preferences.quiet.enabled = true;
        kestrova::CPreferencesDlg dialog(preferences, true, &window);
        dialog.show();
        SaveSizes(&dialog, QStringLiteral("preferences"));
        // The second argument is false here and true above, which gives the variant saved as
        // "preferences-no-tray". Only its opening size is saved.
        kestrova::CPreferencesDlg noTray(kestrova::Preferences{}, false, &window);
        noTray.show();
        Save(&noTray, QStringLiteral("preferences-no-tray"));
    });
    // The wizard: each page, with the simulator's factory-fresh tag found on the second.
    steps.push_back([&] {
        // The rest runs inside the wizard's own event loop, as a chain of delayed calls. Each has
        // the wizard as its context, so the chain stops if the wizard is destroyed.
        WhenOpen(&window, [](QWidget* w) {
            auto* wizard = qobject_cast<QWizard*>(w);
            SaveSizes(wizard, QStringLiteral("wizard-1-welcome"));
            wizard->next();
            QTimer::singleShot(600, wizard, [wizard] {
                SaveSizes(wizard, QStringLiteral("wizard-2-finding"));
                // The Next button becoming enabled is the sign that the tag was found. If that
                // takes more than 20 s, the picture is taken and the chain goes on all the same.
                WaitFor(
                    wizard, [wizard] { return wizard->button(QWizard::NextButton)->isEnabled(); },
                    [wizard] {
                        SaveSizes(wizard, QStringLiteral("wizard-2-found"));
                        wizard->next();
                        // next() need not have changed the page by the time it returns, so the
                        // naming picture waits until the page with id 118 is the current one.
                        WaitFor(
                            wizard, [wizard] { return wizard->currentId() == 118; },
                            [wizard] {
                                SaveSizes(wizard, QStringLiteral("wizard-3-naming"));
                                wizard->next();
                                QTimer::singleShot(400, wizard, [wizard] {
                                    SaveSizes(wizard, QStringLiteral("wizard-4-finish"));
                                    // Unlike the dialogs closed by SaveAndClose(), the wizard ends
                                    // through its Finish button, as it would for a user.
                                    wizard->button(QWizard::FinishButton)->click();
                                });
                            });
                    });
            });
        });
        window.AddNewButton().click();
    });
    // The boxes are built here and not raised by the program. Most texts are literals of their
    // own, such as the connect text that MigrateDlg.cpp also holds, so a changed wording there
    // does not show up here. The already-associated and write-failed texts do come from the
    // program's code.
    steps.push_back([&] {
        using B = QMessageBox;
        const QString product = QStringLiteral("Kestrova");
        SaveBox(&window, B::Warning, product, QStringLiteral("Please connect the USB stick"), B::Ok,
                QStringLiteral("box-connect"));
        SaveBox(&window, B::Information, QStringLiteral("Confirmation"),
                QStringLiteral("Click OK to program this tag to its factory original state so it "
                               "can be associated with another Kestrova. "),
                B::Ok | B::Cancel, QStringLiteral("box-unassociate"));
        SaveBox(&window, B::Warning, QStringLiteral("Error"),
                QStringLiteral("One Kestrova USB Stick can only handle up to 255 tags."), B::Ok,
                QStringLiteral("box-full"));
        SaveBox(&window, B::Warning, QStringLiteral("Oops..."),
                QStringLiteral("Could not receive response from the tag; Press 'Yes' if the tag "
                               "has beeped and the light is no longer flashing, Press 'No' if "
                               "light is still flashing. "),
                B::Yes | B::No, QStringLiteral("box-oops"));
        SaveBox(&window, B::Warning, QStringLiteral("Warning"),
                QString::fromLatin1(kestrova::kAlreadyAssociatedWarning), B::Ok,
                QStringLiteral("box-already"));
        SaveBox(&window, B::Warning, QStringLiteral("Skyledger Registration"),
                QStringLiteral("Password does not match"), B::Ok, QStringLiteral("box-password"));
        SaveBox(&window, B::Warning, product,
                kestrova::FormatWriteFailedText(QStringLiteral("/tmp/KestrovaUpdate_ver.65538."
                                                               "196612/kestrova")),
                B::Ok, QStringLiteral("box-write-failed"));
        SaveBox(&window, B::NoIcon, QString(),
                QStringLiteral("USB read failed with error 5: Input/output error"), B::Ok,
                QStringLiteral("box-read-failed"));
    });
    // Only starts a timer; the first step runs once window.exec() is handling events.
    next();
    return window.exec();
}
