// Kestrova: the entry point. Parses the argument text and runs one of the three modes.

#include <QApplication>
#include <QDialog>
#include <QSessionManager>
#include <QSocketNotifier>
#include <string>

#include "app/CommandLine.h"
#include "app/Modes.h"
#include "platform/DebugLog.h"
#include "platform/Signals.h"
#include "ui/main/MainDlg.h"

namespace {

// Termination signals and the end of the desktop session close the open dialogs the normal
// way, so the data file is saved as on any close.
void CloseDialogsOnTermination(QApplication& app) {
    auto closeAll = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
        }
    };
    int fd = kestrova::WatchTerminationSignals();
    if (fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, closeAll] {
            int signal = kestrova::DrainTerminationSignals(fd);
            kestrova::DebugLog("Closing on signal %d\n", signal);
            closeAll();
        });
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [closeAll](QSessionManager&) { closeAll(); });
}

}  // namespace

int main(int argc, char** argv) {
    // Taken before Qt removes the switches it knows from argv.
    const std::string argumentText = kestrova::JoinArguments(argc, argv);
    const kestrova::CommandLine commandLine = kestrova::ParseCommandLine(argumentText);

    kestrova::ModeHooks hooks;
    hooks.runNormal = [&](const std::string& dataPath) {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Kestrova");
        QApplication::setOrganizationName("Dunmarrow");
        CloseDialogsOnTermination(app);
        kestrova::MainDlgOptions options;
        options.dataPath = dataPath;
        kestrova::CMainDlg window(std::move(options));
        return window.exec();
    };
    return kestrova::RunMode(commandLine, argumentText, hooks);
}
