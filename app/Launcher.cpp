/*
 * Waits in a Qt event loop for volumes and starts the program on the data file of a labelled one.
 * The watcher's handles wake DrainVolumes, which passes the arrivals one by one to HandleArrival;
 * that asks DecideOnArrival what to do and acts on the answer. Closing requests meet in End, which
 * keeps the first end code even if the loop is not running yet. The state has no lock, so calls
 * belong on the thread that runs Exec.
 */
#include "app/Launcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <cstring>

#include "app/Modes.h"
#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/Signals.h"
#include "store/UserStore.h"

namespace kestrova {

// Both "/media/k" and "/media/k/" give "/media/k/Kestrova.exe.data".
std::string VolumeDataPath(const std::string& root) {
    if (!root.empty() && root.back() == '/') return root + kVolumeDataFileName;
    return root + "/" + kVolumeDataFileName;
}

// The option is checked before the volumes, so once it is 0 an arrival ends the launcher whatever
// the labels are. A value that cannot be read as a number neither starts nor ends anything.
ArrivalDecision DecideOnArrival(const CUserStore& settings, const std::vector<CVolume>& volumes) {
    ArrivalDecision decision;
    // The main window creates the key; until it has run, arrivals do nothing.
    if (!settings.Exists()) return decision;
    uint32_t autoOpen = 0;
    if (settings.GetDword("autoOpen", &autoOpen) != CUserReadResult::Ok) return decision;
    if (autoOpen == 0) {
        decision.action = ArrivalDecision::Action::kEndLauncher;
        return decision;
    }
    for (const CVolume& volume : volumes) {
        if (volume.label == kLauncherVolumeLabel && !volume.root.empty()) {
            decision.action = ArrivalDecision::Action::kStart;
            decision.dataPath = VolumeDataPath(volume.root);
            return decision;
        }
    }
    return decision;
}

LauncherOptions LauncherOptions::ForThisProcess() {
    LauncherOptions options;
    options.volumes = CreateVolumeWatcher();
    options.storeRoot = CUserStore::DefaultRoot();
    options.programPath = ProgramPath();
    return options;
}

// The notifiers are children of the context. It is declared after the options, so it is destroyed
// before them, and no notifier outlives the watcher whose descriptors it observes.
CLauncher::CLauncher(LauncherOptions options)
    : options_(std::move(options)), context_(std::make_unique<QObject>()) {
    if (!options_.volumes) return;
    for (const CWatchHandle& handle : options_.volumes->Handles()) {
        auto* notifier = new QSocketNotifier(
            handle.fd, handle.priority ? QSocketNotifier::Exception : QSocketNotifier::Read,
            context_.get());
        QObject::connect(notifier, &QSocketNotifier::activated, context_.get(),
                         [this] { DrainVolumes(); });
    }
}

// Defined here because the unique_ptr needs the complete QObject type to delete it, and the header
// only declares that class.
CLauncher::~CLauncher() = default;

int CLauncher::Exec() {
    // A close that came before the loop started would otherwise be lost and the launcher would
    // wait on.
    if (ended_) return endCode_;
    DebugLog(WatchesVolumes() ? "Launcher waiting for volumes\n"
                              : "Launcher has no volume watcher and only waits\n");
    QEventLoop loop;
    loop_ = &loop;
    int code = loop.exec();
    // The loop is a local object, so the pointer must not survive this call.
    loop_ = nullptr;
    return code;
}

// The first call decides the end code: a Close after CloseForUpdate cannot turn 1108 into 0, which
// would lose the restart after the update.
void CLauncher::End(int code) {
    if (ended_) return;
    ended_ = true;
    endCode_ = code;
    if (loop_) loop_->exit(code);
}

void CLauncher::CloseForUpdate() {
    End(kEndCodeCloseForUpdate);
}

void CLauncher::Close() {
    End(0);
}

void CLauncher::DrainVolumes() {
    for (const std::vector<CVolume>& arrival : options_.volumes->Drain()) {
        // An arrival may have ended the launcher; the remaining ones are then dropped.
        if (ended_) return;
        HandleArrival(arrival);
    }
}

void CLauncher::HandleArrival(const std::vector<CVolume>& volumes) {
    if (ended_) return;
    // Opened anew for each arrival, so the decision is not tied to a store object made when the
    // launcher started.
    CUserStore settings({}, options_.storeRoot);
    ArrivalDecision decision = DecideOnArrival(settings, volumes);
    switch (decision.action) {
        case ArrivalDecision::Action::kNothing:
            return;
        case ArrivalDecision::Action::kEndLauncher:
            End(0);
            return;
        case ArrivalDecision::Action::kStart: {
            // Each arrival starts one more window; none is checked for.
            int error = options_.start
                            ? options_.start(options_.programPath, {"/Data", decision.dataPath})
                            : ENOSYS;
            if (error != 0)
                DebugLog("Launcher cannot start %s: %s\n", options_.programPath.c_str(),
                         std::strerror(error));
            return;
        }
    }
}

// `argc` is a reference because QCoreApplication keeps one for its whole life. The application is
// made before the launcher, whose notifiers need it, and is destroyed after it. `wire` runs before
// Exec, and a close it causes makes Exec return at once.
int RunLauncherProcess(int& argc, char** argv, const std::function<void(CLauncher&)>& wire) {
    // Caught from the start: a signal that comes early waits in the pipe and ends the loop.
    int fd = WatchTerminationSignals();
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
    CLauncher launcher(LauncherOptions::ForThisProcess());
    // Without a descriptor the launcher still runs, but has no notifier for termination signals.
    if (fd >= 0) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, launcher.Context());
        QObject::connect(
            notifier, &QSocketNotifier::activated, launcher.Context(), [fd, &launcher] {
                DebugLog("Launcher closing on signal %d\n", DrainTerminationSignals(fd));
                launcher.Close();
            });
    }
    if (wire) wire(launcher);
    return launcher.Exec();
}

}  // namespace kestrova
