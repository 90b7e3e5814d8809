// A stand-in for the kestrova program that runs the real launcher mode, wired to the instance
// channel as the program wires it. Its normal mode only writes its program path and argument
// text into the data file it was given; its launcher mode, once it watches for volumes, leaves a
// file named by its process id in $KESTROVA_TEST_PID_DIR.

#include <cstdlib>
#include <string>

#include "app/CommandLine.h"
#include "app/Launcher.h"
#include "app/Modes.h"
#include "app/Trace.h"
#include "platform/Files.h"
#ifdef KESTROVA_HARNESS_INSTANCES
#include "platform/InstanceChannel.h"
#endif

int main(int argc, char** argv) {
    kestrova::UseQtTraceCategories(false);
    const std::string argumentText = kestrova::JoinArguments(argc, argv);
    const kestrova::CommandLine commandLine = kestrova::ParseCommandLine(argumentText);
    kestrova::ModeHooks hooks;
    hooks.runNormal = [&](const std::string& dataPath) {
        return kestrova::ReplaceFileAtomically(dataPath,
                                               kestrova::ProgramPath() + "\n" + argumentText);
    };
    hooks.runLauncher = [&] {
        return kestrova::RunLauncherProcess(argc, argv, [](kestrova::CLauncher& launcher) {
#ifdef KESTROVA_HARNESS_INSTANCES
            auto* listener = new kestrova::CInstanceListener(launcher.Context());
            QObject::connect(listener, &kestrova::CInstanceListener::CloseForUpdate,
                             launcher.Context(), [&launcher] { launcher.CloseForUpdate(); });
#else
            (void)launcher;
#endif
            const char* folder = std::getenv("KESTROVA_TEST_PID_DIR");
            if (folder && *folder) {
                std::string pid = std::to_string(kestrova::ProcessId());
                kestrova::ReplaceFileAtomically(std::string(folder) + "/" + pid, pid);
            }
        });
    };
    return kestrova::RunMode(commandLine, argumentText, hooks);
}
