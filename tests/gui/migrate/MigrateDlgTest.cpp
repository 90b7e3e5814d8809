// The Migrate Wireless Configuration dialog and the migration it sends, offscreen, with a stick
// that records every packet.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "tags/Migration.h"
#include "tests/support/EngineFakes.h"
#include "tests/support/QtTestApplication.h"
#include "ui/migrate/MigrateDlg.h"

namespace kestrova::test {
namespace {

using Strings = std::vector<std::string>;

// The initializer runs during static initialization, so the call is made before main starts the
// tests. The pointer itself is not read in these tests, which is why it is marked maybe_unused.
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_migrate_dlg");

// Records the store's calls together with the configurations the stick held at that moment:
// the settings must be written after the configurations changed.
class CRecordingStore final : public ITagPersistence {
public:
    explicit CRecordingStore(const CStickRadio& stick) : stick_(stick) {}
    // The text names the row, not the tag's id: "tag(1)" is the second row, whatever id that tag
    // has.
    void SaveTag(size_t index, const CTagInfo&, bool) override {
        ops.push_back("tag(" + std::to_string(index) + ")");
    }
    void SaveAllTags(const CTagTable&) override { ops.push_back("all"); }
    void SaveSettings() override {
        // Both configurations are copied here, so a later change to the stick does not alter what
        // was seen. A second call would overwrite the copies, while ops would list both calls.
        ops.push_back("settings");
        savedNew = stick_.newConfig;
        savedOld = stick_.oldConfig;
    }
    void Flush() override { ops.push_back("flush"); }

    // Calls in the order they came. Tests mostly compare the whole list, so an extra, missing or
    // reordered call fails them.
    Strings ops;
    CRadioConfig savedNew, savedOld;

private:
    const CStickRadio& stick_;
};

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// The fields are data rate, response and frequency, each as the raw value the lists store: 16 is
// 19.2kbps, 96 is "within 3.5 sec" and 2401 is 436.00MHz. The three configurations differ from
// each other in every field, so a result that mixes up two of them, even in one field, shows in a
// comparison.
const CRadioConfig kCurrent{16, 96, 2401};
const CRadioConfig kPrevious{35, 142, 3001};
const CRadioConfig kTarget{71, 255, 105};

// Sets up a fake stick on kCurrent with kPrevious as its old configuration, an empty tag table, a
// recording store and a fake clock. A test adds its tags and adjusts the stick, builds the dialog
// on them, and runs the command through RunMigrateAll or Migrate, which act as the user from
// inside the modal loop. Afterwards it compares the packets the stick took, the store's calls, the
// stick's two configurations and the rows' pending markers.
class MigrateDlgTest : public ::testing::Test {
protected:
    MigrateDlgTest() {
        SetClock(&clock);
        stick.newConfig = kCurrent;
        stick.oldConfig = kPrevious;
        stick.masterId = {0x12, 0x34, 0x56};
    }
    // The constructor handed out a pointer to the clock member, so it has to be withdrawn before
    // that member is destroyed.
    ~MigrateDlgTest() override { SetClock(nullptr); }

    // Returns the new row's index, which is unrelated to the id: tags added as 4, 9, 2 sit in rows
    // 0, 1, 2. Packets are described by id, while table checks go by row.
    size_t AddTag(int id, const std::string& name, bool migrating = false) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = name;
        tag.Migrating = migrating;
        return table.Append(tag);
    }
    // Add tags and set the stick's configurations before calling this: the lists, estimates and
    // retry mode checked right after construction come from the state at that moment.
    std::unique_ptr<CMigrateDlg> Dialog() {
        return std::make_unique<CMigrateDlg>(stick, table, store);
    }
    // Runs the command; `act` runs once the dialog (or the warning box) is up and must close it.
    int RunMigrateAll(CMigrateDlg& dialog, const std::function<void(QWidget*)>& act) {
        // MigrateAll blocks in a modal event loop, so the user's part has to come from a timer
        // that is started beforehand and fires inside that loop. The timer is local, so it is gone
        // before the variables its lambda captured by reference.
        QTimer poll;
        bool done = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (done || !modal) return;
            // Set before act runs, so a further tick, even one during act, does not run it a
            // second time. A second modal window would therefore not be handled here.
            done = true;
            act(modal);
        });
        poll.start(5);
        // The result is 1 once Migrate was clicked, even if the stick closed meanwhile, and 0
        // after a cancel or when just the warning was shown.
        return dialog.MigrateAll();
    }
    // Runs choose with the dialog already up, then clicks Migrate. The choice may be a new list
    // selection or a change behind the dialog's back, such as closing the stick. Without one, the
    // dialog is accepted as it opened; the check is needed because calling an empty std::function
    // throws.
    int Migrate(CMigrateDlg& dialog, const std::function<void(CMigrateDlg&)>& choose = {}) {
        return RunMigrateAll(dialog, [&](QWidget* modal) {
            ASSERT_EQ(modal, &dialog);
            if (choose) choose(dialog);
            dialog.MigrateButton().click();
        });
    }
    // Two tags, Hall (1) and Shed (2), sent a new migration to data rate 8 through the dialog.
    void MigrateHallAndShed(CEngineRig& rig);
    Strings Sent() { return DescribeAll(stick.Take(), stick); }
    // Builds the block a tag with this id should receive. It reads the stick's new configuration
    // at the time of the call, so call it after the migration has stored its target; earlier it
    // would describe the configuration being left.
    AssociationBlock BlockFor(int id) const {
        return BuildAssociationBlock(static_cast<uint8_t>(id), stick.masterId, stick.newConfig,
                                     clock.now);
    }

    CFakeClock clock;
    CFakeStick stick;
    CTagTable table;
    // Keeps a reference to the stick, so it must stay declared after it: members are built in
    // order of declaration and destroyed in reverse.
    CRecordingStore store{stick};
};

