/*
 * Lets the user pick a new radio configuration for the tags and starts the migration to it. The
 * constructor creates the controls, then fills them from the stick's configurations; after that
 * each change in a list updates the selection and the estimates that depend on it. If some tags
 * are still migrating, the dialog opens in a retry form with its lists locked, and can only repeat
 * the unfinished migration. MigrateAll() is the way in: it checks the stick, runs the dialog and
 * sends the migration only after it was accepted.
 */
#include "ui/migrate/MigrateDlg.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>
#include <cstdio>

#include "tags/Migration.h"

namespace kestrova {

namespace {

const char kCaption[] = "Migrate Wireless Configuration";
const char kExplanation[] =
    "Wireless Configuration Migration allows you to re-program the flash memory in each tag to "
    "1) use a different frequency to resolve interference problems, and 2) fine tune the "
    "trade-off among range, battery life and response time. ";
// Takes the place of kExplanation in the retry form; %1 becomes the names of the tags still
// migrating.
const char kRetryFormat[] =
    "The following tags must either complete migration or be unassociated before you can pick "
    "a different configuration:\n%1";
const char kMigrateText[] = "Migrate";
const char kRetryText[] = "Retry Program These Tags";
const char kNotConnectedText[] = "Please connect the USB stick";
const char kProductName[] = "Kestrova";
// Height of the explanation box in text lines. A longer text, such as a long list of tag names,
// scrolls.
constexpr int kExplanationLines = 5;

// Reads the string as UTF-8, which tag names may need; the fixed texts here are plain Latin-1 and
// go through QLatin1String.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QComboBox* NewList(QWidget* parent, const char* name) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    // Keeps the list as wide as its widest entry, also for the entries FillLists() adds later.
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return list;
}

// Each entry carries its radio code as item data. SelectValue() finds an entry by that code and
// OnNewSelection() reads it back, so the order of the entries has no meaning for the
// configuration.
void FillLists(QComboBox* frequency, QComboBox* dataRate, QComboBox* response) {
    for (const auto& choice : kDataRateChoices) {
        dataRate->addItem(QLatin1String(choice.text), int{choice.DR});
    }
    for (const auto& choice : kResponseChoices) {
        response->addItem(QLatin1String(choice.text), int{choice.AI});
    }
    for (int i = 0; i < kFrequencyChoiceCount; ++i) {
        frequency->addItem(Q(FrequencyChoiceText(i)), int{FrequencyChoiceCode(i)});
    }
}

// A value from an edited data file may be in no list: the list then shows no selection.
void SelectValue(QComboBox* list, int value) {
    // findData() gives -1 for an unlisted value, and index -1 clears the list. The unlisted value
    // stays in the configuration until the user picks another.
    list->setCurrentIndex(list->findData(value));
}

void SelectConfig(const CRadioConfig& config, QComboBox* frequency, QComboBox* dataRate,
                  QComboBox* response) {
    SelectValue(frequency, config.Freq);
    SelectValue(dataRate, config.DR);
    SelectValue(response, config.AI);
}

}  // namespace

// The text is cut at 63 characters, far more than it needs: a range of 120 gives "Estimated Range:
// 120m".
std::string RangeEstimateText(const CRadioConfig& config) {
    char text[64];
    std::snprintf(text, sizeof text, "Estimated Range: %dm", EstimatedRangeMeters(config));
    return text;
}

// Rounded to one decimal, so 14.26 months reads "14.3 months".
std::string BatteryEstimateText(const CRadioConfig& config) {
    char text[64];
    std::snprintf(text, sizeof text, "Estimated Battery Life: %.1f months",
                  EstimatedBatteryMonths(config));
    return text;
}

CMigrateDlg::CMigrateDlg(CStickRadio& stick, CTagTable& table, ITagPersistence& store,
                         QWidget* parent)
    : QDialog(parent),
      stick_(stick),
      table_(table),
      store_(store),
      selection_(stick.newConfig),
      migratingNames_(MigratingNames(table)) {
    // With no tag migrating, the stick's present configuration stands on both sides and the user
    // changes the right one. With a migration unfinished, the left side shows the configuration
    // the tags are leaving and the right side the one they are moving to.
    shownOld_ = migratingNames_.empty() ? stick.newConfig : stick.oldConfig;
    BuildControls();
    Initialise();
}

