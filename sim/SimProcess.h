#pragma once

// Runs the real kestrova-sim in a temporary folder and talks to it the way a program does, for
// tests and benchmarks. Blocking calls with timeouts; no event loop needed.

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "stick/packet/Packet.h"

namespace kestrova {

inline constexpr int kSimWaitMs = 10000;  // generous: only failures take this long

// A QCoreApplication for code that has none (gtest and benchmark mains).
void EnsureQtApplication();

class CSimHidClient {
public:
    // Connects and reads the one-line greeting ("OK" or "BUSY", without the line feed).
    bool Connect(const QString& path, QByteArray* greeting);
    bool Send(const CommandPacket& packet);
    bool WriteRaw(const QByteArray& bytes);
    // The next IN report, or nothing when the stream closed or the wait ran out.
    std::optional<InReport> Read(int timeoutMs = kSimWaitMs);
    InReport Exchange(const CommandPacket& packet);  // zeroed report on failure
    // Waits until the simulator has closed the stream.
    bool WaitClosed(int timeoutMs = kSimWaitMs);
    void Close();

    // The configuration sequences the program sends.
    void SetReplyTimeout(int milliseconds);
    void Configure(const CRadioConfig& config, const MasterId& masterId);
    void ConfigureFactory();
    void Release();

private:
    QLocalSocket socket_;
};

class CSimProcess {
public:
    struct Options {
        QByteArray scenarioJson;  // empty: no scenario
        double speed = 0;
        bool trace = false;
        QStringList extraArguments;
        QString dir;  // empty: a temporary folder of its own
    };

    CSimProcess();
    ~CSimProcess();

    // Path of the binary: KESTROVA_SIM_BINARY, else KESTROVA_BUILD_DIR/sim/kestrova-sim, else
    // the one this was built with.
    static QString BinaryPath();

    bool Start(const Options& options, QString* error);
    QString Dir() const { return dirPath_; }
    QString HidPath() const { return dirPath_ + QStringLiteral("/stick0.hid"); }
    QString HwidPath() const { return dirPath_ + QStringLiteral("/stick0.hwid"); }
    QString ControlPath() const { return dirPath_ + QStringLiteral("/stick0.ctl"); }
    qint64 Pid() const { return process_.processId(); }

    // One request on the control socket; {"ok":false,"error":...} when the exchange failed.
    QJsonObject Control(const QJsonObject& request);
    QByteArray ControlRaw(const QByteArray& line);  // the answer line, line feed included
    QJsonObject State();
    QJsonObject TagState(const QString& key);

    std::unique_ptr<CSimHidClient> Open();  // nullptr unless the greeting is OK

    // SIGTERM, then waits; true when it ended normally with exit code 0.
    bool Terminate();
    // Waits for it to end by itself (a signal sent some other way, a start-up error).
    bool WaitForExit();
    // SIGKILL: the simulator gets no chance to clean up.
    void Kill();
    int ExitCode() const { return process_.exitCode(); }
    QByteArray StandardError() const;  // everything written so far (trace lines)

private:
    QTemporaryDir dir_;
    QString dirPath_ = dir_.path();
    QProcess process_;
    QLocalSocket control_;
};

}  // namespace kestrova
