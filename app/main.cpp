// Kestrova: the entry point. Parses the argument text and runs one of the three modes.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStatusBar>
#include <cstdio>
#include <functional>
#include <string>

#include "app/AutoOpen.h"
#include "app/CommandLine.h"
#include "app/Launcher.h"
#include "app/Modes.h"
#include "app/Trace.h"
#include "app/Update.h"
#include "bridge/mqtt/MqttBridge.h"
#include "desktop/dbus/BusService.h"
#include "kestrova/Version.h"
#include "platform/DebugLog.h"
#include "platform/InstanceChannel.h"
#include "platform/Signals.h"
#include "ui/main/MainDlg.h"

namespace {

// Termination signals and the end of the desktop session close the window the normal way, so
// the data file is saved as on any close.
// The signals are caught from the start (`fd`); they wait in the pipe until the window exists.
void CloseOnTermination(QApplication& app, int fd, std::function<void()> closeAll) {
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
    const kestrova::ProgramOptions programOptions = kestrova::TakeProgramOptions(argc, argv);
    if (programOptions.help) {
        std::fputs(kestrova::HelpText().c_str(), stdout);
        return 0;
    }
    if (programOptions.version) {
        std::printf("kestrova %s\n", kestrova::kVersionText);
        return 0;
    }
    kestrova::UseQtTraceCategories(programOptions.trace);
    const std::string argumentText = programOptions.argumentText;
    const kestrova::CommandLine commandLine = kestrova::ParseCommandLine(argumentText);

    // A copy told to close for an update records itself before it answers, so the installer
    // finds every record when it reads them.
    kestrova::SetCloseForUpdateRecorder(
        [argumentText] { kestrova::RecordInstanceForUpdateOnce(argumentText); });

    kestrova::ModeHooks hooks;
    hooks.runNormal = [&](const std::string& dataPath) {
        const int signalFd = kestrova::WatchTerminationSignals();
        QApplication app(argc, argv);
        QApplication::setApplicationName("Kestrova");
        QApplication::setOrganizationName("Dunmarrow");
        kestrova::MainDlgOptions options;
        options.dataPath = dataPath;
        options.applyAutoOpen = [](kestrova::CUserStore& settings, bool on) {
            kestrova::ApplyAutoOpen(settings, on);
        };
        options.beforeStartUp = [&app, signalFd](kestrova::CMainDlg& window) {
            CloseOnTermination(app, signalFd, [&window] { window.Terminate(); });
        };
        kestrova::CMainDlg window(std::move(options));
        kestrova::CBusService bus(window.Engine());
        bus.Register();
        // The broker's state stays beside the stick's messages instead of replacing them.
        auto* mqttStatus = new QLabel(&window.StatusBar());
        window.StatusBar().addPermanentWidget(mqttStatus);
        auto mqtt = kestrova::StartMqttBridge(window.Engine(), [mqttStatus](const std::string& s) {
            mqttStatus->setText(QString::fromStdString(s));
        });
        return window.exec();
    };
    hooks.runLauncher = [&] {
        return kestrova::RunLauncherProcess(argc, argv, [](kestrova::CLauncher& launcher) {
            auto* listener = new kestrova::CInstanceListener(launcher.Context());
            QObject::connect(listener, &kestrova::CInstanceListener::CloseForUpdate,
                             launcher.Context(), [&launcher] { launcher.CloseForUpdate(); });
        });
    };
    hooks.runUpdate = [] { kestrova::RunUpdateMode(); };
    return kestrova::RunMode(commandLine, argumentText, hooks);
}
