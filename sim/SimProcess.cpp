/*
 * Starts the simulator as a child process and drives it through two local sockets: a stream of
 * fixed-size reports and a line-based control channel. Start passes the options as arguments,
 * waits for the ready line on standard output and then connects the control socket, which Control,
 * State and TagState need. Open makes a separate client for the report stream. Loops that wait for
 * data count down one deadline, so data arriving in small pieces cannot stretch the time limit.
 */
#include "sim/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrova {

void EnsureQtApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps references to argc and argv, so both must live as long as it does;
    // the statics give them that lifetime.
    static int argc = 1;
    static char name[] = "kestrova-sim-client";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// ---- Device stream ---------------------------------------------------------------------------

bool CSimHidClient::Connect(const QString& path, QByteArray* greeting) {
    socket_.connectToServer(path);
    if (!socket_.waitForConnected(kSimWaitMs)) return false;
    QDeadlineTimer deadline(kSimWaitMs);
    while (!socket_.canReadLine()) {
        if (deadline.hasExpired() || !socket_.waitForReadyRead(int(deadline.remainingTime()))) {
            return false;
        }
    }
    *greeting = socket_.readLine().trimmed();
    return true;
}

bool CSimHidClient::WriteRaw(const QByteArray& bytes) {
    if (socket_.write(bytes) != bytes.size()) return false;
    // waitForBytesWritten also returns false when nothing is left to write, so an empty buffer
    // still counts as success.
    return socket_.waitForBytesWritten(kSimWaitMs) || socket_.bytesToWrite() == 0;
}

bool CSimHidClient::Send(const CommandPacket& packet) {
    OutReport report = FrameOutReport(packet);
    return WriteRaw(QByteArray(reinterpret_cast<const char*>(report.data()), kOutReportSize));
}

// Takes bytes off the socket only once a whole report is there. After a timeout a partial report
// stays buffered and a later call can complete it, which keeps the stream aligned to report
// boundaries. Whole reports already buffered when the stream closes can still be read.
std::optional<InReport> CSimHidClient::Read(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (socket_.bytesAvailable() < static_cast<qint64>(kInReportSize)) {
        if (deadline.hasExpired() || !socket_.waitForReadyRead(int(deadline.remainingTime()))) {
            return std::nullopt;
        }
    }
    InReport report{};
    socket_.read(reinterpret_cast<char*>(report.data()), kInReportSize);
    return report;
}

// Returns the next report in the stream without matching it to the packet, so reports still unread
// from earlier commands must be read first.
InReport CSimHidClient::Exchange(const CommandPacket& packet) {
    if (!Send(packet)) return {};
    return Read().value_or(InReport{});
}

bool CSimHidClient::WaitClosed(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (socket_.state() != QLocalSocket::UnconnectedState) {
        if (deadline.hasExpired()) return false;
        // A failed wait can mean a timeout or a disconnect, and the state tells them apart. Data
        // that arrives meanwhile is read and thrown away, so unread reports are lost.
        if (!socket_.waitForReadyRead(int(deadline.remainingTime()))) {
            if (socket_.state() != QLocalSocket::ConnectedState) break;
        }
        socket_.readAll();
    }
    return true;
}

void CSimHidClient::Close() {
    socket_.abort();
}

void CSimHidClient::SetReplyTimeout(int milliseconds) {
    Send(BuildReplyTimeoutPacket(milliseconds));
}

// The results of Send are dropped and no report is read, so a failure here shows up, if at all, in
// later calls.
void CSimHidClient::Configure(const CRadioConfig& config, const MasterId& masterId) {
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(BuildRadioPacket(config, masterId));
}

void CSimHidClient::ConfigureFactory() {
    Send(BuildConfigCommand(kConfigRadioFirst));
    Send(FactoryRadioPacket());
}

void CSimHidClient::Release() {
    Send(BuildConfigCommand(kConfigReleaseFirst));
    Send(BuildConfigCommand(kConfigReleaseSecond));
}

// ---- The process -----------------------------------------------------------------------------

CSimProcess::CSimProcess() = default;

// Asks for a normal end first and kills the process if that takes longer than kSimWaitMs. dir_ is
// declared before process_, so the temporary folder is removed after the process object is gone.
CSimProcess::~CSimProcess() {
    control_.abort();
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(kSimWaitMs)) {
            process_.kill();
            process_.waitForFinished(kSimWaitMs);
        }
    }
}