// Selects by stored value, not by position. findData gives -1 for a value the list lacks, and
// passing that on would clear the selection, so the check stops first. Choosing the entry that is
// already current emits no change signal, so nothing gets recomputed.
void Choose(QComboBox& list, int value) {
    const int index = list.findData(value);
    ASSERT_GE(index, 0) << value;
    list.setCurrentIndex(index);
}

// ---- Controls and texts ------------------------------------------------------------------------

TEST_F(MigrateDlgTest, NormalModeShowsTheFixedTextsAndLists) {
    auto dialog = Dialog();
    EXPECT_EQ(dialog->windowTitle(), Q("Migrate Wireless Configuration"));
    EXPECT_EQ(dialog->MigrateButton().text(), Q("Migrate"));
    EXPECT_TRUE(dialog->MigrateButton().isDefault());
    EXPECT_TRUE(dialog->MigrateButton().isEnabled());
    EXPECT_EQ(dialog->CancelButton().text(), Q("Cancel"));
    // The comparison is exact, and the blank after the last full stop belongs to the expected
    // text.
    EXPECT_EQ(dialog->Explanation().toPlainText(),
              Q("Wireless Configuration Migration allows you to re-program the flash memory in "
                "each tag to 1) use a different frequency to resolve interference problems, and "
                "2) fine tune the trade-off among range, battery life and response time. "));
    EXPECT_FALSE(dialog->RetryMode());

    QStringList groups;
    for (auto* group : dialog->findChildren<QGroupBox*>()) groups << group->title();
    EXPECT_EQ(groups, (QStringList{Q("Old Configuration"), Q("New Configuration")}));
    QStringList labels;
    for (auto* label : dialog->findChildren<QLabel*>()) {
        // The estimate labels depend on the configuration, so they are left out here. What remains
        // is the old column's three labels and then the new column's, where the ampersand marks
        // the shortcut key.
        if (!label->text().startsWith(Q("Estimated"))) labels << label->text();
    }
    EXPECT_EQ(labels, (QStringList{Q("Frequency:"), Q("Data Rate:"), Q("Response:"),
                                   Q("&Frequency:"), Q("&Data Rate:"), Q("&Response:")}));
    // The new column's labels lead to their lists.
    for (auto* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == Q("&Data Rate:")) {
            EXPECT_EQ(label->buddy(), &dialog->NewDataRate());
        }
    }

    for (QComboBox* list :
         {&dialog->OldFrequency(), &dialog->OldDataRate(), &dialog->OldResponse()}) {
        EXPECT_FALSE(list->isEnabled());
    }
    for (QComboBox* list :
         {&dialog->NewFrequency(), &dialog->NewDataRate(), &dialog->NewResponse()}) {
        EXPECT_TRUE(list->isEnabled());
    }
}

