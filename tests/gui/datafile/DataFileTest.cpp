// The main window on data files it cannot read or write: told in a box before anything else,
// a failed save told at once and its data kept at the close and offered back at the next start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/support/MainTestSupport.h"
#include "tests/support/QtTestApplication.h"
#include "tests/support/RerunTest.h"
#include "ui/main/MainDlg.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const auto* const kQtEnvironment = AddQtApplicationEnvironment("test_data_file");

// Answers every box, Yes where it can, and notes its text; other dialogs are cancelled and noted.
class CBoxAnswerer {
public:
    // Takes the address of the window pointer and reads it afresh at each tick, because the window
    // to spare changes while this object lives.
    explicit CBoxAnswerer(const QWidget* const* keep) {
        QObject::connect(&timer_, &QTimer::timeout, [this, keep] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == *keep) return;
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                boxes << box->text();
                // Clicking makes Yes the box's result, which the code that opened it can read. A
                // box without that button is just accepted.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else
                    box->accept();
            } else {
                dialogs << dialog->windowTitle();
                dialog->reject();
            }
        });
        // The timer also fires in the nested loop of a modal box, so a box opened while Open() is
        // still constructing the window gets answered and Open() can return.
        timer_.start(20);
    }
    QStringList boxes;
    QStringList dialogs;

private:
    QTimer timer_;
};

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env.IsValid());
        env.Apply();
    }
    std::unique_ptr<CMainDlg> Open(const QString& dataPath) {
        return std::make_unique<CMainDlg>(QuietWindowOptions(dataPath, env));
    }

    CPrivateEnvironment env;
    // The main window the answerer must leave alone. It is set after opening and reset after
    // closing; while it is null, no dialog is spared.
    const QWidget* window = nullptr;
    CBoxAnswerer answerer{&window};
};

TEST_F(DataFileTest, AnUnreadableDataFileIsToldBeforeAnythingElseAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& p) { fs::create_directory(p); },
         "it is not a regular file"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a loop of links",
         [](const std::string& p) {
             // Each link points at the other, so following either one never reaches a file.
             fs::create_symlink(p + ".2", p);
             fs::create_symlink(p, p + ".2");
         },
         "its links form a loop"},
        {"too large",
         [](const std::string& p) {
             std::ofstream(p) << "[MasterID]\r\nID0=1\r\n";
             // One byte over the limit, the smallest size that has to be refused.
             fs::resize_file(p, kMaxDataFileBytes + 1);  // sparse: no disk used
         },
         "it is larger than 64 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index names the file, 0.data for the folder up to 3.data for the large file,
        // so no row meets what an earlier one made.
        const QString data = env.FilePath(QString("%1.data").arg(&c - cases));
        c.make(data.toStdString());
        // Looks at the entry itself without following links; the loop of links could not be
        // resolved to a type otherwise.
        const auto before = fs::symlink_status(data.toStdString()).type();
        answerer.boxes.clear();
        std::unique_ptr<CMainDlg> main = Open(data);
        // The box came first and alone: no account question as on a first start.
        ASSERT_EQ(answerer.boxes.size(), 1);
        EXPECT_TRUE(answerer.boxes[0].contains(data)) << answerer.boxes[0].toStdString();
        EXPECT_TRUE(answerer.boxes[0].contains(c.reason)) << answerer.boxes[0].toStdString();
        EXPECT_TRUE(answerer.dialogs.isEmpty());
        EXPECT_TRUE(main->StartFailed());
        EXPECT_EQ(main->exec(), 1);
        main.reset();
        // Closing after a failed start must not bring a second box, such as one about data that
        // could not be saved.
        EXPECT_EQ(answerer.boxes.size(), 1);
        // The entry still has its old type, so it was not replaced by a fresh regular data file.
        EXPECT_EQ(fs::symlink_status(data.toStdString()).type(), before);
    }
    // Checked after all rows: the failed starts leave no files in the runtime folder.
    EXPECT_TRUE(QDir(env.RuntimeDir()).entryList(QDir::Files).isEmpty());
}

// A mount point of the test's own namespace, gone with the test.
class CMount {
public:
    ~CMount() {
        // MNT_DETACH takes the mount out of the tree even if something in it is still open.
        if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
    }
    bool Tmpfs(const std::string& path, const char* size) {
        fs::create_directories(path);
        path_ = path;
        return mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    }
    bool ReadOnlyBind(const std::string& path) {
        path_ = path;
        // Takes two calls because Linux ignores MS_RDONLY when a bind mount is made; only the
        // remount turns it read-only.
        return mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                   0;
    }
    void Unmount() {
        umount2(path_.c_str(), MNT_DETACH);
        // Emptied so the destructor does not unmount the same path again.
        path_.clear();
    }

private:
    std::string path_;
};

