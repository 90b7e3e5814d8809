#include "ui/main/MainDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "host/HostParts.h"
#include "online/CloudService.h"
#include "platform/DebugLog.h"
#include "platform/InstanceChannel.h"
#include "platform/Sound.h"
#include "stick/qt/DeviceNotifier.h"
#include "store/UserStore.h"
#include "tags/TagMenu.h"
#include "ui/about/AboutDlg.h"
#include "ui/about/UpdateFlow.h"
#include "ui/account/AccountDlg.h"
#include "ui/account/AccountFlow.h"
#include "ui/grid/TagContextMenu.h"
#include "ui/grid/TagGrid.h"
#include "ui/migrate/MigrateDlg.h"
#include "ui/options/BasicTagOptionsDlg.h"
#include "ui/options/MotionSensorOptionsDlg.h"
#include "ui/preferences/PreferencesDlg.h"
#include "ui/wizard/AddTagWizard.h"

namespace kestrova {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The window opens at most this tall: a dozen tags get the middle icon size, fewer the large one
// where their columns fit the screen.
constexpr int kOpeningHeight = 520;
constexpr int kFirstPaintWaitMs = 500;  // longer than any first paint, short for the stick
constexpr int kTitleBarGuess = 40;      // the desktop's frame is unknown until the window is shown
constexpr int kFrameSidesGuess = 8;

}  // namespace

CMainDlg::CMainDlg(MainDlgOptions options, QWidget* parent)
    : QDialog(parent),
      ownedStore_(options.store ? std::move(options.store)
                                : std::make_unique<CTagStore>(options.dataPath)),
      store_(*ownedStore_),
      inbox_([this] { QCoreApplication::postEvent(this, new QEvent(kStickEventType)); }),
      stick_(options.devices ? std::move(options.devices) : std::make_unique<CSystemHidSource>()),
      sound_(options.sound ? std::move(options.sound) : CreateSoundPlayer()),
      cloud_(std::make_unique<CCloudService>(static_cast<IOnlineHost*>(this))),
      online_(std::make_unique<CCloudEngineLink>(*cloud_)),
      watchDevices_(options.watchDevices),
      applyAutoOpen_(std::move(options.applyAutoOpen)),
      checkVersionAtStart_(options.checkVersionAtStart) {
    // The window watches for days, mostly unseen. Qt trims its pixmap cache on a timer that
    // wakes the program for minutes after every paint of a styled control; the few pixmaps the
    // style would keep are quick to draw again, and the list keeps its own images.
    QPixmapCache::setCacheLimit(0);
    BuildControls(options.beforeFirstText);
    // No save fails unseen.
    store_.SetFlushFailureHandler([this](int, const std::string& reason) {
        statusBar_->showMessage(Q(FlushFailedText(store_, reason)));
    });
    IEngineHost& host = *this;
    IStickLinkView& linkView = *this;
    persistence_ =
        std::make_unique<CStorePersistence>(store_, [this] { return CurrentSettings(); });
    engine_ = std::make_unique<CTagEngine>(grid_->Table(), stick_, host, *persistence_, *sound_,
                                           *online_);
    link_ = std::make_unique<CStickLinkController>(stick_, linkView);
    grid_->Model().SetRowNotes([this](const CTagInfo& record) {
        return CTagGridModel::RowNote{Q(engine_->health.Note(record)),
                                      engine_->health.NoAnswerSince(record) != 0};
    });
    // Acknowledge: the alert sound and the alarm beeps stop, the sensors stay armed.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this), &QShortcut::activated, this,
            [this] { engine_->AcknowledgeAlerts(); });
    pump_ = std::make_unique<CStickPump>(inbox_, stick_, *engine_, *link_);
    timers_ = std::make_unique<CHostTimers>(this, [this](int id) { OnTimer(id); });
    // An update closes every running copy: open boxes end first, then the window with 1108.
    // Listening from the start, so a start-up dialog does not keep the copy from closing.
    CInstanceListener* instances =
        options.instances ? options.instances.release() : new CInstanceListener;
    instances->setParent(this);
    connect(instances, &CInstanceListener::CloseForUpdate, this, [this] {
        RejectOtherDialogs(this);
        done(ID_CLOSE_FOR_UPDATE);
    });
    if (options.beforeStartUp) options.beforeStartUp(*this);
    StartUp();
}