TEST_F(MigrateDlgTest, EachColumnListsTheChoicesInOrderWithTheirValues) {
    auto dialog = Dialog();
    const QStringList rates{Q("38.4kbps"), Q("19.2kbps"), Q("9.6kbps"), Q("4.8kbps")};
    const QList<int> rateValues{8, 16, 35, 71};
    const QStringList responses{Q("within 9 sec"),   Q("within 7 sec"),   Q("within 5 sec"),
                                Q("within 4 sec"),   Q("within 3.5 sec"), Q("within 3 sec"),
                                Q("within 2.5 sec"), Q("within 2 sec")};
    const QList<int> responseValues{255, 200, 142, 114, 96, 85, 71, 57};
    auto texts = [](const QComboBox& list) {
        QStringList out;
        for (int i = 0; i < list.count(); ++i) out << list.itemText(i);
        return out;
    };
    auto values = [](const QComboBox& list) {
        QList<int> out;
        for (int i = 0; i < list.count(); ++i) out << list.itemData(i).toInt();
        return out;
    };
    for (QComboBox* list : {&dialog->OldDataRate(), &dialog->NewDataRate()}) {
        EXPECT_EQ(texts(*list), rates);
        EXPECT_EQ(values(*list), rateValues);
    }
    for (QComboBox* list : {&dialog->OldResponse(), &dialog->NewResponse()}) {
        EXPECT_EQ(texts(*list), responses);
        EXPECT_EQ(values(*list), responseValues);
    }
    for (QComboBox* list : {&dialog->OldFrequency(), &dialog->NewFrequency()}) {
        // Entry i stores 105 + 8 * i and each step is 0.02MHz. Entry 287 is 105 + 2296 = 2401,
        // shown as 430.26 + 5.74 = 436.00MHz, and the last entry, 473, stores 3889.
        ASSERT_EQ(list->count(), 474);
        EXPECT_EQ(list->itemText(0), Q("430.26MHz"));
        EXPECT_EQ(list->itemData(0).toInt(), 105);
        EXPECT_EQ(list->itemText(287), Q("436.00MHz"));
        EXPECT_EQ(list->itemData(287).toInt(), 2401);
        EXPECT_EQ(list->itemText(473), Q("439.72MHz"));
        EXPECT_EQ(list->itemData(473).toInt(), 105 + 8 * 473);
    }
}

// ---- Estimates
// -----------------------------------------------------------------------------------

struct EstimateCase {
    // DR is the data rate value and AI the response value. In the table below the range follows DR
    // alone, while the battery life falls as DR rises and grows with AI.
    uint8_t DR, AI;
    const char* range;
    const char* battery;
};
// The range and battery table of the radio configuration, formatted.
const EstimateCase kEstimates[] = {
    {8, 96, "Estimated Range: 25m", "Estimated Battery Life: 14.4 months"},
    {8, 255, "Estimated Range: 25m", "Estimated Battery Life: 38.2 months"},  // 38.25
    {8, 57, "Estimated Range: 25m", "Estimated Battery Life: 8.6 months"},
    {16, 96, "Estimated Range: 30m", "Estimated Battery Life: 9.0 months"},
    {16, 255, "Estimated Range: 30m", "Estimated Battery Life: 23.9 months"},
    {16, 57, "Estimated Range: 30m", "Estimated Battery Life: 5.3 months"},
    {35, 96, "Estimated Range: 36m", "Estimated Battery Life: 4.4 months"},
    {35, 255, "Estimated Range: 36m", "Estimated Battery Life: 11.6 months"},
    {35, 57, "Estimated Range: 36m", "Estimated Battery Life: 2.6 months"},
    {71, 96, "Estimated Range: 43m", "Estimated Battery Life: 2.1 months"},
    {71, 255, "Estimated Range: 43m", "Estimated Battery Life: 5.7 months"},
    {71, 57, "Estimated Range: 43m", "Estimated Battery Life: 1.3 months"},
};

TEST_F(MigrateDlgTest, EstimatesAtOpeningForBothColumns) {
    for (const auto& c : kEstimates) {
        // The int conversions make the stream print numbers; a uint8_t would come out as a
        // character.
        SCOPED_TRACE(testing::Message() << "DR " << int{c.DR} << " AI " << int{c.AI});
        stick.newConfig = {c.DR, c.AI, 2401};
        auto dialog = Dialog();
        EXPECT_EQ(dialog->NewRange().text(), Q(c.range));
        EXPECT_EQ(dialog->NewBattery().text(), Q(c.battery));
        // With no tag migrating, the old column shows the stick's current configuration, not its
        // stored old one. That is why both columns agree here although the fixture sets oldConfig
        // to kPrevious.
        EXPECT_EQ(dialog->OldRange().text(), Q(c.range));
        EXPECT_EQ(dialog->OldBattery().text(), Q(c.battery));
    }
}

