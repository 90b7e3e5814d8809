#pragma once

// Files of the source and build trees, small file helpers, and the data files the tests start
// the program on.

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>

#include "store/IniFile.h"

namespace kestrova::test {

inline constexpr int kWaitMs = 20000;  // only failures take this long

// Runs the event loop until `done` holds; false when the wait ran out.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs);

// A file of the source tree (KESTROVA_SOURCE_DIR, else the tree this was built from).
QString SourcePath(const QString& relative);
// A file of the build tree (KESTROVA_BUILD_DIR, else the tree this was built in).
QString BuildPath(const QString& relative);

QByteArray ReadFile(const QString& path);
bool WriteFile(const QString& path, const QByteArray& bytes);
CIniFile LoadIni(const QString& path);

// The demo scenario of the simulator.
QByteArray DemoScenario();
// The demo data file, offline: its account section says not to connect.
bool CopyDemoData(const QString& to);

// A data file that says not to use the online service and has nothing else, so no account
// question holds up a start on an otherwise fresh file.
bool WriteOfflineDataFile(const QString& path);

// The demo's master id and the default settings: what every data file of the tests starts with.
CIniFile DataFileHeader();
// A data file with `count` tags, slave ids 0.., under the demo's master id, offline.
std::string DataFileWithTags(int count, int tagType);

}  // namespace kestrova::test