int CMainDlg::exec() {
    if (startFailed_) return kEndCodeDataFileUnreadable;
    if (endedBeforeExec_) return *endedBeforeExec_;
    inExec_ = true;
    int code = QDialog::exec();
    // Hiding ends the dialog's own loop; while the window is in the tray, one runs here.
    for (;;) {
        if (hiddenEnd_) {
            code = *hiddenEnd_;
            hiddenEnd_.reset();
            break;
        }
        if (hiddenToTray_) {
            QEventLoop loop;
            hiddenLoop_ = &loop;
            loop.exec();
            hiddenLoop_ = nullptr;
            continue;
        }
        if (!showAgain_) break;
        showAgain_ = false;
        code = QDialog::exec();
    }
    inExec_ = false;
    return code;
}

void CMainDlg::done(int code) {
    if (!inExec_ && !endedBeforeExec_) endedBeforeExec_ = code;
    if (hiddenToTray_ || showAgain_) {
        hiddenToTray_ = false;
        showAgain_ = false;
        hiddenEnd_ = code;
        if (hiddenLoop_) hiddenLoop_->exit();
    }
    QDialog::done(code);
}

void CMainDlg::reject() {
    // A termination or an update ends the window even when it only hides on close.
    if (!terminating_ && inExec_ && hideOnClose_ && hideOnClose_()) {
        DebugLog("Window hidden: watching on from the tray\n");
        hiddenToTray_ = true;
        hide();
        return;
    }
    QDialog::reject();
}

void CMainDlg::ShowFromTray() {
    if (hiddenToTray_) {
        hiddenToTray_ = false;
        showAgain_ = true;
        if (hiddenLoop_) hiddenLoop_->exit();
        return;
    }
    BringToFront();
}

void CMainDlg::QuitFromTray() {
    // A dialog of the window may be open (the tray menu works beside it): it ends first.
    RejectOtherDialogs(this);
    done(QDialog::Rejected);
}

void CMainDlg::ApplyPreferences(const Preferences& preferences) {
    preferences_ = preferences;
    ApplyEnginePreferences(*engine_, preferences);
    if (preferencesListener_) preferencesListener_(preferences);
}

CMainDlg::~CMainDlg() {
    ShutDown();
}

CTagTable& CMainDlg::Table() {
    return grid_->Table();
}

uint64_t CMainDlg::StickMessagesHandled() const {
    return pump_->Handled();
}

void CMainDlg::BuildControls(const std::function<void()>& beforeFirstText) {
    setWindowTitle("Kestrova");
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(false);

    updateButton_ = new QPushButton("&Update", this);
    updateButton_->setDefault(true);
    updateButton_->setAutoDefault(true);
    intervalLabel_ = new QLabel("Auto Update &Interval:", this);
    intervalLabel_->setAlignment(Qt::AlignCenter);
    intervalCombo_ = new QComboBox(this);
    intervalLabel_->setBuddy(intervalCombo_);
    addNewButton_ = new QPushButton("&Add New", this);
    autoOpenCheck_ = new QCheckBox("&Open Automatically", this);
    menuButton_ = new QToolButton(this);
    menuButton_->setText(QString::fromUtf8("\u2630"));
    menuButton_->setToolTip("Menu");
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setMenu(BuildWindowMenu(menuButton_));

    // The list chooses its fonts as it is made.
    if (beforeFirstText) beforeFirstText();
    grid_ = new CTagGrid(this);
    statusBar_ = new QStatusBar(this);
    statusBar_->setSizeGripEnabled(true);

    auto* top = new QHBoxLayout;
    top->addWidget(updateButton_);
    top->addSpacing(12);
    top->addWidget(intervalLabel_);
    top->addWidget(intervalCombo_);
    top->addSpacing(12);
    top->addWidget(addNewButton_);
    top->addSpacing(12);
    top->addWidget(autoOpenCheck_);
    top->addStretch(1);
    top->addWidget(menuButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 0);
    layout->setSpacing(6);
    layout->addLayout(top);
    layout->addWidget(grid_, 1);
    layout->addWidget(statusBar_);

    connect(updateButton_, &QPushButton::clicked, this, [this] { engine_->UpdateAllTags(); });
    connect(addNewButton_, &QPushButton::clicked, this, [this] { engine_->AddNewTag(); });
    connect(autoOpenCheck_, &QCheckBox::clicked, this, &CMainDlg::OnAutoOpenClicked);
    connect(grid_, &CTagGrid::ItemClicked, this,
            [this](int row, int column) { OnCellClicked(row, column, QCursor::pos()); });
    connect(grid_, &CTagGrid::ItemRightClicked, this,
            [this](int row, int column) { OnCellRightClicked(row, column, QCursor::pos()); });
    connect(grid_, &CTagGrid::ItemActivated, this, &CMainDlg::OnCellActivated);
    connect(grid_, &CTagGrid::ItemModified, this, &CMainDlg::OnItemModified);
    // Single-tag saves address sections by table index; after a sort the working copy must
    // follow the new order first, or a save would overwrite another tag's section.
    connect(grid_, &CTagGrid::TableReordered, this, [this] { store_.SaveAllTags(grid_->Table()); });
}

