/*
 * Supplies the parts that the tag options dialogs share: a clickable link label, an email box,
 * slider setup and a dialog base. The base constructor creates no controls, so a derived dialog
 * calls BuildAlertControls, then AddAlertControls, and BuildButtonRow while it is being
 * constructed. On OK the derived accept calls RecordForOk, which finds the record, reads the
 * address from the email box and adds it to the shared set. That set belongs to the caller and
 * must outlive the dialog, as must the table behind a locator.
 */
#include "ui/options/OptionsWidgets.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

namespace kestrova {

CHyperlinkLabel::CHyperlinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ApplyLinkColour();
}

void CHyperlinkLabel::ApplyLinkColour() {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Link));
    setPalette(pal);
}

void CHyperlinkLabel::changeEvent(QEvent* event) {
    // setPalette raises this event again from inside ApplyLinkColour; the comparison ends the
    // cycle, because by then the two colours agree. When a theme change makes them differ, the
    // link colour is copied anew.
    if (event->type() == QEvent::PaletteChange &&
        palette().color(QPalette::WindowText) != palette().color(QPalette::Link)) {
        ApplyLinkColour();
    }
    QLabel::changeEvent(event);
}

void CHyperlinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CHyperlinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        event->accept();
        // A press dragged off the link and released elsewhere is no click.
        if (rect().contains(event->position().toPoint())) Open();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CHyperlinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        // An unaccepted Enter would travel on to the dialog and press its default button, OK.
        event->accept();
        Open();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CHyperlinkLabel::Open() {
    // The signal goes out even without a valid address; only the opening is skipped, as with a
    // default-constructed QUrl.
    emit activated(url_);
    if (!url_.isValid()) return;
    if (opener_) {
        opener_(url_);
    } else {
        QDesktopServices::openUrl(url_);
    }
}

CEmailCombo::CEmailCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // Without a completer, a new address that begins like a known one stays as typed.
    setCompleter(nullptr);
    setMinimumContentsLength(24);
    // The width follows the 24 characters set above, not the longest address in the list.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

void CEmailCombo::Fill(const std::set<std::string>& known, const std::string& preferred,
                       const std::string& fallback) {
    clear();
    // sources_ pairs each text shown with its original bytes, because bytes that are not valid
    // UTF-8 would not survive the trip through QString and back.
    sources_.clear();
    std::vector<std::pair<QString, std::string>> entries;
    entries.reserve(known.size());
    for (const std::string& address : known) {
        entries.emplace_back(QString::fromStdString(address), address);
    }
    // The list reads alphabetically, whatever the case; equal-looking entries keep byte order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // The set hands its entries over in byte order, capitals first, so "Beta" comes before
        // "alpha"; this comparison puts "alpha" first.
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    for (const auto& [shown, bytes] : entries) {
        addItem(shown);
        sources_.emplace_back(shown, bytes);
    }

    const std::string& opening = !preferred.empty() ? preferred : fallback;
    if (!opening.empty()) {
        // Dropping the selection empties the edit field, so it has to come before the text is set.
        setCurrentIndex(-1);
        const QString shown = QString::fromStdString(opening);
        setEditText(shown);
        // Placed first so that StoredText finds it ahead of another address that looks the same on
        // screen.
        sources_.insert(sources_.begin(), {shown, opening});
    } else if (count() > 0) {
        setCurrentIndex(0);
    } else {
        setCurrentIndex(-1);
        setEditText(QString());
    }
}

std::string CEmailCombo::StoredText() const {
    const QString text = currentText();
    // Text that matches an entry gives back its stored bytes; anything else typed by the user is
    // encoded as UTF-8.
    for (const auto& [shown, bytes] : sources_) {
        if (shown == text) return bytes;
    }
    return text.toStdString();
}

void SetUpTrackbar(QSlider* slider, int maximum, int position) {
    slider->setOrientation(Qt::Horizontal);
    // The range comes before the value, since a new slider ends at 99 and would cut a larger one.
    slider->setRange(0, maximum);
    slider->setSingleStep(1);
    // A maximum of 255 gives a page step of 51 and 100 gives 20; below 5 the division yields 0 and
    // the floor of 1 applies.
    slider->setPageStep(std::max(1, maximum / 5));
    slider->setValue(std::clamp(position, 0, maximum));
}

