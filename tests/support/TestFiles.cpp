/*
 * Locates files of the source and build trees, reads and writes them whole, and composes the INI
 * data files that tests start the program on. The composed files share DataFileHeader or the
 * demo's data, and those meant for offline runs set DontConn in the Account section. A root from
 * the environment goes before the one compiled in, so a moved tree can still be tested.
 */
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QtTest/QTest>

#include "store/TagStore.h"

#ifndef KESTROVA_TEST_SOURCE_DIR
#define KESTROVA_TEST_SOURCE_DIR "."
#endif
#ifndef KESTROVA_TEST_BUILD_DIR
#define KESTROVA_TEST_BUILD_DIR "."
#endif

namespace kestrova::test {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    // Qt events are handled while waiting, so `done` may depend on timers, signals and sockets of
    // this thread.
    return QTest::qWaitFor(done, timeoutMs);
}

QString SourcePath(const QString& relative) {
    QString root = qEnvironmentVariable("KESTROVA_SOURCE_DIR");
    if (root.isEmpty()) root = QStringLiteral(KESTROVA_TEST_SOURCE_DIR);
    return root + "/" + relative;
}

QString BuildPath(const QString& relative) {
    QString root = qEnvironmentVariable("KESTROVA_BUILD_DIR");
    if (root.isEmpty()) root = QStringLiteral(KESTROVA_TEST_BUILD_DIR);
    return root + "/" + relative;
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // An unreadable file gives the same empty result as an empty one; CopyDemoData takes either as
    // a failure.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure too, as does the -1 that write returns on an error.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

CIniFile LoadIni(const QString& path) {
    CIniFile ini;
    ini.Parse(ReadFile(path).toStdString());
    return ini;
}

QByteArray DemoScenario() {
    return ReadFile(SourcePath("sim/scenarios/demo.json"));
}

bool CopyDemoData(const QString& to) {
    QByteArray demo = ReadFile(SourcePath("sim/scenarios/demo.data"));
    if (demo.isEmpty()) return false;
    // These runs are about the stick: whatever account the demo has, they stay offline.
    CIniFile ini;
    ini.Parse(demo.toStdString());
    // The whole section goes first, so DontConn is the one key left in it.
    ini.DeleteSection("Account");
    ini.SetInt("Account", "DontConn", 1);
    return WriteFile(to, QByteArray::fromStdString(ini.Serialize()));
}

bool WriteOfflineDataFile(const QString& path) {
    return WriteFile(path, "[Account]\nDontConn=1\n");
}

CIniFile DataFileHeader() {
    CIniFile ini;
    ini.SetInt("MasterID", "ID0", 18);
    ini.SetInt("MasterID", "ID1", 52);
    ini.SetInt("MasterID", "ID2", 86);
    ini.SetInt("Setting", "IntervalSel", kDefaultIntervalSel);
    ini.SetInt("Setting", "BeepDuration", kDefaultBeepDuration);
    return ini;
}

std::string DataFileWithTags(int count, int tagType) {
    CIniFile ini = DataFileHeader();
    ini.SetInt("Account", "DontConn", 1);
    for (int id = 0; id < count; ++id) {
        CTagInfo tag;
        tag.ID = id;
        tag.tagType = tagType;
        tag.Name = "Sensor " + std::to_string(id);
        // Tags 0, 3, 6 and so on have no comment, so both kinds occur in one file.
        tag.Comment = id % 3 ? "Shed, back wall" : "";
        tag.Alive = true;
        // The levels repeat, which keeps them in range for large counts: battery runs from 150 to
        // 229 and starts again at tag 80, signal from 60 to 209 and starts again at tag 150.
        tag.batADCout = 150 + id % 80;
        tag.arssiADCout = 60 + id % 150;
        CTagStore::WriteTag(ini, "Tag" + std::to_string(id), tag);
    }
    return ini.Serialize();
}

}  // namespace kestrova::test
