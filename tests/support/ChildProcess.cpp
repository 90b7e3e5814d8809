/*
 * Runs a program for a test and gathers what it prints. Output is collected on the readyRead
 * signal, which QProcess also emits inside its blocking waits, so no event loop is needed. The two
 * functions at the end pick a port and a token out of text by regular expression.
 */
#include "tests/support/ChildProcess.h"

#include <QDeadlineTimer>
#include <regex>

namespace kestrova::test {
namespace {

constexpr int kWaitMs = 15000;

}  // namespace

CChildProcess::CChildProcess(const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead,
                     [this] { output += process_.readAll().toStdString(); });
}

CChildProcess::~CChildProcess() {
    Stop();
}

bool CChildProcess::Start(const QString& program, const QStringList& arguments,
                          const std::string& ready) {
    process_.start(program, arguments);
    if (!process_.waitForStarted(kWaitMs)) return false;
    const QDeadlineTimer deadline(kWaitMs);
    // The ready text can arrive in pieces, so the whole output is searched after each read.
    while (output.find(ready) == std::string::npos && Running() && !deadline.hasExpired())
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return output.find(ready) != std::string::npos && Running();
}

bool CChildProcess::WaitForExit() {
    // A program that has already ended, or was never started, counts as success.
    return !Running() || process_.waitForFinished(kWaitMs);
}

void CChildProcess::Stop() {
    if (!Running()) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        // Waits again so that the killed process is reaped.
        process_.waitForFinished(10000);
    }
}

int ListeningPort(const std::string& output) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)")))
        return 0;
    return std::stoi(match[1]);
}

std::string PageToken(const std::string& html) {
    std::smatch match;
    if (!std::regex_search(html, match, std::regex("name=\"token\" value=\"([0-9a-f]+)\"")))
        return {};
    return match[1];
}

}  // namespace kestrova::test