void CMainDlg::PlaceAtOpeningSize() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const int lowest = minimumSizeHint().height();
    const int widest = work.width() - kFrameSidesGuess;
    int height = std::max(std::min(kOpeningHeight, work.height() - kTitleBarGuess), lowest);
    // The list's height decides its icons and font; its columns then say how wide it must be.
    auto layOut = [this](int width, int height) {
        resize(width, height);
        layout()->setGeometry(rect());
        grid_->AdaptToSize();
        return std::max(grid_->WidthToShowAllColumns() + this->width() - grid_->width(),
                        sizeHint().width());
    };
    int wanted = layOut(sizeHint().width(), height);
    // Columns too wide for the screen at the large icons: a lower window takes smaller ones.
    const int chrome = height - grid_->ClientHeight();
    for (int icons : {24, 16}) {
        if (wanted <= widest || grid_->IconSize() <= icons) break;
        const int lower = grid_->ClientHeightForIcons(icons) + chrome;
        if (lower < lowest) break;
        height = std::min(height, lower);
        wanted = layOut(width(), height);
    }
    layOut(std::min(wanted, widest), height);
    move(work.x() + (work.width() - width()) / 2,
         work.y() + std::max(0, (work.height() - kTitleBarGuess - height) / 2));
}

QMenu* CMainDlg::BuildWindowMenu(QWidget* parent) {
    struct Item {
        int command;
        const char* text;
    };
    static constexpr Item kItems[] = {{kCmdCreateAccount, "Create Skyledger &Account"},
                                      {kCmdUpdateAccount, "Update Skyledger &Account"},
                                      {0, nullptr},
                                      {kCmdVersionInfo, "&Version Info"},
                                      {kCmdCheckUpdate, "Check &Update"},
                                      {0, nullptr},
                                      {kCmdMigrate, "Migrate &Wireless Configuration"},
                                      {0, nullptr},
                                      {kCmdPreferences, "&Preferences\u2026"}};
    auto* menu = new QMenu(parent);
    for (const Item& item : kItems) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        action->setData(item.command);
    }
    connect(menu, &QMenu::triggered, this,
            [this](QAction* action) { RunMenuCommand(action->data().toInt()); });
    return menu;
}

void CMainDlg::StartUp() {
    statusBar_->showMessage(kStatusFindingUsb);

    // Before anything else, and instead of a first start: the user's data is there, only not
    // readable, and nothing may be written over it.
    if (store_.DataFileReadError() != 0) {
        store_.RemoveLeftovers();
        startFailed_ = true;
        MessageBox(UnreadableDataFileText(store_), "Kestrova", BoxIcon::Error, BoxButtons::Ok);
        return;
    }
    OfferKeptData();

    store_.LoadTags(grid_->Table());
    // The battery watch takes these readings as the data file's, not as this run's first.
    engine_->events.TagChanged(grid_->Table().size());
    grid_->Initialise();
    grid_->TableChanged();
    // Placed before anything can ask the user: boxes of the start-up open over the window.
    PlaceAtOpeningSize();

    CStoreSettings settings = LoadStickSettings(store_, stick_);

    // The application key stays open (created when missing) while the window lives.
    userStore_ = std::make_unique<CUserStore>();
    userStore_->Create();
    uint32_t autoOpen = 0;
    autoOpen_ = userStore_->GetDword("autoOpen", &autoOpen) == CUserReadResult::Ok && autoOpen != 0;
    autoOpenCheck_->setChecked(autoOpen_);
    ApplyPreferences(LoadPreferences(*userStore_));

    SetEnableEmails(true);
    StartAccount(settings.account);

    for (const IntervalChoice& choice : kIntervalChoices) intervalCombo_->addItem(choice.text);
    int selection = settings.IntervalSel;
    if (selection < 0 || selection >= intervalCombo_->count()) selection = -1;
    intervalCombo_->setCurrentIndex(selection);
    connect(intervalCombo_, &QComboBox::activated, this, &CMainDlg::OnIntervalChanged);

    engine_->beepDuration = settings.BeepDuration;

    IStickMessageSink& sink = *this;
    stick_.RegisterNotifications(&sink);
    persistence_->SaveSettings();
    QCoreApplication::postEvent(this, new QEvent(kFinishStartUpEventType));
}

