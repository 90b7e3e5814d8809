/*
 * Leads the user through adding one tag: switching it on, finding and programming it, naming it,
 * and a closing page. Stick messages and device changes are posted as events to the finding page,
 * which hands them to its finder; the finder calls back into the page to set texts, buttons, the
 * timer and the list, or to open and close the stick. Next on that page only starts the
 * programming, and the finder's later request for the naming page moves the wizard on. The finder
 * starts at the first visit to its page and is ended once, by done or by the destructor, before
 * the stick link goes away.
 */
#include "ui/wizard/AddTagWizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>

#include "res/wizard/WizardArt.h"
#include "stick/UsbStick.h"
#include "stick/hid/HidErrors.h"
#include "stick/qt/DeviceNotifier.h"
#include "ui/grid/TagGridIcons.h"

namespace kestrova {

namespace {

// Holds its own StickMessage member, because the event is handled later from the queue, when the
// sender's variable may be gone.
class CStickEvent final : public QEvent {
public:
    explicit CStickEvent(const StickMessage& message)
        : QEvent(kWizardStickEventType), message(message) {}
    StickMessage message;
};

// DeviceChange sorts the codes before it posts, so the handler acts on the arrival of the event
// and does not read the code again.
class CDeviceChangeEvent final : public QEvent {
public:
    explicit CDeviceChangeEvent(uint32_t code) : QEvent(kWizardDeviceChangeEventType), code(code) {}
    uint32_t code;
};

constexpr uint32_t kDeviceQueryRemoveFailed = 0x8003;

// The trailing spaces count: the finding page measures these texts to set the column widths, so
// trimming them would make the columns narrower.
constexpr std::array<const char*, 3> kFoundColumns = {
    "Name                                                 ",
    "Signal Strength",
    "Battery             ",
};
constexpr int kColumnPadding = 15;
constexpr int kListImageSize = 16;

// Reads the bytes as UTF-8, as QString::fromStdString does.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QFont TitleFont() {
    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(12);
    font.setBold(true);
    return font;
}

// A wrapped label's height depends on its width, which is why FitCurrentPage has to measure the
// pages again once they are shown.
QLabel* WrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Set on the page and not on the wizard, so the finding and naming pages do not get the picture.
void SetExteriorArt(QWizardPage& page) {
    page.setPixmap(QWizard::WatermarkPixmap, WizardWatermark(page.devicePixelRatioF()));
}

}  // namespace

// ---- The stick ---------------------------------------------------------------------------------

CStickRadio& CUsbStickWizardLink::Radio() {
    return stick_;
}

bool CUsbStickWizardLink::Open() {
    // Whether this worked is read from IsOpen afterwards, not from the call itself.
    stick_.Open(kStickMatchText);
    return stick_.IsOpen();
}

void CUsbStickWizardLink::Close() {
    stick_.Close();
}

void CUsbStickWizardLink::RegisterNotifications(IStickMessageSink* sink) {
    // Stays set after UnregisterNotifications: it tells that the wizard has taken over the reports
    // at some time, not that it receives them now.
    tookReports_ = true;
    stick_.RegisterNotifications(sink);
}

void CUsbStickWizardLink::UnregisterNotifications() {
    stick_.UnregisterNotifications();
}

std::string CUsbStickWizardLink::ErrorText(uint32_t code) {
    // The namespace is needed here: a plain ErrorText would find this method and call itself
    // without end.
    return kestrova::ErrorText(code);
}

BoxAnswer ShowWizardMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                               BoxIcon icon, BoxButtons buttons) {
    const QMessageBox::Icon qicon = icon == BoxIcon::Information ? QMessageBox::Information
                                    : icon == BoxIcon::Warning   ? QMessageBox::Warning
                                                                 : QMessageBox::Critical;
    const QMessageBox::StandardButtons qbuttons = buttons == BoxButtons::Ok ? QMessageBox::Ok
                                                  : buttons == BoxButtons::OkCancel
                                                      ? QMessageBox::Ok | QMessageBox::Cancel
                                                      : QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(qicon, Q(caption), Q(text), qbuttons, parent);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return BoxAnswer::Yes;
        case QMessageBox::No:
            return BoxAnswer::No;
        case QMessageBox::Ok:
            return BoxAnswer::Ok;
        default:
            // A result other than Yes, No or Ok counts as a refusal: No for a Yes/No box, Cancel
            // for the others, even for a box that shows only OK.
            return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Cancel;
    }
}