TEST_F(MigrateDlgTest, EstimatesFollowTheNewListsAndLeaveTheOldColumn) {
    for (const auto& c : kEstimates) {
        SCOPED_TRACE(testing::Message() << "DR " << int{c.DR} << " AI " << int{c.AI});
        // The starting point differs from the case in both data rate and response: {16, 96} starts
        // from {35, 57}, {8, 255} from {16, 96}. Both selections below are then real changes; if
        // one started out equal, a missing update could go unnoticed.
        stick.newConfig = {c.DR == 16 ? uint8_t{35} : uint8_t{16},
                           c.AI == 96 ? uint8_t{57} : uint8_t{96}, 2401};
        auto dialog = Dialog();
        const QString oldRange = dialog->OldRange().text();
        const QString oldBattery = dialog->OldBattery().text();
        // Changing the response first leaves the battery text computed with the old data rate, so
        // the data rate's change has to compute it again. For {71, 255}, which starts from {16,
        // 96}, the battery goes from 9.0 to 23.9 and then to 5.7 months.
        Choose(dialog->NewResponse(), c.AI);
        Choose(dialog->NewDataRate(), c.DR);
        EXPECT_EQ(dialog->NewRange().text(), Q(c.range));
        EXPECT_EQ(dialog->NewBattery().text(), Q(c.battery));
        EXPECT_EQ(dialog->OldRange().text(), oldRange);
        EXPECT_EQ(dialog->OldBattery().text(), oldBattery);
        EXPECT_EQ(dialog->Selection(), (CRadioConfig{c.DR, c.AI, 2401}));
    }
}

// Starts from kCurrent, whose estimates are 30m and 9.0 months. The response change moves the
// battery to 23.9 months, and the frequency change must leave both texts as they are.
TEST_F(MigrateDlgTest, AResponseChangeRecomputesOnlyTheBatteryAndAFrequencyChangeNeither) {
    auto dialog = Dialog();
    Choose(dialog->NewResponse(), 255);
    EXPECT_EQ(dialog->NewBattery().text(), Q("Estimated Battery Life: 23.9 months"));
    EXPECT_EQ(dialog->NewRange().text(), Q("Estimated Range: 30m"));
    Choose(dialog->NewFrequency(), 105);
    EXPECT_EQ(dialog->NewBattery().text(), Q("Estimated Battery Life: 23.9 months"));
    EXPECT_EQ(dialog->NewRange().text(), Q("Estimated Range: 30m"));
    EXPECT_EQ(dialog->Selection(), (CRadioConfig{16, 255, 105}));
}

// ---- Selections
// ----------------------------------------------------------------------------------

TEST_F(MigrateDlgTest, ListsSelectTheConfigurationAndValuesInNoListSelectNothing) {
    struct Case {
        CRadioConfig config;
        int frequency, dataRate, response;  // expected indices, -1 none
    };
    // Each field is looked up on its own: in the last case data rate 16 still selects entry 1
    // while the other two lists select nothing. The frequencies 97 and 3897 are in step with the
    // list's spacing of 8 but lie one step outside its ends.
    const Case cases[] = {
        {{16, 96, 2401}, 287, 1, 4},
        {{8, 255, 105}, 0, 0, 0},
        {{71, 57, 105 + 8 * 473}, 473, 3, 7},
        {{17, 97, 2402}, -1, -1, -1},           // between entries
        {{0, 0, 97}, -1, -1, -1},               // just before the first frequency
        {{255, 1, 105 + 8 * 474}, -1, -1, -1},  // just after the last one
        {{16, 100, 0}, -1, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.config.DR} << "/" << int{c.config.AI} << "/" << c.config.Freq);
        stick.newConfig = c.config;
        auto dialog = Dialog();
        for (QComboBox* list : {&dialog->NewFrequency(), &dialog->OldFrequency()}) {
            EXPECT_EQ(list->currentIndex(), c.frequency);
        }
        for (QComboBox* list : {&dialog->NewDataRate(), &dialog->OldDataRate()}) {
            EXPECT_EQ(list->currentIndex(), c.dataRate);
        }
        for (QComboBox* list : {&dialog->NewResponse(), &dialog->OldResponse()}) {
            EXPECT_EQ(list->currentIndex(), c.response);
        }
        // Unlisted values still give the estimates of the formulas.
        EXPECT_EQ(dialog->NewRange().text().toStdString(), RangeEstimateText(c.config));
        // Values missing from the lists must survive in the selection. Reading them back from a
        // list with no current entry would lose them, and a migration accepted unchanged would
        // then send something other than the stick's configuration.
        EXPECT_EQ(dialog->Selection(), c.config);
        EXPECT_TRUE(dialog->MigrateButton().isEnabled());
    }
}

TEST_F(MigrateDlgTest, MigrateIsDisabledExactlyWhenTheSelectionIsBackToTheCurrentConfiguration) {
    auto dialog = Dialog();
    QPushButton& migrate = dialog->MigrateButton();
    // The button starts enabled although nothing differs yet, which allows the tags to be
    // programmed again with the unchanged configuration. The comparison takes effect once a list
    // changes, so going from 16 to 35 and back to 16 disables it.
    ASSERT_TRUE(migrate.isEnabled());
    Choose(dialog->NewDataRate(), 35);
    EXPECT_TRUE(migrate.isEnabled());
    Choose(dialog->NewDataRate(), 16);
    EXPECT_FALSE(migrate.isEnabled());
    Choose(dialog->NewResponse(), 57);
    EXPECT_TRUE(migrate.isEnabled());
    Choose(dialog->NewFrequency(), 105);
    Choose(dialog->NewResponse(), 96);
    EXPECT_TRUE(migrate.isEnabled());  // the frequency still differs
    Choose(dialog->NewFrequency(), 2401);
    EXPECT_FALSE(migrate.isEnabled());
}