// What the first sight of the window need not wait for. A window that is not shown gets it at
// once; a shown one that is never painted (mapped on another desktop, say) after a short wait.
void CMainDlg::FinishStartUp() {
    if (shutDown_) return;
    store_.RemoveLeftovers();
    setWindowIcon(QIcon(":/icons/kestrova.svg"));
    if (watchDevices_) {
        // Owned by the window, like the other child objects.
        new CDeviceNotifier([this](uint32_t code) { OnDeviceChange(code); },
                            std::make_unique<CDeviceMonitor>(), this);
    }
    PostDeviceChange(kDeviceConfigChanged);
    if (checkVersionAtStart_) cloud_->CheckVersion(false);
}

void CMainDlg::ShutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    stick_.Close();
    // Nothing may change the table after it was saved: the box below runs the event loop.
    timers_->StopAll();
    if (startFailed_) return;
    if (std::optional<std::string> kept = SaveAtClose(store_, CurrentSettings(), grid_->Table()))
        ReportUnsavedAtClose(*kept);
    stick_.UnregisterNotifications();
    // The wait runs the event loop, so answers still under way arrive here; shutDown_ keeps them
    // from opening boxes or the update offer on a window that is going away.
    cloud_->LogoutAtExit(kLogoutWaitMs);
}

void CMainDlg::OfferKeptData() {
    std::vector<CKeptCopy> copies = store_.KeptCopies();
    if (copies.empty()) return;
    const CKeptCopy& newest = copies.front();
    if (MessageBox(OfferKeptText(newest), "Kestrova", BoxIcon::Warning, BoxButtons::YesNo) !=
        BoxAnswer::Yes)
        return;
    // A failed flush has told its reason already; the data is this run's either way.
    store_.TakeBack(newest);
}