// ---- Welcome -----------------------------------------------------------------------------------

CWelcomePage::CWelcomePage(QWidget* parent) : QWizardPage(parent) {
    SetExteriorArt(*this);
    auto* layout = new QVBoxLayout(this);
    // The page sets no wizard title, so its heading is an ordinary label inside the layout.
    auto* title = WrappedLabel(QStringLiteral("Asscociate a new Tag with this Kestrova"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(TitleFont());
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(WrappedLabel(
        QStringLiteral("Please power-on one new Tag by pulling out the insulating film, or "
                       "inserting a new CR2032 battery if missing. "),
        this));
    auto* bullets = new QGridLayout;
    const std::array<QString, 2> points = {
        QStringLiteral("Please be sure to power-on ONLY ONE new tag at a time."),
        QStringLiteral("The new tag, if not already associated with an inventory manager, should "
                       "flash its red light"),
    };
    for (int i = 0; i < 2; ++i) {
        auto* bullet = new QLabel(QString(QChar(0x2022)), this);
        QFont font = bullet->font();
        font.setPointSize(8);
        bullet->setFont(font);
        // Aligned to the top, the bullet stays beside the first line when its text wraps.
        bullet->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        bullets->addWidget(bullet, i, 0);
        bullets->addWidget(WrappedLabel(points[static_cast<size_t>(i)], this), i, 1);
    }
    bullets->setColumnStretch(1, 1);
    layout->addLayout(bullets);
    layout->addStretch(1);
    layout->addWidget(new QLabel(QStringLiteral("Once done, click Next."), this));
}

// ---- Finding -----------------------------------------------------------------------------------

CFindingPicture::CFindingPicture(QWidget* parent) : QWidget(parent) {
    setFixedSize(kFindingFrameSize, kFindingFrameSize);
}

QSize CFindingPicture::sizeHint() const {
    return {kFindingFrameSize, kFindingFrameSize};
}

// update() only asks for a repaint, so of several frames set before the next paint just the last
// is drawn.
void CFindingPicture::SetFrame(int frame) {
    frame_ = frame;
    update();
}

// The background is filled first, so a frame without an image leaves a plain square. Drawing into
// the rectangle fits the pixmap to the widget, whatever its size in pixels.
void CFindingPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect square(0, 0, kFindingFrameSize, kFindingFrameSize);
    painter.fillRect(square, palette().color(QPalette::Button));
    const QPixmap image = FindingFrame(frame_, devicePixelRatioF());
    if (!image.isNull()) painter.drawPixmap(square, image);
}

CFindingPage::CFindingPage(CAddTagWizard& wizard, IWizardStick& stick,
                           const AssociationBlock& block)
    : QWizardPage(&wizard),
      wizard_(wizard),
      stick_(stick),
      finder_(stick.Radio(), *this, block),
      icons_(std::make_unique<CTagGridIcons>()) {
    setTitle(QStringLiteral("Finding New Tags..."));
    // The header (and its image) is only drawn for a page with a subtitle.
    setSubTitle(QStringLiteral(" "));

    status_ = WrappedLabel(QStringLiteral("Finding a new tag ...."), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture_ = new CFindingPicture(this);
    picture_->setObjectName(QStringLiteral("picture"));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("foundList"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setItemsExpandable(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(kListImageSize, kListImageSize));
    list_->setColumnCount(static_cast<int>(kFoundColumns.size()));
    QStringList headers;
    for (const char* text : kFoundColumns) headers << QString::fromLatin1(text);
    list_->setHeaderLabels(headers);
    list_->header()->setStretchLastSection(false);
    const QFontMetrics metrics(list_->header()->font());
    for (int column = 0; column < static_cast<int>(kFoundColumns.size()); ++column)
        list_->setColumnWidth(column, metrics.horizontalAdvance(headers[column]) + kColumnPadding);

    auto* top = new QHBoxLayout;
    top->addWidget(status_, 1);
    top->addWidget(picture_, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_, 1);

    timer_ = new QTimer(this);
    // The timer is only wired up here; it runs when the finder asks for it through StartTimer.
    connect(timer_, &QTimer::timeout, this, [this] { finder_.OnTimer(); });
}

// Does nothing if the wizard has already ended the page through done or its own destructor.
CFindingPage::~CFindingPage() {
    Destroy();
}

bool CFindingPage::TimerActive() const {
    return timer_->isActive();
}

// The first visit sets up the finder and then takes over the stick's messages. Later visits, after
// Back to the welcome page and Next again, only reactivate the finder. Once Destroy has run, the
// page cannot be started again.
void CFindingPage::Activate() {
    if (destroyed_) return;
    if (!created_) {
        created_ = true;
        finder_.OnCreate();
        IStickMessageSink& sink = *this;
        stick_.RegisterNotifications(&sink);
    }
    finder_.OnActivate();
    ApplyBackButton();
}

// Called on leaving the page in either direction. The registration with the stick stays, so
// messages still reach the finder while another page is shown; only Destroy ends that.
void CFindingPage::Deactivate() {
    if (!created_ || destroyed_) return;
    finder_.OnDeactivate();
}

// Runs its steps once at most and only if the page was ever activated. The flag is set before the
// other steps, so a call that comes back here returns at once, and events still in the queue are
// dropped by event().
void CFindingPage::Destroy() {
    if (!created_ || destroyed_) return;
    destroyed_ = true;
    timer_->stop();
    EndProgramming();
    // Unregistered first: the answers to the listening that resumes belong to the main window.
    stick_.UnregisterNotifications();
    finder_.OnDestroy();
}

void CFindingPage::DeviceChange(uint32_t event) {
    if (event != kDeviceConfigChanged && event != kDeviceArrival &&
        event != kDeviceQueryRemoveFailed && event != kDeviceRemoveComplete)
        return;
    // Posted and not handled at once, because CloseStick calls this from within the finder; the
    // finder gets to finish its current step before OnDeviceChange runs.
    QCoreApplication::postEvent(this, new CDeviceChangeEvent(event));
}

// QWizard asks this on every attempt to go forward. A press of Next gets false, so the page stays
// while the tag is programmed. When the finder then asks for the naming page, AdvanceFromFinding
// sets the advancing flag and calls next(), and this second pass gets true.
bool CFindingPage::validatePage() {
    if (wizard_.Advancing()) return true;
    // Next programs the tag; its answer moves the wizard on.
    if (nextEnabled_) finder_.OnNext();
    return false;
}

// Takes both private event types even when the page is not live, so messages queued before Destroy
// are swallowed and never reach an ended finder. The cast relies on this event type being used for
// CStickEvent alone.
bool CFindingPage::event(QEvent* event) {
    if (event->type() == kWizardStickEventType) {
        if (created_ && !destroyed_) HandleStickMessage(static_cast<CStickEvent*>(event)->message);
        return true;
    }
    if (event->type() == kWizardDeviceChangeEventType) {
        if (created_ && !destroyed_) finder_.OnDeviceChange();
        return true;
    }
    return QWizardPage::event(event);
}

// The report is read only for an incoming packet and the error code only for a failure. Other
// messages are ignored.
void CFindingPage::HandleStickMessage(const StickMessage& message) {
    switch (message.message) {
        case WM_PACKET_IN:
            finder_.HandleInReport(message.report);
            break;
        case WM_READ_FAILED:
            finder_.OnReadFailed(message.error);
            break;
        case WM_WRITE_FAILED:
            finder_.OnWriteFailed(message.error);
            break;
        default:
            break;
    }
}

// postEvent may be called from a thread other than the page's, and the event is then handled in
// the page's own thread. The queue owns the event and deletes it.
void CFindingPage::PostStickMessage(const StickMessage& message) {
    QCoreApplication::postEvent(this, new CStickEvent(message));
}

// Undoes SetWaitCursor(true), and may be called when nothing is being programmed. Qt keeps
// override cursors on a stack, so the flag makes sure that only the cursor this page pushed is
// taken off.
void CFindingPage::EndProgramming() {
    programming_ = false;
    if (waitCursor_) {
        waitCursor_ = false;
        QApplication::restoreOverrideCursor();
    }
    ApplyBackButton();
}

void CFindingPage::ApplyBackButton() {
    // The buttons belong to the wizard and serve all its pages, so the page leaves them alone
    // while another one is shown.
    if (wizard_.currentPage() != this) return;
    // While the association is on its way Back and Cancel stay off: leaving now would lose the
    // answer that tells whether the tag took it, and leave the tag programmed but unknown.
    wizard_.button(QWizard::BackButton)->setEnabled(backEnabled_ && !programming_);
    wizard_.button(QWizard::CancelButton)->setEnabled(!programming_);
}

void CFindingPage::SetStatusText(const std::string& text) {
    status_->setText(Q(text));
}

// Remembers what the finder wants for Back even while programming holds the button off;
// ApplyBackButton combines the two, so the wish takes effect once the programming ends.
void CFindingPage::SetButtons(bool back, bool next) {
    backEnabled_ = back;
    if (nextEnabled_ != next) {
        nextEnabled_ = next;
        // QWizard answers this signal by setting its button states again, Back among them, so
        // ApplyBackButton has to come after it.
        emit completeChanged();
    }
    ApplyBackButton();
}

void CFindingPage::ShowFrame(int frame) {
    picture_->SetFrame(frame);
}

// The timer id is ignored because the page has one timer: starting it again replaces the period,
// and KillTimer stops it whatever id it is given.
void CFindingPage::StartTimer(int, int periodMs) {
    timer_->start(periodMs);
}

void CFindingPage::KillTimer(int) {
    timer_->stop();
}

void CFindingPage::ClearFoundList() {
    list_->clear();
}

void CFindingPage::AddFoundRow(const FoundTagRow& row) {
    // Given the list as parent, the item is appended to it and owned by it; ClearFoundList deletes
    // it.
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, Q(row.name));
    item->setText(1, Q(row.signal));
    item->setText(2, Q(row.battery));
    // A negative image number means no icon; the row then shows the signal as text alone.
    if (row.signalImage >= 0) {
        const QPixmap image = icons_->Image(row.signalImage, kListImageSize, devicePixelRatioF());
        if (!image.isNull()) item->setIcon(1, QIcon(image));
    }
}

// Stands for the whole programming phase, not just the cursor: switching it on also locks Back and
// Cancel, and switching it off releases them. Repeated calls with true push only one cursor.
void CFindingPage::SetWaitCursor(bool on) {
    if (on) {
        programming_ = true;
        if (!waitCursor_) {
            waitCursor_ = true;
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
        ApplyBackButton();
    } else {
        EndProgramming();
    }
}

BoxAnswer CFindingPage::MessageBox(const std::string& text, const std::string& caption,
                                   BoxIcon icon, BoxButtons buttons) {
    // The wait cursor must not hide that the program asks something.
    const bool waiting = waitCursor_;
    if (waiting) QApplication::restoreOverrideCursor();
    const BoxAnswer answer = wizard_.AskBox(text, caption, icon, buttons);
    if (waiting) QApplication::setOverrideCursor(Qt::WaitCursor);
    return answer;
}

// Only a move to the naming page is carried out, and only while this page is shown, so a repeated
// request cannot push the wizard one page too far.
void CFindingPage::GoToPage(int pageId) {
    if (pageId == kNamingPageId && wizard_.currentPage() == this) wizard_.AdvanceFromFinding();
}

bool CFindingPage::OpenStick() {
    return stick_.Open();
}

void CFindingPage::CloseStick() {
    stick_.Close();
    // No answer comes from a closed stick.
    EndProgramming();
    // Whether the stick is still there shows only from a new search: the removal may have been
    // announced before the failure closed the stick, and would otherwise be missed.
    DeviceChange(kDeviceConfigChanged);
}

std::string CFindingPage::ErrorText(uint32_t code) {
    return stick_.ErrorText(code);
}

// ---- Naming ------------------------------------------------------------------------------------

CNamingPage::CNamingPage(int slaveId, QWidget* parent) : QWizardPage(parent) {
    setTitle(QStringLiteral("Please name this tag"));
    setSubTitle(QStringLiteral(" "));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Please assign a name to this tag"), this), 0, 0, 1,
                      2);
    // The suggestion comes from the slave id: 7 gives "Tag7". The user may change it, and done
    // reads whatever the field holds at the end.
    name_ = new QLineEdit(QStringLiteral("Tag%1").arg(slaveId), this);
    name_->setObjectName(QStringLiteral("name"));
    comment_ = new QLineEdit(this);
    comment_->setObjectName(QStringLiteral("comment"));
    auto* nameLabel = new QLabel(QStringLiteral("N&ame:"), this);
    nameLabel->setBuddy(name_);
    auto* commentLabel = new QLabel(QStringLiteral("C&omment:"), this);
    commentLabel->setBuddy(comment_);
    layout->addWidget(nameLabel, 1, 0);
    layout->addWidget(name_, 1, 1);
    layout->addWidget(commentLabel, 2, 0);
    layout->addWidget(comment_, 2, 1);
    layout->setRowStretch(3, 1);
}

// ---- Finish ------------------------------------------------------------------------------------

CFinishPage::CFinishPage(QWidget* parent) : QWizardPage(parent) {
    SetExteriorArt(*this);
    auto* layout = new QVBoxLayout(this);
    auto* title = WrappedLabel(QStringLiteral("Congratulations"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(TitleFont());
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(WrappedLabel(
        QStringLiteral("You have successfully associated a new tag with your inventory manager"),
        this));
    layout->addStretch(1);
}

// ---- The wizard --------------------------------------------------------------------------------

CAddTagWizard::CAddTagWizard(IWizardStick& stick, int slaveId, const AssociationBlock& block,
                             QWidget* parent, AddTagWizardOptions options)
    : QWizard(parent), messageBox_(std::move(options.messageBox)) {
    setWindowTitle(QString::fromLatin1(kWizardTitle));
    setWizardStyle(QWizard::ModernStyle);
    setPixmap(QWizard::LogoPixmap, WizardHeaderImage(devicePixelRatioF()));

    welcome_ = new CWelcomePage(this);
    finding_ = new CFindingPage(*this, stick, block);
    naming_ = new CNamingPage(slaveId, this);
    finish_ = new CFinishPage(this);
    // By default QWizard goes on to the next higher id, so the order of the pages follows from the
    // values of the ids and not from the order of these calls.
    setPage(kWelcomePageId, welcome_);
    setPage(kFindingPageId, finding_);
    setPage(kNamingPageId, naming_);
    setPage(kFinishPageId, finish_);
    setStartId(kWelcomePageId);

    // Once the tag is programmed there is no way back: a commit page gives exactly that. Its
    // button still reads Next.
    finding_->setCommitPage(true);
    setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));

    // Connected before the wizard is shown, so the handler hears of the first page too and
    // previousId_ is right from the start.
    connect(this, &QWizard::currentIdChanged, this, &CAddTagWizard::OnPageChanged);

    // The monitor is optional. Without one no notifier is made, and device changes come in only
    // through calls to DeviceChange.
    if (options.deviceMonitor) {
        notifier_ = new CDeviceNotifier([this](uint32_t event) { DeviceChange(event); },
                                        std::move(options.deviceMonitor), this);
    }
}

void CAddTagWizard::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    // The pages' wrapped texts ask for no height of their own, so a wizard made smaller than it
    // opens would squeeze them over one another; it opens at the size that shows them whole.
    if (!minimumSet_) {
        // Done for the first show only; a later show would otherwise turn a size the user has
        // chosen into the new minimum.
        minimumSet_ = true;
        setMinimumSize(size());
    }
    FitCurrentPage();
}

void CAddTagWizard::FitCurrentPage() {
    // QWizard sizes itself from the pages' size hints, which leave wrapped texts out; with a large
    // desktop font a page would then cut its own texts. Grow until the page's layout fits.
    QWizardPage* shown = currentPage();
    if (!shown || !shown->layout()) return;
    QLayout* pageLayout = shown->layout();
    // Brings a layout with pending changes up to date, so that the heights read below are current.
    pageLayout->activate();
    const int needed = pageLayout->hasHeightForWidth()
                           ? pageLayout->totalHeightForWidth(shown->width())
                           : pageLayout->totalMinimumSize().height();
    // With 420 needed and a page 380 high, 40 are missing: a wizard standing at its minimum height
    // of 500 gets a minimum of 540 and is resized to it. The minimum is only ever raised here, so
    // going to a page with less text does not shrink the window.
    const int missing = needed - shown->height();
    if (missing <= 0) return;
    setMinimumHeight(minimumHeight() + missing);
    resize(width(), std::max(height(), minimumHeight()));
}

// The pages are child widgets and are deleted only by the base class, after this object's own
// members are gone. The finding page still uses the wizard while it ends, so it is ended here.
// This also covers a wizard deleted without passing through done.
CAddTagWizard::~CAddTagWizard() {
    if (finding_) finding_->Destroy();
}

void CAddTagWizard::DeviceChange(uint32_t event) {
    finding_->DeviceChange(event);
}

BoxAnswer CAddTagWizard::AskBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                BoxButtons buttons) {
    // A message box handed in with the options takes the place of the real one, so the questions
    // can be answered without a window.
    if (messageBox_) return messageBox_(this, text, caption, icon, buttons);
    return ShowWizardMessageBox(this, text, caption, icon, buttons);
}