TEST_F(MigrateDlgTest, RetryModeNamesTheMigratingTagsAndLocksTheNewLists) {
    AddTag(4, "Front", true);
    AddTag(9, "Garage");
    AddTag(2, "Back", true);
    auto dialog = Dialog();
    EXPECT_TRUE(dialog->RetryMode());
    // Names come in row order, not by id: Front has id 4 and Back id 2. Garage is not migrating
    // and is left out.
    EXPECT_EQ(dialog->MigratingNamesText(), "Front,Back");
    EXPECT_EQ(dialog->Explanation().toPlainText(),
              Q("The following tags must either complete migration or be unassociated before "
                "you can pick a different configuration:\nFront,Back"));
    EXPECT_EQ(dialog->MigrateButton().text(), Q("Retry Program These Tags"));
    // The new column equals the stick's configuration here, yet the button has to work: a retry
    // sends the same target again and needs no change.
    EXPECT_TRUE(dialog->MigrateButton().isEnabled());
    for (QComboBox* list :
         {&dialog->NewFrequency(), &dialog->NewDataRate(), &dialog->NewResponse()}) {
        EXPECT_FALSE(list->isEnabled());
    }
    // Old column: what the migrating tags are still on; new column: the target.
    EXPECT_EQ(dialog->ShownOld(), kPrevious);
    EXPECT_EQ(dialog->OldDataRate().currentText(), Q("9.6kbps"));
    EXPECT_EQ(dialog->OldResponse().currentText(), Q("within 5 sec"));
    EXPECT_EQ(dialog->OldFrequency().currentData().toInt(), 3001);
    EXPECT_EQ(dialog->NewDataRate().currentText(), Q("19.2kbps"));
    EXPECT_EQ(dialog->NewResponse().currentText(), Q("within 3.5 sec"));
    EXPECT_EQ(dialog->NewFrequency().currentText(), Q("436.00MHz"));
    EXPECT_EQ(dialog->OldRange().text(), Q("Estimated Range: 36m"));
    EXPECT_EQ(dialog->OldBattery().text().toStdString(), BatteryEstimateText(kPrevious));
    EXPECT_EQ(dialog->NewBattery().text(), Q("Estimated Battery Life: 9.0 months"));
}

TEST_F(MigrateDlgTest, MigratingNamesJoinInTableOrder) {
    EXPECT_EQ(MigratingNames(table), "");
    AddTag(1, "A");
    EXPECT_EQ(MigratingNames(table), "");
    AddTag(2, "", true);  // an empty name still takes its place
    AddTag(3, "C, D", true);
    // The two migrating rows give an empty string, a separating comma and "C, D". Names are joined
    // without quoting, so a comma inside a name looks like a separator and the text cannot be
    // split back into names.
    EXPECT_EQ(MigratingNames(table), ",C, D");
}

// A long list of names must not make the dialog as wide as all of them.
TEST_F(MigrateDlgTest, ManyMigratingTagsKeepTheDialogOnScreen) {
    for (int id = 0; id < 255; ++id) AddTag(id, "Tag number " + std::to_string(id) + "x", true);
    auto dialog = Dialog();
    dialog->adjustSize();
    // The size hint is measured instead of the actual size, because adjustSize limits a window to
    // part of the screen and could hide a hint that is far too wide.
    EXPECT_LT(dialog->sizeHint().width(), 1200);
    EXPECT_LT(dialog->sizeHint().height(), 800);
    // The size is kept down by the text field, not by shortening the text: the last of the 255
    // names is still there.
    EXPECT_TRUE(dialog->Explanation().toPlainText().endsWith(Q("Tag number 254x")));
}

// ---- The command -----------------------------------------------------------------------------