void CMainDlg::ReportUnsavedAtClose(const std::string& keptPath) {
    const std::string text = UnsavedAtCloseText(store_, keptPath);
    DebugLog("%s\n", text.c_str());
    // Ended by a signal nobody may be there to answer; the next start offers the data anyway.
    if (terminating_) return;
    QMessageBox box(QMessageBox::Warning, "Kestrova", Q(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void CMainDlg::StartAccount(const CAccountData& account) {
    ConfigureRemoteChannel(*cloud_, *userStore_, *engine_, this);

    // With no account stored the account dialog asks; its answer is written and flushed.
    AccountChange change = AccountAtStartUp(account, account_, AccountContext());
    ApplyAccountChange(*cloud_, account_, change, grid_->Table());
}

CAccountContext CMainDlg::AccountContext() {
    return {this, store_, grid_->Table().knownEmailAddresses(), *cloud_};
}

QString CMainDlg::StatusText() const {
    return statusBar_->currentMessage();
}

CStoreSettings CMainDlg::CurrentSettings() const {
    return CurrentSettingsOf(stick_, *engine_, intervalCombo_->currentIndex());
}

// ---- Events ------------------------------------------------------------------------------------

bool CMainDlg::event(QEvent* event) {
    if (event->type() == kStickEventType) {
        DrainStickInbox();
        return true;
    }
    if (event->type() == kFinishStartUpEventType) {
        if (isVisible() && !painted_) {
            finishAwaitsPaint_ = true;
            QTimer::singleShot(kFirstPaintWaitMs, this, [this] {
                if (!std::exchange(finishAwaitsPaint_, false)) return;
                FinishStartUp();
            });
        } else {
            FinishStartUp();
        }
        return true;
    }
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        // Posted: the rest of the window is painted first.
        if (std::exchange(finishAwaitsPaint_, false))
            QCoreApplication::postEvent(this, new QEvent(kFinishStartUpEventType));
    }
    if (event->type() == kDeviceChangeEventType) {
        OnDeviceChange(static_cast<CDeviceChangeEvent*>(event)->code);
        return true;
    }
    return QDialog::event(event);
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The list has its own menus; the background gets the window menu.
    if (grid_->geometry().contains(event->pos())) return;
    std::unique_ptr<QMenu> menu(BuildWindowMenu(nullptr));
    menu->disconnect(this);
    QAction* chosen = menu->exec(event->globalPos());
    if (chosen) RunMenuCommand(chosen->data().toInt());
}

void CMainDlg::RunMenuCommand(int command) {
    switch (command) {
        case kCmdCreateAccount:
        case kCmdUpdateAccount: {
            AccountChange change = command == kCmdCreateAccount
                                       ? CreateAccountFromMenu(account_, AccountContext())
                                       : UpdateAccountFromMenu(account_, AccountContext());
            ApplyAccountChange(*cloud_, account_, change, grid_->Table());
            break;
        }
        case kCmdVersionInfo: {
            CAboutDlg about(this);
            about.exec();
            break;
        }
        case kCmdCheckUpdate:
            cloud_->CheckVersion(true);
            break;
        case kCmdMigrate: {
            CMigrateDlg dialog(stick_, grid_->Table(), *persistence_, this);
            dialog.MigrateAll();
            break;
        }
        case kCmdPreferences: {
            CPreferencesDlg dialog(preferences_, trayAvailable_ && trayAvailable_(), this);
            if (dialog.exec() != QDialog::Accepted) break;
            if (const int error = SavePreferences(*userStore_, dialog.Result())) {
                DebugLog("Preferences not stored: errno %d\n", error);
                // They hold for this run only: the next start would quietly take the old ones.
                statusBar_->showMessage(Q("Preferences not saved to " + userStore_->Folder() +
                                          ": " + CTagStore::WriteErrorText(error)));
            }
            ApplyPreferences(dialog.Result());
            break;
        }
        default:
            break;
    }
}

void CMainDlg::DrainStickInbox() {
    pump_->Drain();
}

void CMainDlg::OnIntervalChanged(int) {
    engine_->ApplyUpdateInterval();
}

void CMainDlg::OnAutoOpenClicked(bool checked) {
    SetAutoOpen(checked);
    BringToFront();
}

void CMainDlg::OnTimer(int timerId) {
    if (timerId == kMissingCheckTimerId) grid_->AgeTick();
    engine_->HandleTimer(timerId);
}

void CMainDlg::OnCellClicked(int row, int column, const QPoint& globalPos) {
    if (row < 0 || static_cast<size_t>(row) >= grid_->Table().size()) return;
    if (column == kColumnBeep) {
        engine_->PressTagButton(static_cast<size_t>(row));
    } else if (column >= kColumnSignal && column <= kColumnLastComm) {
        ShowTagMenu(row, column, globalPos);
    }
}

void CMainDlg::OnCellRightClicked(int row, int column, const QPoint& globalPos) {
    if (row < 0) return;
    ShowTagMenu(row, column, globalPos);
}

void CMainDlg::OnCellActivated(int row, int column) {
    if (row < 0 || static_cast<size_t>(row) >= grid_->Table().size()) return;
    if (column == kColumnBeep) {
        engine_->PressTagButton(static_cast<size_t>(row));
        return;
    }
    // At the bottom-left corner of the cell.
    int display = grid_->Header().visualIndex(column);
    std::optional<QPoint> at = CellMenuAnchor(*grid_, row, display);
    ShowTagMenu(row, column, at ? *at : QCursor::pos());
}

void CMainDlg::OnItemModified(int row, int) {
    if (row < 0 || static_cast<size_t>(row) >= grid_->Table().size()) return;
    // The list redrew the row itself; the bus and the broker show the name and comment too.
    engine_->events.TagChanged(static_cast<size_t>(row));
    if (cloud_->InUse())
        cloud_->UploadTag(grid_->Table()[static_cast<size_t>(row)], kUploadCodeLocalChange);
}

void CMainDlg::ShowTagMenu(int row, int column, const QPoint& globalPos) {
    if (row < 0 || static_cast<size_t>(row) >= grid_->Table().size()) return;
    const int slaveId = grid_->Table()[static_cast<size_t>(row)].ID;
    // Answers waiting for the window are handled first, so the menu shows the latest state.
    // They may remove rows: the menu is for the tag clicked on, wherever it now is.
    QCoreApplication::sendPostedEvents(this);
    const auto clicked = grid_->Table().FindBySlaveId(slaveId);
    if (!clicked) return;
    const CTagInfo& record = *clicked->record;
    std::vector<MenuEntry> entries = BuildTagMenu(record, column, engine_->beepDuration);
    int chosen = ExecTagMenu(entries, globalPos, this);
    if (chosen <= 0) return;
    // The menu ran its own event loop: answers may have removed rows meanwhile, so the row
    // number may now be another tag's. Commands for every tag run without one.
    auto found = grid_->Table().FindBySlaveId(slaveId);
    engine_->RunTagCommand(chosen, found ? found->index : grid_->Table().size());
}

// ---- IStickLinkView --------------------------------------------------------------------------

void CMainDlg::SetTitle(const std::string& title) {
    setWindowTitle(Q(title));
}

void CMainDlg::SetStatusText(const std::string& text) {
    statusBar_->showMessage(Q(text));
}

void CMainDlg::EnableControls(bool enable) {
    statusBar_->setEnabled(enable);
    updateButton_->setEnabled(enable);
    addNewButton_->setEnabled(enable);
    grid_->setEnabled(enable);
    intervalCombo_->setEnabled(enable);
    grid_->RedrawAll();
    // The controls follow the stick: enabled exactly while it is open.
    engine_->events.LinkChanged(enable);
}

void CMainDlg::BringToFront() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void CMainDlg::StartTimer(unsigned id, unsigned milliseconds) {
    StartTimer(static_cast<int>(id), static_cast<int>(milliseconds));
}

void CMainDlg::KillTimer(unsigned id) {
    KillTimer(static_cast<int>(id));
}

void CMainDlg::EndDialog(int code) {
    done(code);
}

void CMainDlg::ShowMessage(const std::string& text) {
    if (terminating_ || shutDown_) return;
    QMessageBox box(QMessageBox::NoIcon, QString(), Q(text), QMessageBox::Ok, this);
    box.exec();
}

void CMainDlg::Terminate() {
    terminating_ = true;
    // Open menus, nested boxes and dialogs end first; the window's own loop then ends, and the
    // normal shut-down saves everything.
    CloseOpenMenus();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog != this && dialog->isVisible())
            dialog->reject();
    }
    QTimer::singleShot(0, this, [this] { reject(); });
}

