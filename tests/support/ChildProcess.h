#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <string>

namespace kestrova::test {

// A program started by a test, its standard output and error merged and kept; stopped when the
// object goes.
class CChildProcess {
public:
    explicit CChildProcess(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    ~CChildProcess();

    // Starts it and waits until its output holds `ready`; false when it ended first or the wait
    // ran out (failures only).
    bool Start(const QString& program, const QStringList& arguments, const std::string& ready);
    bool WaitForExit();
    // SIGTERM, then SIGKILL if it does not end.
    void Stop();
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    int ExitCode() const { return process_.exitCode(); }
    qint64 Pid() const { return process_.processId(); }

    std::string output;

private:
    QProcess process_;
};

// The port of the stand-in service's "listening on http://127.0.0.1:N" line; 0 when none.
int ListeningPort(const std::string& output);
// The form token on the stand-in's page, which its posts must carry; empty when none.
std::string PageToken(const std::string& html);

}  // namespace kestrova::test