CMigrateDlg::~CMigrateDlg() = default;

// Creates and arranges the controls without any configuration values. It has to run before
// Initialise(), which fills the lists and labels made here.
void CMigrateDlg::BuildControls() {
    setWindowTitle(QLatin1String(kCaption));
    setObjectName(QStringLiteral("migrateDialog"));

    explanation_ = new QPlainTextEdit(this);
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setReadOnly(true);
    explanation_->setFrameShape(QFrame::NoFrame);
    // The text is only for reading, so Tab passes it by and the focus goes to the lists.
    explanation_->setFocusPolicy(Qt::NoFocus);
    // Tag names joined with commas make one long word: it must still wrap.
    explanation_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    explanation_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    explanation_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Gives the text box the window's background, so that it looks like a label while it can still
    // scroll.
    QPalette palette = explanation_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    explanation_->setPalette(palette);
    // Five lines plus the document's margin above and below: with a line spacing of 15 and a
    // margin of 4 that is 75 + 8 = 83 pixels.
    explanation_->setFixedHeight(explanation_->fontMetrics().lineSpacing() * kExplanationLines +
                                 2 * static_cast<int>(explanation_->document()->documentMargin()));

    auto* oldGroup = new QGroupBox(QStringLiteral("Old Configuration"), this);
    oldFrequency_ = NewList(oldGroup, "oldFrequency");
    oldDataRate_ = NewList(oldGroup, "oldDataRate");
    oldResponse_ = NewList(oldGroup, "oldResponse");
    oldBattery_ = new QLabel(QStringLiteral("Estimated Battery Life: "), oldGroup);
    oldBattery_->setObjectName(QStringLiteral("oldBattery"));
    oldRange_ = new QLabel(QStringLiteral("Estimated Range: "), oldGroup);
    oldRange_->setObjectName(QStringLiteral("oldRange"));
    auto* oldForm = new QFormLayout(oldGroup);
    oldForm->addRow(QStringLiteral("Frequency:"), oldFrequency_);
    oldForm->addRow(QStringLiteral("Data Rate:"), oldDataRate_);
    oldForm->addRow(QStringLiteral("Response:"), oldResponse_);
    oldForm->addRow(oldBattery_);
    oldForm->addRow(oldRange_);
    // The old configuration is for comparison only and cannot be changed in either form of the
    // dialog.
    for (QComboBox* list : {oldFrequency_, oldDataRate_, oldResponse_}) list->setEnabled(false);

    auto* newGroup = new QGroupBox(QStringLiteral("New Configuration"), this);
    newFrequency_ = NewList(newGroup, "newFrequency");
    newDataRate_ = NewList(newGroup, "newDataRate");
    newResponse_ = NewList(newGroup, "newResponse");
    newBattery_ = new QLabel(QStringLiteral("Estimated Battery Life: "), newGroup);
    newBattery_->setObjectName(QStringLiteral("newBattery"));
    newRange_ = new QLabel(QStringLiteral("Estimated Range: "), newGroup);
    newRange_->setObjectName(QStringLiteral("newRange"));
    auto* newForm = new QFormLayout(newGroup);
    // The form layout ties each label to its list, so Alt+F moves to the new frequency. The old
    // lists have no such keys, as they are disabled.
    newForm->addRow(QStringLiteral("&Frequency:"), newFrequency_);
    newForm->addRow(QStringLiteral("&Data Rate:"), newDataRate_);
    newForm->addRow(QStringLiteral("&Response:"), newResponse_);
    newForm->addRow(newBattery_);
    newForm->addRow(newRange_);

    migrateButton_ = new QPushButton(QLatin1String(kMigrateText), this);
    migrateButton_->setObjectName(QStringLiteral("migrateButton"));
    migrateButton_->setDefault(true);
    migrateButton_->setAutoDefault(true);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // Keeps Enter on the Migrate button, even while Cancel has the focus.
    cancelButton_->setAutoDefault(false);
    // Accepting only closes the dialog; the sending is left to MigrateAll() once exec() has
    // returned.
    connect(migrateButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    auto* groups = new QHBoxLayout;
    groups->addWidget(oldGroup);
    groups->addWidget(newGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(migrateButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation_);
    layout->addLayout(groups);
    layout->addLayout(buttons);

    setTabOrder(newFrequency_, newDataRate_);
    setTabOrder(newDataRate_, newResponse_);
    setTabOrder(newResponse_, migrateButton_);
    setTabOrder(migrateButton_, cancelButton_);
}

// Fills the lists before selecting in them, because SelectValue() can only find entries that are
// already there.
void CMigrateDlg::Initialise() {
    FillLists(oldFrequency_, oldDataRate_, oldResponse_);
    FillLists(newFrequency_, newDataRate_, newResponse_);
    SelectConfig(shownOld_, oldFrequency_, oldDataRate_, oldResponse_);
    SelectConfig(selection_, newFrequency_, newDataRate_, newResponse_);

    if (RetryMode()) {
        migrateButton_->setText(QLatin1String(kRetryText));
        explanation_->setPlainText(QLatin1String(kRetryFormat).arg(Q(migratingNames_)));
        // A retry has to use the configuration the unfinished tags were promised, so the lists are
        // locked and the selection stays at the stick's new configuration.
        for (QComboBox* list : {newFrequency_, newDataRate_, newResponse_}) {
            list->setEnabled(false);
        }
    } else {
        explanation_->setPlainText(QLatin1String(kExplanation));
    }

    newRange_->setText(Q(RangeEstimateText(selection_)));
    newBattery_->setText(Q(BatteryEstimateText(selection_)));
    oldRange_->setText(Q(RangeEstimateText(shownOld_)));
    oldBattery_->setText(Q(BatteryEstimateText(shownOld_)));

    // Connected only now: the selections made above are not the user's.
    for (QComboBox* list : {newFrequency_, newDataRate_, newResponse_}) {
        connect(list, &QComboBox::currentIndexChanged, this,
                [this, list](int index) { OnNewSelection(list, index); });
    }
}

// Stores the picked code in the field that belongs to the list, then updates the button and the
// estimates. An index of -1 means nothing is selected and leaves the selection as it was.
void CMigrateDlg::OnNewSelection(QComboBox* list, int index) {
    if (index < 0) return;
    const int value = list->itemData(index).toInt();
    if (list == newDataRate_) {
        selection_.DR = static_cast<uint8_t>(value);
    } else if (list == newResponse_) {
        selection_.AI = static_cast<uint8_t>(value);
    } else {
        selection_.Freq = static_cast<uint16_t>(value);
    }

    // After a change the button is on only while the choice differs from the old configuration:
    // picking another data rate turns it on, and going back to the first one turns it off.
    migrateButton_->setEnabled(!(selection_ == shownOld_));

    // The data rate affects both estimates, the response time only the battery life. A new
    // frequency leaves both as they are.
    if (list == newDataRate_) {
        newRange_->setText(Q(RangeEstimateText(selection_)));
        newBattery_->setText(Q(BatteryEstimateText(selection_)));
    } else if (list == newResponse_) {
        newBattery_->setText(Q(BatteryEstimateText(selection_)));
    }
}

// Returns the dialog's result code, or 0, the value of QDialog::Rejected, if no stick is open at
// the start. Accepted means that the button was pressed, not that a migration was sent.
int CMigrateDlg::MigrateAll() {
    if (!stick_.IsOpen()) {
        // The box belongs to the parent window, since this dialog has not been shown yet.
        QMessageBox box(QMessageBox::Warning, QLatin1String(kProductName),
                        QLatin1String(kNotConnectedText), QMessageBox::Ok, parentWidget());
        box.exec();
        return 0;
    }
    const int code = exec();
    // The stick may have gone while the dialog was open.
    if (code != QDialog::Accepted || !stick_.IsOpen()) return code;
    // The last argument is true for a newly chosen configuration and false for a retry of the
    // unfinished tags.
    SendMigration(table_, stick_, store_, selection_, !RetryMode());
    return code;
}

}  // namespace kestrova