void CMainDlg::PostDeviceChange(uint32_t event) {
    QCoreApplication::postEvent(this, new CDeviceChangeEvent(event));
}

void CMainDlg::PostStickMessage(const StickMessage& message) {
    inbox_.PostStickMessage(message);
}

// ---- IEngineHost -----------------------------------------------------------------------------

void CMainDlg::RedrawRow(size_t index) {
    grid_->InvalidateRow(static_cast<int>(index));
    engine_->events.TagChanged(index);
}

void CMainDlg::RedrawAll() {
    grid_->TableChanged();
    grid_->RedrawAll();
    engine_->events.TagChanged(engine_->table().size());
}

void CMainDlg::StartTimer(int timerId, int periodMs) {
    timers_->Start(timerId, periodMs);
    // One wake-up every 10 s serves the missing check and the ages of the list.
    if (timerId == kMissingCheckTimerId) grid_->SetAgesTickedFromOutside(true);
}

void CMainDlg::KillTimer(int timerId) {
    timers_->Kill(timerId);
    if (timerId == kMissingCheckTimerId) grid_->SetAgesTickedFromOutside(false);
}

BoxAnswer CMainDlg::MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                               BoxButtons buttons) {
    // Closing down: questions get the answer that changes nothing.
    if (terminating_ || shutDown_)
        return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Cancel;
    QMessageBox::Icon qicon = icon == BoxIcon::Information ? QMessageBox::Information
                              : icon == BoxIcon::Warning   ? QMessageBox::Warning
                                                           : QMessageBox::Critical;
    QMessageBox::StandardButtons qbuttons = buttons == BoxButtons::Ok ? QMessageBox::Ok
                                            : buttons == BoxButtons::OkCancel
                                                ? QMessageBox::Ok | QMessageBox::Cancel
                                                : QMessageBox::Yes | QMessageBox::No;
    // The wait cursor must not hide that the program asks something.
    bool waiting = waitCursorDepth_ > 0;
    if (waiting) QApplication::restoreOverrideCursor();
    QMessageBox box(qicon, Q(caption), Q(text), qbuttons, this);
    // Texts may hold paths and names from outside: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    int answer = box.exec();
    if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
    switch (answer) {
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        case QMessageBox::Ok:
            return BoxAnswer::Ok;
        default:
            return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Cancel;
    }
}