// next() asks the finding page's validatePage, which agrees only while this flag is set. It is
// cleared right after, so a later press of Next is again a request to program.
void CAddTagWizard::AdvanceFromFinding() {
    advancing_ = true;
    next();
    advancing_ = false;
}

// Keeps the finder in step with the page shown. The previous id is updated before Activate, so if
// activating leads straight to another page, the nested call still sees that the finding page is
// being left.
void CAddTagWizard::OnPageChanged(int id) {
    if (previousId_ == kFindingPageId && id != kFindingPageId) finding_->Deactivate();
    previousId_ = id;
    if (id == kFindingPageId) finding_->Activate();
    // Before the window is visible the page has no final size to measure; showEvent does the
    // fitting for that case.
    if (isVisible()) FitCurrentPage();
}

// Has three outcomes: the request is ignored while the answer to the programming is awaited,
// refused with a warning on the naming and finish pages, and passed on elsewhere, where it ends in
// done as rejected. Once the tag is programmed, the user therefore leaves through Finish.
void CAddTagWizard::reject() {
    // Escape and the window's close come here too, not only the disabled Cancel button.
    if (currentId() == kFindingPageId && finding_->Finder().programmingAwaited()) return;
    // The tag is programmed from the naming page on; leaving now would lose it.
    const int id = currentId();
    if (id == kNamingPageId || id == kFinishPageId) {
        AskBox(kAlreadyAssociatedWarning, "Warning", BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    QWizard::reject();
}

// Finish and Cancel both end here. The result is collected once, before Destroy ends the finder.
// The name and comment are filled in after a cancel as well, the name then often being just the
// suggestion, so the caller has to look at the finished flag first.
void CAddTagWizard::done(int result) {
    if (!ended_) {
        ended_ = true;
        result_.finished = result == QDialog::Accepted;
        result_.foundTags = finding_->Finder().foundTags();
        result_.name = naming_->NameEdit().text().toStdString();
        result_.comment = naming_->CommentEdit().text().toStdString();
        result_.associationSent = finding_->Finder().associationSent();
        finding_->Destroy();
    }
    QWizard::done(result);
}

AddTagWizardResult RunAddTagWizard(CUsbStick& stick, int slaveId, const AssociationBlock& block,
                                   QWidget* parent, AddTagWizardOptions options) {
    // The link is declared before the wizard and so outlives it: the wizard's destructor may still
    // have to unregister from the stick through it.
    CUsbStickWizardLink link(stick);
    CAddTagWizard wizard(link, slaveId, block, parent, std::move(options));
    // Blocks in an event loop of its own until done has run, so the result is complete when it is
    // read on the next line.
    wizard.exec();
    return wizard.Result();
}

}  // namespace kestrova