TEST_F(MigrateDlgTest, WithTheStickClosedOnlyTheWarningIsShown) {
    stick.open = false;
    AddTag(3, "A");
    auto dialog = Dialog();
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The first modal window is the warning box here, not the dialog, and the cast confirms that.
    // Its properties are copied out while it is up, so they can be compared after the command has
    // returned.
    const int code = RunMigrateAll(*dialog, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->accept();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, Q("Please connect the USB stick"));
    EXPECT_EQ(caption, Q("Kestrova"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(stick.sent.empty());
    EXPECT_TRUE(store.ops.empty());
    EXPECT_EQ(stick.newConfig, kCurrent);
}

TEST_F(MigrateDlgTest, CancelAndEscapeChangeNothing) {
    AddTag(3, "A");
    for (bool escape : {false, true}) {
        auto dialog = Dialog();
        const int code = RunMigrateAll(*dialog, [&](QWidget*) {
            // A pending choice is made before leaving, so there is something that could wrongly be
            // applied. Selecting in the lists must not touch the stick or the store by itself.
            Choose(dialog->NewDataRate(), 71);
            if (escape) {
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            } else {
                dialog->CancelButton().click();
            }
        });
        EXPECT_EQ(code, 0);
    }
    EXPECT_TRUE(stick.sent.empty());
    EXPECT_TRUE(store.ops.empty());
    EXPECT_EQ(stick.newConfig, kCurrent);
    EXPECT_EQ(stick.oldConfig, kPrevious);
    EXPECT_EQ(table.PendingCount(), 0);
}

TEST_F(MigrateDlgTest, ANewMigrationStoresBothConfigurationsAndReachesEveryTagOverTheOldOne) {
    AddTag(7, "A");
    AddTag(2, "B");
    AddTag(200, "C");
    auto dialog = Dialog();
    EXPECT_EQ(Migrate(*dialog,
                      [](CMigrateDlg& d) {
                          Choose(d.NewFrequency(), kTarget.Freq);
                          Choose(d.NewDataRate(), kTarget.DR);
                          Choose(d.NewResponse(), kTarget.AI);
                      }),
              1);

    // The configurations move along by one: the current one becomes the old one, the choice
    // becomes the new one, and kPrevious is dropped.
    EXPECT_EQ(stick.oldConfig, kCurrent);
    EXPECT_EQ(stick.newConfig, kTarget);
    EXPECT_EQ(store.ops, (Strings{"settings", "flush"}));
    EXPECT_EQ(store.savedNew, kTarget);
    EXPECT_EQ(store.savedOld, kCurrent);

    const std::vector<CommandPacket> sent = stick.Take();
    // The reply timeout and the radio packet use the configuration the tags are still on: response
    // 96 gives 4032, which is 42 per unit. The commands follow in row order, not by id.
    EXPECT_EQ(DescribeAll(sent, stick), (Strings{"timeout(4032)", "cfg4", "radio(old)", "0x2D@7",
                                                 "0x2D@2", "0x2D@200", "cfg5", "cfg3"}));
    // The radio packet carries the configuration the tags are on now.
    EXPECT_EQ(sent[2], BuildRadioPacket(kCurrent, stick.masterId));
    // Each command: the tag's id and the new configuration, one time stamp for all.
    for (size_t i = 3; i < 6; ++i) {
        // Byte 3 holds the tag's id. It is read from the packet under test, so the comparison
        // below checks the rest of the packet against that id; which ids were addressed, and in
        // what order, is settled by the list above.
        const int id = sent[i][3];
        EXPECT_EQ(sent[i], [&] {
            CommandPacket p = BuildSingle(CMD_MIGRATE_CONFIG, static_cast<uint8_t>(id));
            PutAssociationBlock(p, BlockFor(id));
            return p;
        }()) << id;
        // BlockFor takes its configuration from the stick, so the block is also decoded and
        // compared with the constant kTarget.
        const AssociationInfo info = DecodeAssociationBlock(GetAssociationBlock(sent[i]));
        EXPECT_EQ(info.config, kTarget);
        EXPECT_EQ(info.fileTime, clock.now);
    }
    // Three commands await an answer. A marker of 0 belongs to a row whose command went out; a row
    // that was not addressed stays at -1.
    EXPECT_EQ(table.PendingCount(), 3);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].pendingMarker, 0);
    EXPECT_FALSE(stick.radioConfigured);
}

TEST_F(MigrateDlgTest, MigratingToTheUnchangedConfigurationStillReachesEveryTag) {
    AddTag(1, "A");
    AddTag(5, "B");
    auto dialog = Dialog();
    EXPECT_EQ(Migrate(*dialog), 1);
    // Accepting the dialog unchanged still counts as a new migration: kPrevious is overwritten,
    // and old and new configuration end up the same.
    EXPECT_EQ(stick.oldConfig, kCurrent);
    EXPECT_EQ(stick.newConfig, kCurrent);
    EXPECT_EQ(store.ops, (Strings{"settings", "flush"}));
    EXPECT_EQ(DescribeAll(TagPackets(stick.Take()), stick), (Strings{"0x2D@1", "0x2D@5"}));
}