void CMainDlg::SetWaitCursor(bool on) {
    if (on) {
        if (waitCursorDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (waitCursorDepth_ > 0) {
        if (--waitCursorDepth_ == 0) QApplication::restoreOverrideCursor();
    }
}

void CMainDlg::SelectOnlyRow(size_t index) {
    grid_->SelectOnly(static_cast<int>(index));
}

void CMainDlg::EditCell(size_t index, int column) {
    grid_->EditCell(static_cast<int>(index), grid_->Header().visualIndex(column));
}

void CMainDlg::AutoSizeColumns() {
    for (int column = 0; column < kTagGridColumnCount; ++column) grid_->AutoSizeColumn(column);
    grid_->RedrawAll();
}

MotionOptionsResult CMainDlg::RunMotionOptionsDialog(size_t index) {
    return CMotionSensorOptionsDlg::Run(grid_->Table(), index, TestAudio(), this,
                                        PrivacyPolicyUrl(cloud_->ServiceUrl()));
}

BasicOptionsResult CMainDlg::RunBasicOptionsDialog(size_t index) {
    return CBasicTagOptionsDlg::Run(grid_->Table(), index, TestAudio(), this,
                                    PrivacyPolicyUrl(cloud_->ServiceUrl()));
}

TestAudioCallback CMainDlg::TestAudio() {
    return [this](const std::string& sound, int volume) { engine_->TestAlertSound(sound, volume); };
}

AddTagWizardResult CMainDlg::RunAddTagWizard(int slaveId, const AssociationBlock& block) {
    CUsbStickWizardLink link(stick_);
    CAddTagWizard wizard(link, slaveId, block, this);
    // While it is open the wizard's finding page owns the stick and its device changes.
    wizard_ = &wizard;
    wizard.exec();
    wizard_ = nullptr;
    // The page may have closed or reopened the stick: bring the window's state up to date.
    // Answers to commands sent before the wizard reached its page went there, not to this
    // window; a wizard cancelled before its page leaves them on their way here.
    // Answers the page took were answered: a migration among them is not one cut off, even
    // when the stick was lost afterwards.
    if (link.TookReports()) engine_->ForgetAwaitedAnswers();
    if (!stick_.IsOpen()) engine_->OnStickClosed();
    PostDeviceChange(kDeviceConfigChanged);
    return wizard.Result();
}

void CMainDlg::OnDeviceChange(uint32_t event) {
    // Closed for good: the logout wait runs the event loop, and a search then would open the
    // stick again and start the timers after everything was saved.
    if (shutDown_) return;
    if (wizard_)
        wizard_->DeviceChange(event);
    else
        link_->OnDeviceChange(event);
}

int CMainDlg::IntervalSelection() {
    return intervalCombo_->currentIndex();
}

void CMainDlg::SetAutoOpen(bool on) {
    autoOpen_ = on;
    if (applyAutoOpen_)
        applyAutoOpen_(*userStore_, on);
    else
        userStore_->SetDword("autoOpen", on ? 1 : 0);
}

// ---- IOnlineHost -----------------------------------------------------------------------------

bool CMainDlg::StatusBarEnabled() {
    return statusBar_->isEnabled();
}

void CMainDlg::ShowWarningBox(const std::string& text, const std::string& caption) {
    if (terminating_ || shutDown_) return;
    QMessageBox box(QMessageBox::Warning, Q(caption), Q(text), QMessageBox::Ok, this);
    // The text holds the service's reply, often an HTML error page: shown as the text it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void CMainDlg::OfferUpdate(const VersionOffer& offer, bool userAsked) {
    if (terminating_ || shutDown_) return;
    UpdateEnvironment environment;
    environment.network = &cloud_->Network();
    RunUpdateOffer(this, offer, userAsked, environment);
}

}  // namespace kestrova
