#include "tests/gui/main/MainTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QtTest/QTest>

#include "store/TagStore.h"

#ifndef KESTROVA_TEST_SOURCE_DIR
#define KESTROVA_TEST_SOURCE_DIR "."
#endif

namespace kestrova::test {
namespace {

// Nothing listens on the discard port of loopback: a request fails at once and never leaves
// the machine.
constexpr const char* kUnreachableService = "http://127.0.0.1:9";

}  // namespace

CPrivateEnvironment::CPrivateEnvironment() {
    if (!root_.isValid()) return;
    QDir root(root_.path());
    valid_ =
        root.mkpath("run") && root.mkpath("config") && root.mkpath("data") && root.mkpath("sim") &&
        QFile::setPermissions(RuntimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void CPrivateEnvironment::Apply() const {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(RuntimeDir()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigDir()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(DataDir()));
    qputenv("KESTROVA_SIM_DIR", QFile::encodeName(SimDir()));
    qputenv("KESTROVA_SERVICE_URL", kUnreachableService);
}

QProcessEnvironment CPrivateEnvironment::ChildEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", RuntimeDir());
    environment.insert("XDG_CONFIG_HOME", ConfigDir());
    environment.insert("XDG_DATA_HOME", DataDir());
    environment.insert("KESTROVA_SIM_DIR", SimDir());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("KESTROVA_SERVICE_URL", kUnreachableService);
    return environment;
}

QString SourcePath(const QString& relative) {
    QString root = qEnvironmentVariable("KESTROVA_SOURCE_DIR");
    if (root.isEmpty()) root = QStringLiteral(KESTROVA_TEST_SOURCE_DIR);
    return root + "/" + relative;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool CopyDemoData(const QString& to) {
    QByteArray demo = ReadFile(SourcePath("sim/scenarios/demo.data"));
    if (demo.isEmpty()) return false;
    // These runs are about the stick: whatever account the demo has, they stay offline.
    CIniFile ini;
    ini.Parse(demo.toStdString());
    ini.DeleteSection("Account");
    ini.SetInt("Account", "DontConn", 1);
    return WriteFile(to, QByteArray::fromStdString(ini.Serialize()));
}

QByteArray DemoScenario() {
    return ReadFile(SourcePath("sim/scenarios/demo.json"));
}

CIniFile LoadIni(const QString& path) {
    CIniFile ini;
    ini.Parse(ReadFile(path).toStdString());
    return ini;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return QTest::qWaitFor(done, timeoutMs);
}

bool WriteOfflineDataFile(const QString& path) {
    return WriteFile(path, "[Account]\nDontConn=1\n");
}

CModalCloser::CModalCloser(std::function<bool(const QWidget*)> keep) {
    QObject::connect(&timer_, &QTimer::timeout, [this, keep = std::move(keep)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || keep(dialog)) return;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            messageBoxes << box->text();
            box->reject();
        } else {
            cancelled << dialog->windowTitle();
            dialog->reject();
        }
    });
    timer_.start(20);
}

CModalCloser::~CModalCloser() = default;

std::string DataFileWithTags(int count, int tagType) {
    CIniFile ini;
    ini.SetInt("MasterID", "ID0", 18);
    ini.SetInt("MasterID", "ID1", 52);
    ini.SetInt("MasterID", "ID2", 86);
    ini.SetInt("Setting", "IntervalSel", kDefaultIntervalSel);
    ini.SetInt("Setting", "BeepDuration", kDefaultBeepDuration);
    ini.SetInt("Account", "DontConn", 1);
    for (int id = 0; id < count; ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.tagType = tagType;
        tag.Name = "Sensor " + std::to_string(id);
        tag.Comment = id % 3 ? "Shed, back wall" : "";
        tag.Alive = true;
        tag.batADCout = 150 + id % 80;
        tag.arssiADCout = 60 + id % 150;
        CTagStore::WriteTag(ini, "Tag" + std::to_string(id), tag);
    }
    return ini.Serialize();
}

}  // namespace kestrova::test