// Fills the filesystem of `folder` to the last byte.
void Fill(const std::string& folder) {
    // The test later removes this file by name to make room again.
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string block(4096, 'x');
    // A 4096-byte write can be refused while a few bytes are still free, so the second loop takes
    // those one at a time.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}

// The parameter picks how saving fails: true for a full tmpfs, false for a read-only bind mount.
class FlushFailureTest : public DataFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlushFailureTest, TheReasonIsToldTheDataKeptAndTakenBackAtTheNextStart) {
    const bool full = GetParam();
    // Mounting needs a mount namespace of its own, so the first run starts the test again inside
    // one and passes on its result, a skip included. What follows this block runs only in that
    // second run.
    if (!InRerun()) {
        RerunOptions options;
        options.ownMountNamespace = true;
        RerunResult result = RerunThisTest(options);
        if (!result.ran) GTEST_SKIP() << "no mount namespace here: " << result.output;
        if (result.skipped) GTEST_SKIP() << result.output;
        EXPECT_TRUE(result.passed) << result.output;
        return;
    }
    const std::string folder = env.FilePath("medium").toStdString();
    fs::create_directories(folder);
    const QString data = QString::fromStdString(folder + "/Kestrova.data");
    CMount medium;
    // The order differs by case. The data is copied after the tmpfs is mounted, which would hide
    // it otherwise, and before the filler takes the rest. For the bind mount it is copied first,
    // since the read-only folder would refuse it.
    if (full) {
        if (!medium.Tmpfs(folder, "size=64k")) GTEST_SKIP() << "no tmpfs mount here";
        ASSERT_TRUE(CopyDemoData(data));
        Fill(folder);
    } else {
        ASSERT_TRUE(CopyDemoData(data));
        if (!medium.ReadOnlyBind(folder)) GTEST_SKIP() << "no read-only bind mount here";
    }
    const char* reason = full ? "No space left on device" : "Read-only file system";
    const QByteArray original = ReadFile(data);

    std::unique_ptr<CMainDlg> main = Open(data);
    window = main.get();
    ASSERT_TRUE(answerer.boxes.isEmpty()) << answerer.boxes.join('\n').toStdString();
    main->IntervalBox().setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which stands for a user's choice, so it is
    // emitted by hand for the window to take the change as one.
    emit main->IntervalBox().activated(2);
    // Saves now, so the failure shows in the status text while the window is still open.
    main->Store().Flush();
    EXPECT_EQ(main->StatusText(), "Not saved to " + data + ": " + reason);

    // Closing is what keeps the data elsewhere and shows the box, which the answerer closes within
    // this call.
    main.reset();
    window = nullptr;
    ASSERT_EQ(answerer.boxes.size(), 1);
    const QString box = answerer.boxes[0];
    EXPECT_TRUE(box.contains(data + ": " + reason)) << box.toStdString();
    const QString marker = "This run's data was kept in ";
    const qsizetype at = box.indexOf(marker);
    ASSERT_GE(at, 0) << box.toStdString();
    // Cuts the path out of the sentence: from "kept in /x/y.data. Kestrova offers" it takes
    // "/x/y.data".
    const QString kept = box.mid(at + marker.size()).section(". Kestrova offers", 0, 0);
    // The copy has to lie in the private data folder, not on the medium that just refused the
    // save.
    EXPECT_TRUE(kept.startsWith(env.DataDir())) << kept.toStdString();
    // The copy holds the interval chosen in this run, while the data file below is still the same
    // byte for byte.
    EXPECT_EQ(LoadIni(kept).GetInt("Setting", "IntervalSel", -1), 2);
    EXPECT_EQ(ReadFile(data), original);

    // Room again: the next start offers the data, and taking it saves it at once.
    if (full)
        ASSERT_TRUE(QFile::remove(QString::fromStdString(folder + "/filler")));
    else
        medium.Unmount();
    answerer.boxes.clear();
    // The offer appears while the window is being constructed, and the answerer says Yes, so the
    // data is already taken back when this returns.
    main = Open(data);
    window = main.get();
    ASSERT_EQ(answerer.boxes.size(), 1);
    EXPECT_TRUE(answerer.boxes[0].contains("Take it back now?")) << answerer.boxes[0].toStdString();
    EXPECT_TRUE(answerer.boxes[0].contains(kept));
    EXPECT_TRUE(answerer.boxes[0].contains(reason));
    // Read from the data file without a Flush() in this run, so taking the data back must have
    // saved it.
    EXPECT_EQ(LoadIni(data).GetInt("Setting", "IntervalSel", -1), 2);
    EXPECT_EQ(main->IntervalBox().currentIndex(), 2);
    // The kept copy is gone once its data is saved, which leaves nothing to offer again.
    EXPECT_FALSE(QFile::exists(kept));
    main.reset();
    EXPECT_EQ(answerer.boxes.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Media, FlushFailureTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Readable test names in place of the index; GoogleTest accepts only
                             // letters, digits and underscores here.
                             return std::string(info.param ? "FullTmpfs" : "ReadOnlyBind");
                         });

}  // namespace
}  // namespace kestrova::test
