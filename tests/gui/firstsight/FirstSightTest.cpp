// The main window at its opening size on a 1280x800 screen: every column title and the Beep
// captions whole for fleets from one tag to a full stick, and boxes of the start-up centred over
// the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "platform/Clock.h"
#include "store/TagStore.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/TestFiles.h"
#include "ui/grid/TagGrid.h"
#include "ui/grid/TagGridHeader.h"
#include "ui/grid/TagGridModel.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {
namespace {

// The offscreen platform's screen is 800x600 unless told otherwise; this one is the desktop
// of a typical laptop.
class CLaptopScreen final : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const QString config = folder_.filePath("screen.json");
        ASSERT_TRUE(WriteFile(config, R"({"screens": [{"name": "laptop", "x": 0, "y": 0,
            "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"));
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    }

private:
    QTemporaryDir folder_;
};

// Registered first, so the application starts on that screen.
[[maybe_unused]] const auto* const kScreen = ::testing::AddGlobalTestEnvironment(new CLaptopScreen);
[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_first_sight");

// A fleet as people name it: the demo's tags, numbered on beyond the seventh, heard recently.
std::string FleetDataFile(int count) {
    static const char* const kNames[] = {"Keys", "Wallet",    "Backpack", "Garage Door",
                                         "Bike", "TV Remote", "Umbrella"};
    static const char* const kComments[] = {
        "On the hook by the door", "", "School bag",        "Door sensor",
        "Motion sensor",           "", "Usually in the car"};
    static const int kTypes[] = {2, 2, 2, 13, 12, 2, 2};
    CIniFile ini = DataFileHeader();
    ini.SetInt("Account", "DontConn", 1);
    const uint64_t now = Clock().FileTimeNow();
    for (int id = 0; id < count; ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.Name = kNames[id % 7];
        if (id >= 7) tag.Name += " " + std::to_string(id);
        tag.Comment = kComments[id % 7];
        tag.tagType = kTypes[id % 7];
        tag.Alive = true;
        tag.batADCout = 150 + id % 80;
        tag.arssiADCout = 60 + id % 150;
        tag.lastComm = now - uint64_t{5} * kFileTimeTicksPerSecond;
        CTagStore::WriteTag(ini, "Tag" + std::to_string(id), tag);
    }
    return ini.Serialize();
}

class FirstSightTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();
        dataPath = env.FilePath("Kestrova.data");
    }
    void TearDown() override { window.reset(); }

    void Open() {
        window = std::make_unique<CMainDlg>(QuietWindowOptions(dataPath, env));
        window->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    CPrivateEnvironment env;
    QString dataPath;
    CModalCloser closer{[this](const QWidget* dialog) { return dialog == window.get(); }};
    std::unique_ptr<CMainDlg> window;
};

class OpeningSizeTest : public FirstSightTest, public ::testing::WithParamInterface<int> {};

TEST_P(OpeningSizeTest, EveryTitleAndBeepCaptionWhole) {
    const int tags = GetParam();
    ASSERT_TRUE(WriteFile(dataPath, QByteArray::fromStdString(FleetDataFile(tags))));
    Open();
    ASSERT_EQ(static_cast<int>(window->Table().size()), tags);
    CTagGrid& grid = window->Grid();

    const QRect work = window->screen()->availableGeometry();
    EXPECT_TRUE(work.contains(window->geometry())) << window->width() << "x" << window->height();
    // Every column on screen, none scrolled off to the right.
    EXPECT_EQ(grid.horizontalScrollBar()->maximum(), 0) << grid.Header().length();

    auto& header = static_cast<CTagGridHeader&>(grid.Header());
    for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
        const QString title = QString::fromLatin1(kTagGridColumns[static_cast<size_t>(sub)].title);
        EXPECT_EQ(header.ShownTitle(sub), title) << "column " << sub;
    }
    const QFontMetrics item(grid.ItemFont());
    for (const auto& caption : CTagGridModel::PossibleTexts(kColBeep)) {
        EXPECT_LE(item.horizontalAdvance(caption.text), grid.TextSpace(kColBeep, true))
            << caption.text.toStdString();
    }
    // An answer or a passing minute does not cut the signal or the age either.
    for (int sub : {kColSignal, kColLastComm}) {
        for (const auto& sample : CTagGridModel::PossibleTexts(sub)) {
            EXPECT_LE(item.horizontalAdvance(sample.text), grid.TextSpace(sub, sample.withImage))
                << sample.text.toStdString();
        }
    }
    for (int row = 0; row < tags; ++row) {
        for (int sub = 0; sub < kTagGridColumnCount; ++sub) {
            EXPECT_FALSE(grid.IsCellTextCut(row, sub))
                << "row " << row << " column " << sub << ": "
                << grid.Model().GetCellText(row, sub).toStdString();
        }
    }
    // A typical fleet shows every row without scrolling.
    if (tags <= 12) {
        EXPECT_EQ(grid.verticalScrollBar()->maximum(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fleets, OpeningSizeTest, ::testing::Values(1, 7, 12, 50, 255),
                         [](const auto& info) { return std::to_string(info.param) + "Tags"; });

TEST_F(FirstSightTest, OpensCentredInTheWorkArea) {
    ASSERT_TRUE(WriteFile(dataPath, QByteArray::fromStdString(FleetDataFile(7))));
    Open();
    const QRect work = window->screen()->availableGeometry();
    const QPoint offset = window->geometry().center() - work.center();
    EXPECT_LE(std::abs(offset.x()), 2);
    EXPECT_LE(std::abs(offset.y()), 40);
}

TEST_F(FirstSightTest, FirstStartAccountDialogOpensOverTheWindow) {
    // No account and nothing said about connecting: the start-up asks.
    ASSERT_TRUE(WriteFile(dataPath, QByteArray::fromStdString(DataFileHeader().Serialize())));
    QRect dialogAt;
    QRect windowAt;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->parentWidget() || !dialog->isVisible()) return;
        dialogAt = dialog->frameGeometry();
        windowAt = dialog->parentWidget()->geometry();
    });
    watch.start(5);
    Open();
    watch.stop();
    ASSERT_EQ(closer.cancelled, QStringList{"Create a Skyledger Account"});
    ASSERT_TRUE(dialogAt.isValid());
    // Where it then opened, but for the frame the platform adds once it is shown.
    EXPECT_LE((windowAt.center() - window->geometry().center()).manhattanLength(), 8);
    // Centred over the window (give or take the frame Qt allows for), far from the corner.
    const QPoint offset = dialogAt.center() - windowAt.center();
    EXPECT_LE(std::abs(offset.x()), windowAt.width() / 6) << offset.x();
    EXPECT_LE(std::abs(offset.y()), windowAt.height() / 6) << offset.y();
    EXPECT_GT(dialogAt.left(), 100);
    EXPECT_GT(dialogAt.top(), 100);
}

}  // namespace
}  // namespace kestrova::test