QString CSimProcess::BinaryPath() {
    QByteArray explicitPath = qgetenv("KESTROVA_SIM_BINARY");
    if (!explicitPath.isEmpty()) return QString::fromLocal8Bit(explicitPath);
    QByteArray buildDir = qgetenv("KESTROVA_BUILD_DIR");
    if (!buildDir.isEmpty()) {
        QString path =
            QDir(QString::fromLocal8Bit(buildDir)).filePath(QStringLiteral("sim/kestrova-sim"));
        // Unlike the explicit path above, this one is used just when the file exists; otherwise
        // the choice below applies.
        if (QFile::exists(path)) return path;
    }
#ifdef KESTROVA_SIM_BINARY_PATH
    return QStringLiteral(KESTROVA_SIM_BINARY_PATH);
#else
    return QStringLiteral("kestrova-sim");
#endif
}

bool CSimProcess::Start(const Options& options, QString* error) {
    EnsureQtApplication();
    // Needed even when options.dir is set, because scenario.json and stderr.txt go to dir_ in any
    // case.
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!options.dir.isEmpty()) dirPath_ = options.dir;
    // 17 significant digits carry a double over exactly, so 0.1 is passed as 0.10000000000000001.
    QStringList arguments{QStringLiteral("--dir"), dirPath_, QStringLiteral("--speed"),
                          QString::number(options.speed, 'g', 17)};
    if (!options.scenarioJson.isEmpty()) {
        QString path = dir_.filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(options.scenarioJson) < 0) {
            *error = QStringLiteral("cannot write the scenario");
            return false;
        }
        // Closing flushes the file, so the child finds the full text when it opens it.
        file.close();
        arguments << QStringLiteral("--scenario") << path;
    }
    if (options.trace) arguments << QStringLiteral("--trace");
    arguments << options.extraArguments;
    process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.txt")));
    process_.start(BinaryPath(), arguments);
    if (!process_.waitForStarted(kSimWaitMs)) {
        *error = QStringLiteral("cannot start %1: %2").arg(BinaryPath(), process_.errorString());
        return false;
    }
    QDeadlineTimer deadline(kSimWaitMs);
    while (!process_.canReadLine()) {
        if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime()))) {
            // Gives a failing process time to finish writing its error output before that goes
            // into the message.
            process_.waitForFinished(kSimWaitMs);
            *error = QStringLiteral("simulator did not start: %1")
                         .arg(QString::fromLocal8Bit(StandardError()));
            return false;
        }
    }
    QByteArray line = process_.readLine();
    if (!line.startsWith("ready ")) {
        *error = QStringLiteral("unexpected first line: %1").arg(QString::fromLocal8Bit(line));
        return false;
    }
    control_.connectToServer(ControlPath());
    if (!control_.waitForConnected(kSimWaitMs)) {
        *error = QStringLiteral("cannot connect to %1").arg(ControlPath());
        return false;
    }
    return true;
}

// Sends the bytes as they are, so the caller supplies the line feed. One call reads one answer: a
// second request in the same bytes would leave its answer for the next call, and a blank line gets
// none and runs into the timeout.
QByteArray CSimProcess::ControlRaw(const QByteArray& line) {
    control_.write(line);
    control_.waitForBytesWritten(kSimWaitMs);
    QDeadlineTimer deadline(kSimWaitMs);
    while (!control_.canReadLine()) {
        if (deadline.hasExpired() || !control_.waitForReadyRead(int(deadline.remainingTime()))) {
            return {};
        }
    }
    return control_.readLine();
}

QJsonObject CSimProcess::Control(const QJsonObject& request) {
    QByteArray answer = ControlRaw(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (!doc.isObject()) {
        return {{"ok", false}, {"error", QStringLiteral("no answer from the control socket")}};
    }
    return doc.object();
}

QJsonObject CSimProcess::State() {
    return Control({{"cmd", "state"}}).value(QLatin1String("state")).toObject();
}

QJsonObject CSimProcess::TagState(const QString& key) {
    for (const QJsonValue& tag : State().value(QLatin1String("tags")).toArray()) {
        if (tag[QLatin1String("key")].toString() == key) return tag.toObject();
    }
    return {};
}

std::unique_ptr<CSimHidClient> CSimProcess::Open() {
    auto client = std::make_unique<CSimHidClient>();
    QByteArray greeting;
    if (!client->Connect(HidPath(), &greeting) || greeting != "OK") return nullptr;
    return client;
}

bool CSimProcess::Terminate() {
    control_.abort();
    process_.terminate();
    if (!process_.waitForFinished(kSimWaitMs)) return false;
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void CSimProcess::Kill() {
    control_.abort();
    process_.kill();
    process_.waitForFinished(kSimWaitMs);
}

bool CSimProcess::WaitForExit() {
    // waitForFinished returns false for a process that has already ended, so the state is tested
    // first.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(kSimWaitMs)) {
        return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

QByteArray CSimProcess::StandardError() const {
    QFile file(dir_.filePath(QStringLiteral("stderr.txt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace kestrova
