// Kestrova: the entry point. Parses the argument text and runs one of the three modes; the
// normal mode runs the window, or with --headless the engine on a core application alone.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "app/AutoOpen.h"
#include "app/CommandLine.h"
#include "app/Launcher.h"
#include "app/Modes.h"
#include "app/Trace.h"
#include "app/Update.h"
#include "app/WarmUp.h"
#include "bridge/mqtt/MqttBridge.h"
#include "desktop/dbus/BusService.h"
#include "desktop/notify/Notifier.h"
#include "desktop/tray/Tray.h"
#include "host/HeadlessHost.h"
#include "kestrova/Version.h"
#include "platform/DebugLog.h"
#include "platform/InstanceChannel.h"
#include "platform/Signals.h"
#include "ui/grid/TagGridIcons.h"
#include "ui/main/MainDlg.h"

namespace {

constexpr int kFillThreads = 2;

// Termination signals close the program the normal way, so the data file is saved as on any
// close. They are caught from the start (`fd`); they wait in the pipe until the host exists.
void CloseOnSignals(QCoreApplication& app, int fd, std::function<void()> closeAll) {
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, closeAll] {
        int signal = kestrova::DrainTerminationSignals(fd);
        kestrova::DebugLog("Closing on signal %d\n", signal);
        closeAll();
    });
}

// The window closes on the signals and on the end of the desktop session.
void CloseOnTermination(QApplication& app, int fd, std::function<void()> closeAll) {
    CloseOnSignals(app, fd, closeAll);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [closeAll](QSessionManager&) { closeAll(); });
}

// The names Qt files the program's own settings under.
void NameTheProgram() {
    QCoreApplication::setApplicationName("Kestrova");
    QCoreApplication::setOrganizationName("Dunmarrow");
}

// No window, no display, no platform plugin: a core application only.
int RunHeadless(int& argc, char** argv, const std::string& dataPath) {
    const int signalFd = kestrova::WatchTerminationSignals();
    QCoreApplication app(argc, argv);
    NameTheProgram();
    kestrova::HeadlessOptions options;
    options.dataPath = dataPath;
    kestrova::CHeadlessHost host(std::move(options));
    CloseOnSignals(app, signalFd, [&host] { host.Terminate(); });
    // The program's extras, as beside the window.
    kestrova::CBusService bus(host.Engine());
    bus.Register();
    // Gone before the host, so the broker hears "offline" while the engine still stands.
    auto mqtt = kestrova::StartMqttBridge(host.Engine(), [](const std::string& status) {
        std::fprintf(stderr, "kestrova: mqtt: %s\n", status.c_str());
    });
    return host.Run();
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
    const kestrova::CommandLine commandLine =
        kestrova::ParseCommandLine(programOptions.argumentText);
    if (programOptions.headless && commandLine.mode != kestrova::RunMode::Normal) {
        std::fputs("kestrova: --headless runs only the normal mode (with or without /Data)\n",
                   stderr);
        return 2;
    }
    // What an update restarts this copy with.
    const std::string argumentText = kestrova::RestartText(programOptions);

    // A copy told to close for an update records itself before it answers, so the installer
    // finds every record when it reads them.
    kestrova::SetCloseForUpdateRecorder(
        [argumentText] { kestrova::RecordInstanceForUpdateOnce(argumentText); });

    kestrova::ModeHooks hooks;
    hooks.runNormal = [&](const std::string& dataPath) {
        kestrova::CStartUpWarmUp warmUp(!programOptions.headless);
        if (programOptions.headless) return RunHeadless(argc, argv, dataPath);
        const int signalFd = kestrova::WatchTerminationSignals();
        QApplication app(argc, argv);
        // The raster engine splits every tall fill over the global pool and waits for all of
        // it; nothing else of ours uses the pool. At one thread a processor, the first paint
        // started a thread for each processor to fill the scroll bar, a few hundred
        // microseconds of work.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setMaxThreadCount(std::min(pool->maxThreadCount(), kFillThreads));
        // From here the cipher is readied off this thread, and the list's artwork drawn ahead,
        // the smallest icons, which a long list takes, first.
        warmUp.ApplicationReady([dpr = app.devicePixelRatio()] {
            kestrova::CTagGridIcons::DrawAhead({16, 24, 32}, dpr);
        });
        NameTheProgram();
        kestrova::MainDlgOptions options;
        options.dataPath = dataPath;
        // Read and opened while the font configuration loads on the warm-up thread.
        options.store = std::make_unique<kestrova::CTagStore>(dataPath);
        options.instances = std::make_unique<kestrova::CInstanceListener>();
        options.applyAutoOpen = [](kestrova::CUserStore& settings, bool on) {
            kestrova::ApplyAutoOpen(settings, on);
        };
        options.beforeStartUp = [&app, signalFd](kestrova::CMainDlg& window) {
            CloseOnTermination(app, signalFd, [&window] { window.Terminate(); });
        };
        options.beforeFirstText = [&warmUp] { warmUp.WaitForFonts(); };
        kestrova::CMainDlg window(std::move(options));
        kestrova::CBusService bus(window.Engine());
        bus.Register();
        // The broker's state stays beside the stick's messages instead of replacing them.
        auto* mqttStatus = new QLabel(&window.StatusBar());
        window.StatusBar().addPermanentWidget(mqttStatus);
        auto mqtt = kestrova::StartMqttBridge(window.Engine(), [mqttStatus](const std::string& s) {
            mqttStatus->setText(QString::fromStdString(s));
        });
        kestrova::CDesktopNotifier notifier(window.Engine());
        notifier.SetPreferences(window.CurrentPreferences());
        notifier.Start();
        kestrova::TrayHooks trayHooks;
        trayHooks.showWindow = [&window] { window.ShowFromTray(); };
        trayHooks.quit = [&window] { window.QuitFromTray(); };
        kestrova::CTrayIcon tray(window.Engine(), std::move(trayHooks));
        tray.SetKeepWatching(window.CurrentPreferences().keepWatchingInTray);
        QObject::connect(&notifier, &kestrova::CDesktopNotifier::ShowRequested, &window,
                         [&window] { window.ShowFromTray(); });
        window.SetHideOnClose([&tray] { return tray.KeepsWatching(); });
        window.SetTrayAvailable([&tray] { return tray.Available(); });
        window.SetPreferencesListener([&](const kestrova::Preferences& preferences) {
            notifier.SetPreferences(preferences);
            tray.SetKeepWatching(preferences.keepWatchingInTray);
        });
        // The hidden window is the only one: the program ends through Quit, not with it.
        QApplication::setQuitOnLastWindowClosed(false);
        const int code = window.exec();
        window.SetHideOnClose(nullptr);
        window.SetPreferencesListener(nullptr);
        warmUp.Finish();
        return code;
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