TEST_F(MigrateDlgTest, AListeningStickStopsForTheMigrationAndListensAgainAfterIt) {
    AddTag(3, "A");
    stick.listening = true;
    stick.radioConfigured = true;
    auto dialog = Dialog();
    ASSERT_EQ(Migrate(*dialog, [](CMigrateDlg& d) { Choose(d.NewDataRate(), 35); }), 1);
    EXPECT_EQ(stick.oldConfig, kCurrent);
    EXPECT_EQ(stick.newConfig, (CRadioConfig{35, 96, 2401}));
    // Three stages: "cfg7", "cfg5", "cfg3" end the listening, the migration then runs from
    // "timeout(4032)" to the next "cfg3" on the old radio configuration, and the rest starts
    // listening again. That last stage uses radio(new), since tags that took the migration are on
    // the new configuration.
    EXPECT_EQ(Sent(),
              (Strings{"cfg7", "cfg5", "cfg3", "timeout(4032)", "cfg4", "radio(old)", "0x2D@3",
                       "cfg5", "cfg3", "timeout(1000)", "cfg4", "radio(new)", "0x09@0", "cfg6"}));
    EXPECT_TRUE(stick.listening);
}

TEST_F(MigrateDlgTest, RetrySendsOnlyToTheMigratingTagsAndKeepsTheConfigurations) {
    AddTag(4, "Front", true);
    AddTag(9, "Garage");
    AddTag(2, "Back", true);
    auto dialog = Dialog();
    // No choice is passed because the new lists are locked in retry mode.
    ASSERT_EQ(Migrate(*dialog), 1);
    EXPECT_EQ(stick.newConfig, kCurrent);
    EXPECT_EQ(stick.oldConfig, kPrevious);
    EXPECT_TRUE(store.ops.empty());  // neither settings nor a flush

    const std::vector<CommandPacket> sent = stick.Take();
    EXPECT_EQ(DescribeAll(sent, stick),
              (Strings{"timeout(5964)", "cfg4", "radio(old)", "0x2D@4", "0x2D@2", "cfg5", "cfg3"}));
    // The timeout comes from kPrevious, which the unfinished tags are still on: 142 * 42 = 5964.
    // The blocks checked below carry the stick's new configuration, so the retry aims at the same
    // target as before.
    EXPECT_EQ(sent[0], BuildReplyTimeoutPacket(ReplyTimeoutMs(kPrevious.AI)));
    EXPECT_EQ(sent[2], BuildRadioPacket(kPrevious, stick.masterId));
    EXPECT_EQ(GetAssociationBlock(sent[3]), BlockFor(4));
    EXPECT_EQ(GetAssociationBlock(sent[4]), BlockFor(2));
    EXPECT_EQ(table[0].pendingMarker, 0);
    // Garage is not migrating, so no command went to it and its row is not marked as waiting.
    EXPECT_EQ(table[1].pendingMarker, -1);
    EXPECT_EQ(table[2].pendingMarker, 0);
}

// An unassociation waiting for its answer leaves the radio on the new configuration; the retry
// must still go out on the old one.
TEST_F(MigrateDlgTest, RetryReleasesARadioStillHeldOnTheNewConfiguration) {
    AddTag(4, "Front", true);
    stick.radioConfigured = true;
    auto dialog = Dialog();
    ASSERT_EQ(Migrate(*dialog), 1);
    // The leading "cfg5" and "cfg3" release the radio; after them the sequence is that of an
    // ordinary retry. No "cfg7" comes first, as the stick was not listening.
    EXPECT_EQ(Sent(), (Strings{"cfg5", "cfg3", "timeout(5964)", "cfg4", "radio(old)", "0x2D@4",
                               "cfg5", "cfg3"}));
}

TEST_F(MigrateDlgTest, ANewMigrationWithNoTagsStillStoresAndFlushes) {
    auto dialog = Dialog();
    ASSERT_EQ(Migrate(*dialog, [](CMigrateDlg& d) { Choose(d.NewFrequency(), 105); }), 1);
    EXPECT_EQ(stick.oldConfig, kCurrent);
    EXPECT_EQ(stick.newConfig, (CRadioConfig{16, 96, 105}));
    EXPECT_EQ(store.ops, (Strings{"settings", "flush"}));
    // The check covers tag commands alone; it leaves open whether the radio is still set up and
    // released when there is no tag to reach.
    EXPECT_TRUE(TagPackets(stick.Take()).empty());
}

TEST_F(MigrateDlgTest, AStickThatClosesWhileTheDialogIsOpenGetsNothing) {
    AddTag(3, "A");
    auto dialog = Dialog();
    EXPECT_EQ(Migrate(*dialog,
                      [&](CMigrateDlg& d) {
                          Choose(d.NewDataRate(), 71);
                          // The stick was open when the command started, so the dialog came up,
                          // and it closes just before the click. The state therefore has to be
                          // checked again after the dialog. The result is still 1, so callers
                          // cannot take 1 to mean that something was sent.
                          stick.open = false;
                      }),
              1);
    EXPECT_TRUE(stick.sent.empty());
    EXPECT_TRUE(store.ops.empty());
    EXPECT_EQ(stick.newConfig, kCurrent);
    EXPECT_EQ(stick.oldConfig, kPrevious);
    EXPECT_EQ(table.PendingCount(), 0);
}

