// A stand-in for the program in the update tests. With "/Update" it runs the real update mode.
// Otherwise, with KESTROVA_TEST_LISTEN=1 it is a running copy: it listens on the instance
// channel, prints "listening" and ends with 1108 when told to close, recorded for the update the
// way the program records itself. Without it, it is a restarted copy: it appends one line
// "started|<argument text>|<own program file>" to $KESTROVA_TEST_MARKER and ends.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/CommandLine.h"
#include "app/Update.h"
#include "platform/Files.h"
#include "platform/InstanceChannel.h"

int main(int argc, char** argv) {
    const std::string argumentText = kestrova::JoinArguments(argc, argv);
    if (kestrova::ParseCommandLine(argumentText).mode == kestrova::RunMode::Update) {
        kestrova::RunUpdateMode();
        return 0;
    }
    const char* listen = std::getenv("KESTROVA_TEST_LISTEN");
    if (listen && std::string(listen) == "1") {
        int qtArgc = 1;
        QCoreApplication app(qtArgc, argv);
        kestrova::SetCloseForUpdateRecorder(
            [argumentText] { kestrova::RecordInstanceForUpdateOnce(argumentText); });
        kestrova::CInstanceListener listener;
        if (!listener.IsListening()) return 2;
        QObject::connect(&listener, &kestrova::CInstanceListener::CloseForUpdate, &app,
                         [] { QCoreApplication::exit(kestrova::kCloseForUpdateCommand); });
        std::printf("listening\n");
        std::fflush(stdout);
        int code = app.exec();
        // What the entry point does after the window ends; a second record must not appear.
        if (code == kestrova::kCloseForUpdateCommand)
            kestrova::RecordInstanceForUpdateOnce(argumentText);
        return code;
    }
    if (const char* marker = std::getenv("KESTROVA_TEST_MARKER")) {
        std::ofstream(marker, std::ios::app)
            << "started|" << argumentText << "|" << kestrova::ProgramPath() << "\n";
    }
    return 0;
}