QString ControlName(int id) {
    return QStringLiteral("c%1").arg(id);
}

CTagOptionsDialog::CTagOptionsDialog(CTagInfo& record, std::set<std::string>& knownEmailAddresses,
                                     TestAudioCallback testAudio, QWidget* parent)
    : QDialog(parent),
      record_(&record),
      knownEmailAddresses_(knownEmailAddresses),
      testAudio_(std::move(testAudio)) {}

void CTagOptionsDialog::BuildAlertControls(QWidget* group, const QString& beepPcText,
                                           const QUrl& privacyPolicyUrl) {
    sendEmail_ = new QCheckBox(QStringLiteral("Send &email to:"), group);
    sendEmail_->setObjectName(ControlName(kIdSendEmail));
    email_ = new CEmailCombo(group);
    email_->setObjectName(ControlName(kIdEmail));
    privacyPolicy_ = new CHyperlinkLabel(QStringLiteral("Privacy Policy"), group);
    privacyPolicy_->setObjectName(ControlName(kIdPrivacyPolicy));
    privacyPolicy_->SetUrl(privacyPolicyUrl);

    beepPc_ = new QCheckBox(beepPcText, group);
    beepPc_->setObjectName(ControlName(kIdBeepPc));
    volumeLabel_ = new QLabel(QStringLiteral("&Volume:"), group);
    volume_ = new QSlider(Qt::Horizontal, group);
    volume_->setObjectName(ControlName(kIdVolume));
    volumeLabel_->setBuddy(volume_);
    testAudioButton_ = new QPushButton(QStringLiteral("&Test Audio"), group);
    testAudioButton_->setObjectName(ControlName(kIdTestAudio));
    // With auto-default on, focusing this button would make it the default in place of OK.
    testAudioButton_->setAutoDefault(false);
}

void CTagOptionsDialog::AddAlertControls(QGridLayout* grid, int row) {
    grid->addWidget(sendEmail_, row, 0, 1, 2);
    grid->addWidget(email_, row, 2, 1, 2);
    grid->addWidget(privacyPolicy_, row + 1, 2, 1, 2, Qt::AlignLeft);
    grid->addWidget(beepPc_, row + 2, 0, 1, 4);
    // The empty cell in column 0 indents the volume row beneath its check box.
    grid->addItem(new QSpacerItem(16, 0, QSizePolicy::Fixed), row + 3, 0);
    grid->addWidget(volumeLabel_, row + 3, 1);
    grid->addWidget(volume_, row + 3, 2);
    grid->addWidget(testAudioButton_, row + 3, 3);
}

QHBoxLayout* CTagOptionsDialog::BuildButtonRow() {
    applyToAllCheck_ = new QCheckBox(QStringLiteral("&Apply to All Tags"), this);
    applyToAllCheck_->setObjectName(ControlName(kIdApplyToAll));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(ControlName(kIdOk));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(ControlName(kIdCancel));
    cancel_->setAutoDefault(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(applyToAllCheck_);
    bottom->addStretch(1);
    bottom->addWidget(ok_);
    bottom->addWidget(cancel_);

    // accept is virtual, so the click reaches the derived dialog's override.
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    return bottom;
}

void CTagOptionsDialog::SetUrlOpener(UrlOpener opener) {
    privacyPolicy_->SetOpener(std::move(opener));
}

CTagInfo* CTagOptionsDialog::RecordForOk(std::string* address) {
    // Without a locator, the record given to the constructor is used. On null, neither the address
    // nor the set has been touched.
    CTagInfo* record = locate_ ? locate_() : record_;
    if (record == nullptr) return nullptr;
    *address = email_->StoredText();
    knownEmailAddresses_.insert(*address);
    return record;
}

void CTagOptionsDialog::PlayTestAudio(const std::string& sound) {
    if (testAudio_) testAudio_(sound, volume_->value());
}

std::function<CTagInfo*()> CTagOptionsDialog::LocatorBySlaveId(CTagTable& table, size_t index) {
    // The id is copied now, so index has to be valid only during this call. Later the row may have
    // moved or gone, and null then means that no record with this id was found.
    const int slaveId = table[index].ID;
    return [&table, slaveId]() -> CTagInfo* {
        const auto found = table.FindBySlaveId(slaveId);
        return found ? found->record : nullptr;
    };
}

}  // namespace kestrova
