// An installed program, as an ordinary user would run it: its folder cannot be written, so its
// data goes to the user's data folder, also when the session ends during the first-start
// account question; the next starts find the same master id; and what a killed run left there
// is gone after the next start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "sim/SimProcess.h"
#include "tests/support/MainTestSupport.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/ProcessFixtures.h"
#include "tests/support/RerunTest.h"
#include "tests/support/SimStick.h"
#include "tests/support/TestFiles.h"

namespace kestrova::test {
namespace {

constexpr const char* kPrefixVariable = "KESTROVA_TEST_INSTALLED_ROOT";

// `cmake --install` of this build under `root` (DESTDIR, prefix /usr); the program's path.
QString Install(const QString& root, std::string* output) {
    QProcess cmake;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DESTDIR", root);
    cmake.setProcessEnvironment(environment);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start("cmake", {"--install", KESTROVA_TEST_BUILD_DIR, "--prefix", "/usr"});
    cmake.waitForFinished(120000);
    *output = cmake.readAll().toStdString();
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0) return {};
    // Not the user's to write, as in any installed program's folder.
    chmod((root + "/usr/bin").toLocal8Bit().constData(), 0555);
    return root + "/usr/bin/kestrova";
}

QString MasterIdOf(const QString& dataPath) {
    const CIniFile data = LoadIni(dataPath);
    return QString("%1.%2.%3")
        .arg(data.GetInt("MasterID", "ID0", -1))
        .arg(data.GetInt("MasterID", "ID1", -1))
        .arg(data.GetInt("MasterID", "ID2", -1));
}

QString SentMasterId(CSimProcess& sim) {
    const QJsonArray id = sim.State()["stick"].toObject()["radio"].toObject()["masterId"].toArray();
    if (id.size() != 3) return {};
    return QString("%1.%2.%3").arg(id[0].toInt()).arg(id[1].toInt()).arg(id[2].toInt());
}

TEST(InstalledProgram, KeepsItsDataInTheUsersDataFolderAndTheMasterIdAcrossStarts) {
    QTemporaryDir root;  // the installation, the system's: the user only reads and runs it
    if (!InRerun()) {
        ASSERT_TRUE(root.isValid());
        std::string output;
        ASSERT_FALSE(Install(root.path(), &output).isEmpty()) << output;
        if (geteuid() == 0) {
            chmod(root.path().toLocal8Bit().constData(), 0755);
            RerunOptions options;
            options.asNobody = true;
            options.environment.insert(kPrefixVariable, root.path());
            RerunResult result = RerunThisTest(options);
            EXPECT_TRUE(result.passed) << result.output;
            return;
        }
        qputenv(kPrefixVariable, root.path().toLocal8Bit());
    }
    ASSERT_NE(geteuid(), 0u);
    const QString program = qEnvironmentVariable(kPrefixVariable) + "/usr/bin/kestrova";
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();

    CPrivateEnvironment env;
    ASSERT_TRUE(env.IsValid());
    const QString data = env.DataDir() + "/Kestrova/kestrova.data";
    QProcessEnvironment childEnvironment = env.ChildEnvironment();
    childEnvironment.insert("QT_LOGGING_RULES", "kestrova.*=true");

    // A first start on nothing: the account question is up when the session ends.
    {
        QProcess kestrova;
        kestrova.setProcessEnvironment(childEnvironment);
        kestrova.setProcessChannelMode(QProcess::MergedChannels);
        kestrova.start(program, {});
        ASSERT_TRUE(kestrova.waitForStarted(kWaitMs));
        QByteArray output;
        ASSERT_TRUE(WaitFor([&] {
            // No event loop runs here to read the pipe for us.
            kestrova.waitForReadyRead(100);
            output += kestrova.readAll();
            return output.contains("No account stored: asking for one at start-up");
        })) << output.toStdString();
        ::kill(static_cast<pid_t>(kestrova.processId()), SIGTERM);
        ASSERT_TRUE(kestrova.waitForFinished(kWaitMs));
        output += kestrova.readAll();
        EXPECT_EQ(kestrova.exitCode(), 0) << output.toStdString();
        ASSERT_TRUE(QFile::exists(data)) << output.toStdString();
        EXPECT_EQ(QFileInfo(env.DataDir() + "/Kestrova").permissions() & 0x0077, 0);
    }
    const QString masterId = MasterIdOf(data);
    ASSERT_NE(masterId, "-1.-1.-1");
    // The question comes back at every start until answered; here the user chose not to
    // connect, and paired the demo's tags, so the next starts talk to them on the stick.
    const CIniFile first = LoadIni(data);
    CIniFile answered = LoadIni(SourcePath("sim/scenarios/demo.data"));
    for (const char* key : {"ID0", "ID1", "ID2"})
        answered.SetInt("MasterID", key, first.GetInt("MasterID", key, -1));
    answered.SetInt("Account", "DontConn", 1);
    {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(answered.Serialize()));
    }

    QStringList ids;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CSimProcess sim;  // a fresh stick each time: what it was sent is this run's alone
        ASSERT_TRUE(StartSim(sim, DemoScenario(), 0.01, env.SimDir()));
        // What a run killed mid-flush left: its working copy and a temporary file.
        const uint32_t ended = EndedProcessId();
        const QString leftovers[] = {
            env.RuntimeDir() + QString("/KestrovaDataCache_PID%1.data").arg(ended, 0, 16),
            env.DataDir() + QString("/Kestrova/.kestrova.data.%1-0123abcd.tmp").arg(ended, 0, 16)};
        for (const QString& path : leftovers) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QProcess kestrova;
        kestrova.setProcessEnvironment(childEnvironment);
        kestrova.setProcessChannelMode(QProcess::MergedChannels);
        kestrova.start(program, {});
        ASSERT_TRUE(kestrova.waitForStarted(kWaitMs));
        ASSERT_TRUE(WaitFor([&] { return !SentMasterId(sim).isEmpty(); }))
            << kestrova.readAll().toStdString();
        for (const QString& path : leftovers)
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
        ids << SentMasterId(sim);
        ::kill(static_cast<pid_t>(kestrova.processId()), SIGTERM);
        ASSERT_TRUE(kestrova.waitForFinished(kWaitMs));
        EXPECT_EQ(kestrova.exitCode(), 0) << kestrova.readAll().toStdString();
        EXPECT_EQ(MasterIdOf(data), ids.back());
    }
    EXPECT_EQ(ids[0], masterId);
    EXPECT_EQ(ids[1], masterId);
    EXPECT_FALSE(QFile::exists(program + ".data"));
}

}  // namespace
}  // namespace kestrova::test