// Works on the rig's own stick and table, not the fixture's. Hall lands in row 0 and Shed in row
// 1; afterwards the old configuration is kCurrent and the new one {8, 96, 2401}. The dialog is
// gone on return, leaving the answers to the engine.
void MigrateDlgTest::MigrateHallAndShed(CEngineRig& rig) {
    rig.stick.newConfig = kCurrent;
    for (int id : {1, 2}) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = id == 1 ? "Hall" : "Shed";
        rig.table.Append(tag);
    }
    {
        // The dialog writes to this separate store, so its "settings" and "flush" do not end up
        // among the engine's calls in rig.store.
        CRecordingStore recording(rig.stick);
        CMigrateDlg dialog(rig.stick, rig.table, recording);
        ASSERT_EQ(RunMigrateAll(dialog,
                                [&](QWidget*) {
                                    Choose(dialog.NewDataRate(), 8);
                                    dialog.MigrateButton().click();
                                }),
                  1);
    }
}

// The answers are the engine's: confirmed tags leave the retry set, the others stay in it.
TEST_F(MigrateDlgTest, AfterTheAnswersOnlyTheUnconfirmedTagIsOfferedForRetry) {
    CEngineRig rig;
    MigrateHallAndShed(rig);
    // The last argument tells whether the tag confirmed: Hall in row 0 did, Shed in row 1 did not.
    rig.engine.HandleInReport(SingleAnswer(CMD_MIGRATE_CONFIG, 1, true));
    rig.engine.HandleInReport(SingleAnswer(CMD_MIGRATE_CONFIG, 2, false));
    EXPECT_FALSE(rig.table[0].Migrating);
    EXPECT_TRUE(rig.table[1].Migrating);
    // Discards the first round's packets, so that SentTags below sees just the retry.
    rig.stick.Take();

    CRecordingStore recording(rig.stick);
    CMigrateDlg retry(rig.stick, rig.table, recording);
    EXPECT_EQ(retry.MigratingNamesText(), "Shed");
    // The old column comes from what the first migration stored, so it is kCurrent here and not
    // the fixture's kPrevious.
    EXPECT_EQ(retry.ShownOld(), kCurrent);
    EXPECT_EQ(retry.Selection(), (CRadioConfig{8, 96, 2401}));
    ASSERT_EQ(RunMigrateAll(retry, [&](QWidget*) { retry.MigrateButton().click(); }), 1);
    EXPECT_EQ(rig.SentTags(), (Strings{"0x2D@2"}));
    EXPECT_TRUE(recording.ops.empty());
}

// A migration whose answers are cut off by the stick's loss: the tags that did not confirm are
// still on the old configuration and stay in the retry set.
TEST_F(MigrateDlgTest, TagsWhoseAnswerTheSticksLossCutOffAreOfferedForRetry) {
    CEngineRig rig;
    MigrateHallAndShed(rig);
    rig.engine.HandleInReport(SingleAnswer(CMD_MIGRATE_CONFIG, 1, true));
    rig.engine.OnStickClosed();
    EXPECT_FALSE(rig.table[0].Migrating);
    EXPECT_TRUE(rig.table[1].Migrating);
    // Guards the iterator arithmetic below, which needs at least two entries. Just the last two
    // calls are compared, so whatever the engine stored for Hall's answer does not matter.
    // "tag(1)" is Shed's row, marked as migrating and then flushed.
    ASSERT_GE(rig.store.ops.size(), 2u);
    EXPECT_EQ(Strings(rig.store.ops.end() - 2, rig.store.ops.end()), (Strings{"tag(1)", "flush"}));
    EXPECT_EQ(MigratingNames(rig.table), "Shed");

    // Answered afterwards, the tags are no longer awaited: the next loss changes nothing.
    rig.engine.HandleInReport(SingleAnswer(CMD_MIGRATE_CONFIG, 2, true));
    rig.engine.OnStickClosed();
    EXPECT_FALSE(rig.table[1].Migrating);

    // Answers the add-tag wizard took were given: the tag may well have migrated.
    rig.table[1].migrationAwaited = true;
    rig.engine.ForgetAwaitedAnswers();
    rig.engine.OnStickClosed();
    EXPECT_FALSE(rig.table[1].Migrating);
}

}  // namespace
}  // namespace kestrova::test
