// kestrova-sim: a radio stick and its tags on a Unix socket, for tests, demos and trying the
// program without hardware. Usage in README.md.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <string>

#include "sim/SimCtl.h"
#include "sim/SimScenario.h"
#include "sim/SimServer.h"
#include "sim/SimSignals.h"
#include "sim/SimStick.h"

namespace {

// Returns 2, the exit status for failure, so a caller can print and leave in one statement.
int Fail(const QString& message) {
    std::fprintf(stderr, "kestrova-sim: %s\n", message.toLocal8Bit().constData());
    return 2;
}

// kestrova-sim ctl --dir DIR [--name NAME] [REQUEST...]: requests from the arguments, else one
// a line from standard input.
int RunCtl(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends requests to a running simulator's control socket."));
    parser.addHelpOption();
    QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("The simulator's folder."),
                                 QStringLiteral("DIR"));
    QCommandLineOption nameOption(QStringLiteral("name"), QStringLiteral("Device name."),
                                  QStringLiteral("NAME"), QStringLiteral("stick0"));
    parser.addOptions({dirOption, nameOption});
    // The parser sees the whole command line, so "ctl" itself arrives as positional argument 0.
    // Declaring it puts it in the help text, and the requests start at index 1.
    parser.addPositionalArgument(QStringLiteral("ctl"), QStringLiteral("This command."));
    parser.addPositionalArgument(
        QStringLiteral("request"),
        QStringLiteral("JSON requests; without any, one a line from standard input."),
        QStringLiteral("[request...]"));
    // Ends the process by itself on --help or an unknown option, so the code below runs only with
    // options that parsed.
    parser.process(app);
    if (!parser.isSet(dirOption)) return Fail(QStringLiteral("--dir is required"));
    QByteArrayList requests;
    const QStringList positional = parser.positionalArguments();
    for (qsizetype i = 1; i < positional.size(); ++i) requests.append(positional[i].toUtf8());
    // A size of 1 means that only "ctl" was given, so the requests come from standard input.
    if (positional.size() <= 1) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return Fail(QStringLiteral("cannot read standard input"));
        constexpr qint64 kMaxInput = 16 << 20;
        // Asks for one byte beyond the limit to tell input of exactly 16 MiB (16,777,216 bytes),
        // which passes, from longer input, which is refused rather than cut off.
        QByteArray text = input.read(kMaxInput + 1);
        if (text.size() > kMaxInput) return Fail(QStringLiteral("standard input is too long"));
        // Empty lines stay in the list: "a\n" becomes "a" and an empty entry.
        requests = text.split('\n');
    }
    // With --dir /tmp/s and no --name this is /tmp/s/stick0.ctl. Both options must match those the
    // simulator was started with.
    QString path = QDir(parser.value(dirOption)).absoluteFilePath(parser.value(nameOption)) +
                   QStringLiteral(".ctl");
    QString error;
    int code = kestrova::RunControlRequests(path, requests, &error);
    // Code 2 is the one that comes with an error text to print; Fail returns 2 again, so the exit
    // status stays the same. Other codes pass through unprinted.
    if (code == 2) return Fail(error);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrova;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-sim"));
    // Only the first argument selects this mode: "--dir X ctl" starts a simulator instead. The
    // application object must exist by now, because the parser takes its arguments from it.
    if (argc > 1 && std::string(argv[1]) == "ctl") return RunCtl(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated radio stick and tags."));
    parser.addHelpOption();
    QCommandLineOption dirOption(QStringLiteral("dir"),
                                 QStringLiteral("Folder for the device sockets."),
                                 QStringLiteral("DIR"));
    QCommandLineOption nameOption(QStringLiteral("name"), QStringLiteral("Device name."),
                                  QStringLiteral("NAME"), QStringLiteral("stick0"));
    QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                      QStringLiteral("JSON file with the stick and its tags."),
                                      QStringLiteral("FILE"));
    QCommandLineOption speedOption(QStringLiteral("speed"),
                                   QStringLiteral("Factor for every delay (0: none)."),
                                   QStringLiteral("F"), QStringLiteral("1"));
    QCommandLineOption seedOption(QStringLiteral("seed"),
                                  QStringLiteral("Seed for the tags' answer times."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    QCommandLineOption traceOption(QStringLiteral("trace"),
                                   QStringLiteral("One line per packet to standard error."));
    parser.addOptions(
        {dirOption, nameOption, scenarioOption, speedOption, seedOption, traceOption});
    parser.process(app);

    if (!parser.isSet(dirOption)) return Fail(QStringLiteral("--dir is required"));
    QString dir = QDir(parser.value(dirOption)).absolutePath();
    QString name = parser.value(nameOption);
    // The slash is not in the set, so the name cannot lead out of the folder. "." and ".." would
    // match the pattern, which is why a leading dot is refused separately.
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    if (!kName.match(name).hasMatch() || name.startsWith(QLatin1Char('.'))) {
        return Fail(QStringLiteral("--name must be 1-64 letters, digits, '_', '-' or '.'"));
    }
    bool ok = false;
    double speed = parser.value(speedOption).toDouble(&ok);
    // Written as !(speed >= 0) because "nan" parses as a number and every comparison with it is
    // false; speed < 0 would let it through. Infinity fails the upper bound.
    if (!ok || !(speed >= 0) || speed > 1000) {
        return Fail(QStringLiteral("--speed must be a number from 0 to 1000"));
    }
    // Negative numbers and those above 4294967295 fail the conversion as well.
    uint seed = parser.value(seedOption).toUInt(&ok);
    if (!ok) return Fail(QStringLiteral("--seed must be a whole number"));

    // Without --scenario this stays default-constructed and is still applied below. A file is
    // loaded before the folder is made, so one that fails to load leaves no new folder behind.
    CSimScenario scenario;
    QString error;
    if (parser.isSet(scenarioOption) &&
        !LoadScenarioFile(parser.value(scenarioOption), &scenario, &error)) {
        return Fail(error);
    }
    // Also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) return Fail(QStringLiteral("cannot create %1").arg(dir));

    CSimStick stick;
    // Speed, seed and trace are set before the scenario is applied, so whatever that does to the
    // stick already runs under them.
    stick.SetSpeed(speed);
    stick.SetSeed(seed);
    if (parser.isSet(traceOption)) {
        stick.SetTraceSink([](const std::string& line) {
            // The line and its newline go out in a single write. Standard error keeps the trace
            // apart from the ready line on standard output.
            std::string text = "kestrova-sim: " + line + '\n';
            std::fwrite(text.data(), 1, text.size(), stderr);
        });
    }
    if (!ApplyScenario(scenario, stick, &error)) return Fail(error);

    // Installed before the server starts, so the handling is in place by the time the ready line
    // appears. The signal number is ignored: quit ends the event loop with code 0, and main goes
    // on to stop the server.
    CSimSignals signalPipe;
    if (!signalPipe.Install(&error)) return Fail(error);
    QObject::connect(&signalPipe, &CSimSignals::Terminate, &app,
                     [](int) { QCoreApplication::quit(); });

    CSimServer server(stick, dir, name, scenario.hardwareIds);
    if (!server.Start(&error)) return Fail(error);
    // Tests and scripts wait for this line before they connect.
    std::printf("ready %s\n", server.HidPath().toLocal8Bit().constData());
    // Standard output to a pipe is normally buffered in full, and the event loop below does not
    // return until the end; without the flush a waiting script would not see the line.
    std::fflush(stdout);

    int code = QCoreApplication::exec();
    server.Stop();
    return code;
}
