// The whole update on one machine: the stand-in service offers a new version and serves it with
// a signature made by a key the test generates; copies of a stand-in program run and listen on
// the instance channel. The test plays the copy that checks, downloads, verifies, starts the
// installer and closes every copy; the installer then replaces and restarts them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "online/CloudService.h"
#include "online/OnlineHost.h"
#include "platform/InstanceChannel.h"
#include "platform/UpdateSupport.h"
#include "store/UserStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtTestApplication.h"
#include "tests/unit/update/TestKeys.h"
#include "ui/about/UpdateChecker.h"
#include "ui/about/UpdateFlow.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::CChildProcess;

// Runs the update from offer to restart inside a private folder tree, with real child processes.
// The fixture points the runtime, configuration, marker and publisher key variables into that
// tree, so the test, the running copies and the installer share the same sockets, records and
// files. CheckAndUpdate asks the service for its version, CUpdatingHost passes the offer to
// RunUpdateOffer, and a timer presses the button in its dialog. The results are read from program
// files, user store records, exit codes and the marker file in which restarted programs leave a
// line. The variables must be set before any child starts, because children inherit them.
const auto* const kQtEnvironment = test::AddQtApplicationEnvironment("update-integration");

QApplication& App() {
    return *qApp;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    App();
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the loop so a change made by another process is seen
    tick.start(20);
    // The condition is asked before the deadline, so one that already holds succeeds at once, and
    // one that came true during the last round still counts.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A file that does not exist gives an empty string. MarkerLines() relies on this while no program
// has written the marker yet.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the caller changes its permissions or runs it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The main window as far as the version check needs one: the offer goes to the real flow.
class CUpdatingHost final : public IOnlineHost {
public:
    explicit CUpdatingHost(UpdateEnvironment environment) : environment_(std::move(environment)) {}
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    bool StatusBarEnabled() override { return true; }
    // Warnings land in the same list as status texts, so no box waits for an answer that would not
    // come.
    void ShowWarningBox(const std::string& text, const std::string&) override {
        status.push_back(text);
    }
    void OfferUpdate(const VersionOffer& offer, bool userAsked) override {
        offers.push_back(offer);
        // Returns when the whole flow has ended, dialog included. Until then outcome is empty,
        // which is what CheckAndUpdate waits on.
        outcome = RunUpdateOffer(nullptr, offer, userAsked, environment_);
    }

    std::vector<std::string> status;
    std::vector<VersionOffer> offers;
    std::optional<UpdateOutcome> outcome;

private:
    UpdateEnvironment environment_;
};

// Presses "Yes" as soon as the offer is on the screen.
void AnswerYesWhenOffered() {
    // RunUpdateOffer blocks in a modal dialog, so the answer has to come from the event loop. The
    // timer looks every 20 ms, and the cast skips modal widgets of other kinds.
    auto* timer = new QTimer(&App());
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (auto* dialog = qobject_cast<CUpdateChecker*>(QApplication::activeModalWidget())) {
            // deleteLater rather than delete, because this lambda belongs to the timer's
            // connection and is still running.
            timer->deleteLater();
            dialog->YesButton().click();
        }
    });
    timer->start(20);
}

class UpdateIntegrationTest : public testing::Test {
protected:
    void SetUp() override {
        App();
        // mkdtemp writes the final name into this array, so it cannot be a string constant. The
        // path is kept short because the instance sockets lie below it and a Unix socket path
        // holds about a hundred bytes.
        char pattern[] = "/tmp/kestrova-updint-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* folder : {"run", "config", "serve", "installed/a", "installed/b"})
            fs::create_directories(root_ / folder);
        // A runtime folder has to be accessible to its owner alone.
        fs::permissions(root_ / "run", fs::perms::owner_all);
        // Set in the test's own environment, from which the service, the copies and the installer
        // inherit it.
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("KESTROVA_TEST_MARKER", (root_ / "marker.txt").c_str(), 1);
        ASSERT_TRUE(key_.IsValid());
        WriteAll(root_ / "publisher.pem", key_.PublicPem());
        setenv(kPublisherKeyVariable, (root_ / "publisher.pem").c_str(), 1);

        // The installed copies run the stand-in program as it was built; the update is the same
        // program with a build mark after it, which the loader ignores.
        original_ = ReadAll(KESTROVA_UPDATE_TESTPROG);
        ASSERT_FALSE(original_.empty());
        update_ = original_ + "\nKESTROVA-TEST-NEW-BUILD\n";
        for (const char* copy : {"installed/a/kestrova", "installed/b/kestrova"}) {
            WriteAll(root_ / copy, original_);
            // A newly written file is not executable, and the copies are started from here.
            fs::permissions(root_ / copy, fs::perms::owner_all);
        }
        // Holds the bytes on offer. The signature is expected beside it under the same name plus
        // .sig, and each test decides what goes there.
        served_ = root_ / "serve" / "kestrova";
        WriteAll(served_, update_);
    }

    void TearDown() override {
        // The child process objects go first, while the folders and the database they use still
        // exist.
        copies_.clear();
        service_.reset();
        for (const char* name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "KESTROVA_TEST_MARKER", kPublisherKeyVariable})
            unsetenv(name);
        fs::remove_all(root_);
    }

    void StartService() {
        // Port 0 lets the system pick a free one, so runs side by side do not collide. The real
        // port is then read from the line that Start waits for.
        service_ = std::make_unique<CChildProcess>();
        ASSERT_TRUE(service_->Start(
            KESTROVA_SKYLEDGER_DEV,
            {"--port", "0", "--db", QString::fromStdString((root_ / "ledger.sqlite").string()),
             "--no-relay", "--update-version", "9.8.7.6", "--update-description",
             "Fixes and improvements", "--update-file", QString::fromStdString(served_.string())},
            "listening on http://127.0.0.1:"))
            << service_->output;
        const int port = test::ListeningPort(service_->output);
        ASSERT_NE(port, 0) << service_->output;
        serviceUrl_ = QUrl(QString("http://127.0.0.1:%1").arg(port));
    }

    // A running copy of an installed program file with this argument text.
    CChildProcess& StartCopy(const char* program, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Goes into this child's environment and not into the test's own, so an installer started
        // by the test does not inherit it.
        environment.insert("KESTROVA_TEST_LISTEN", "1");
        // Held by pointer, so references returned earlier stay valid when the vector grows.
        copies_.push_back(std::make_unique<CChildProcess>(environment));
        EXPECT_TRUE(copies_.back()->Start(QString::fromStdString((root_ / program).string()),
                                          arguments, "listening"))
            << copies_.back()->output;
        return *copies_.back();
    }

    // The version check as the main window makes it from the menu.
    std::optional<UpdateOutcome> CheckAndUpdate(UpdateEnvironment environment = {}) {
        // Makes the flow take the test for the copy installed in folder a.
        environment.programPath = (root_ / "installed/a/kestrova").string();
        // Collects refusal texts in place of a message box.
        environment.warn = [this](QWidget*, const QString& text) {
            warnings_.push_back(text.toStdString());
        };
        CUpdatingHost host(environment);
        CCloudService service(&host);
        service.SetServiceUrl(serviceUrl_);
        // Must be set up before the check, because the offer's dialog blocks until someone answers
        // it.
        AnswerYesWhenOffered();
        service.CheckVersion(true);
        EXPECT_TRUE(WaitUntil([&] { return host.outcome.has_value(); })) << service_->output;
        if (!host.offers.empty()) {
            EXPECT_EQ(host.offers[0].mostSignificant, (9u << 16) | 8u);
            EXPECT_EQ(host.offers[0].description, "Fixes and improvements");
        }
        return host.outcome;
    }

    std::vector<std::string> MarkerLines() {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(root_ / "marker.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path DownloadPath() const {
        // Has to agree with the place where the update flow stores the download. The folder name
        // is derived from both halves of the offered version 9.8.7.6.
        return root_ / "run" / UpdateFolderName((9u << 16) | 8u, (7u << 16) | 6u) / "kestrova";
    }

    fs::path root_;
    fs::path served_;
    std::string original_;
    std::string update_;
    test::CTestKey key_;
    std::unique_ptr<CChildProcess> service_;
    std::vector<std::unique_ptr<CChildProcess>> copies_;
    QUrl serviceUrl_;
    std::vector<std::string> warnings_;
};

TEST_F(UpdateIntegrationTest, SignedUpdateReplacesAndRestartsEveryCopy) {
    // Signed over the same bytes that are served, so this update must pass the check.
    WriteAll(served_.string() + ".sig", key_.Sign(update_));
    StartService();
    // The three copies cover a plain argument, one with a space inside its path, and none at all,
    // so the restart has to bring back each command line unchanged.
    CChildProcess& launcher = StartCopy("installed/a/kestrova", {"/Launcher"});
    CChildProcess& window =
        StartCopy("installed/a/kestrova", {"/Data /media/my stick/Kestrova.exe.data"});
    CChildProcess& plain = StartCopy("installed/b/kestrova", {});

    EXPECT_EQ(CheckAndUpdate(), UpdateOutcome::Started);
    EXPECT_TRUE(warnings_.empty());

    // Every copy was told to close and ended with 1108.
    for (CChildProcess* copy : {&launcher, &window, &plain}) {
        ASSERT_TRUE(copy->WaitForExit());
        // The end code 1108 as the system passes it on: the low eight bits.
        EXPECT_EQ(copy->ExitCode(), kCloseForUpdateCommand & 0xFF) << copy->output;
    }
    // The installer restarts all three, from their own (now replaced) program files.
    ASSERT_TRUE(WaitUntil([&] { return MarkerLines().size() >= 3; }))
        << ReadAll(root_ / "marker.txt");
    std::vector<std::string> lines = MarkerLines();
    // The restarts may come in any order, so both lists are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    const std::string a = (root_ / "installed/a/kestrova").string();
    const std::string b = (root_ / "installed/b/kestrova").string();
    // Each line reads started, arguments, program path. The copy without arguments leaves the
    // middle part empty.
    std::vector<std::string> expected{
        "started|/Data /media/my stick/Kestrova.exe.data|" + a,
        "started|/Launcher|" + a,
        "started||" + b,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(ReadAll(a), update_);
    EXPECT_EQ(ReadAll(b), update_);
    EXPECT_TRUE(fs::status(a).permissions() != fs::perms::none);

    // Installed: the download is gone and the records are used up.
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(DownloadPath()); }));
    EXPECT_TRUE(CUserStore("Instances").ListValues().empty());
    EXPECT_TRUE(CUserStore("CmdLines").ListValues().empty());
}

TEST_F(UpdateIntegrationTest, TamperedOrUnsignedUpdateIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        SignatureCheck check;
    };
    // A valid key, but not the one whose public half lies in publisher.pem.
    test::CTestKey stranger;
    const Case cases[] = {
        {"file changed after signing",
         [&] { WriteAll(served_.string() + ".sig", key_.Sign(original_)); },
         SignatureCheck::Invalid},
        {"signed by someone else",
         [&] { WriteAll(served_.string() + ".sig", stranger.Sign(update_)); },
         SignatureCheck::Invalid},
        {"no signature served", [&] { fs::remove(served_.string() + ".sig"); },
         SignatureCheck::Missing},
    };
    // Started once for all cases: each prepare() swaps the signature file while the service is
    // running.
    StartService();
    CChildProcess& window = StartCopy("installed/a/kestrova", {"/Data /d"});
    for (const Case& c : cases) {
        // The cases run in order, and the last one removes the signature that the second left
        // behind.
        c.prepare();
        // The list belongs to the fixture, and the comparison below expects exactly one warning
        // for each case.
        warnings_.clear();
        EXPECT_EQ(CheckAndUpdate(), UpdateOutcome::Refused) << c.what;
        EXPECT_EQ(warnings_, std::vector<std::string>{RefusedUpdateText(c.check).toStdString()})
            << c.what;
        // Nothing started, nothing closed, nothing left behind.
        EXPECT_FALSE(fs::exists(DownloadPath())) << c.what;
        EXPECT_TRUE(window.Running()) << c.what;
        EXPECT_EQ(ReadAll(root_ / "installed/a/kestrova"), original_) << c.what;
        EXPECT_TRUE(CUserStore("Instances").ListValues().empty()) << c.what;
    }
    // No program was started again in any of the cases.
    EXPECT_FALSE(fs::exists(root_ / "marker.txt"));
}

TEST_F(UpdateIntegrationTest, StaleRecordWhoseIdAnotherProgramHoldsIsReplacedAndRestarted) {
    // The copy recorded under this id ended long ago; the id now belongs to something else.
    CChildProcess other;
    // exec lets sleep take over the shell's process id, so the recorded id belongs to a program
    // that stays alive during the test.
    ASSERT_TRUE(other.Start("/bin/sh", {"-c", "echo up; exec sleep 120"}, "up")) << other.output;
    char name[32];
    // The id is written in hexadecimal: process 4660 gives PID1234. The same name ties the program
    // path in Instances to its arguments in CmdLines.
    std::snprintf(name, sizeof name, "PID%llx", static_cast<unsigned long long>(other.Pid()));
    const std::string a = (root_ / "installed/a/kestrova").string();
    CUserStore("Instances").SetString(name, a);
    CUserStore("CmdLines").SetString(name, "/Data /d");

    const fs::path download = DownloadPath();
    // Puts the new program where a download would be and starts it directly, so this test needs
    // neither service nor signature.
    fs::create_directories(download.parent_path());
    WriteAll(download, update_);
    fs::permissions(download, fs::perms::owner_all);
    QProcess installer;
    installer.setProcessChannelMode(QProcess::MergedChannels);
    installer.start(QString::fromStdString(download.string()), {"/Update"});
    ASSERT_TRUE(installer.waitForFinished(60000)) << installer.readAll().toStdString();
    EXPECT_EQ(installer.exitCode(), 0);

    // The unrelated program must still run: its id matches the record, but it is not the copy that
    // was recorded.
    EXPECT_TRUE(other.Running());
    EXPECT_TRUE(ReadAll(a) == update_) << "the old program was kept";
    ASSERT_TRUE(WaitUntil([&] { return !MarkerLines().empty(); }));
    EXPECT_EQ(MarkerLines(), std::vector<std::string>{"started|/Data /d|" + a});
    EXPECT_FALSE(fs::exists(download));
}

TEST_F(UpdateIntegrationTest, ChannelClosesListeningCopyAndDropsDeadSockets) {
    CChildProcess& copy = StartCopy("installed/a/kestrova", {"/Data /d"});
    std::string folder = InstanceChannelFolder(false);
    // A socket file from a copy that died.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/kestrova-999999.sock",
                      folder.c_str());
        // bind creates the socket file and close leaves it on disk. Nobody listens behind it, just
        // as after a crash.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    // Both socket files exist, but just the running copy counts.
    EXPECT_EQ(CountListeningInstances(folder), 1u);

    CloseInstancesResult result = CloseAllInstances(20000);
    // The dead socket appears in neither number: one copy was told to close, and one answered.
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(result.answered, 1);
    ASSERT_TRUE(copy.WaitForExit());
    EXPECT_EQ(copy.ExitCode(), kCloseForUpdateCommand & 0xFF);
    // Closing the copies also clears away the socket file that nobody listens on.
    EXPECT_FALSE(fs::exists(folder + "/kestrova-999999.sock"));
    EXPECT_EQ(CountListeningInstances(folder), 0u);

    // Recorded once, before it answered: the entry point's second call added nothing.
    std::vector<CUserValue> instances = CUserStore("Instances").ListValues();
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].text, (root_ / "installed/a/kestrova").string());
    std::vector<CUserValue> commandLines = CUserStore("CmdLines").ListValues();
    ASSERT_EQ(commandLines.size(), 1u);
    EXPECT_EQ(commandLines[0].text, "/Data /d");
}

}  // namespace
}  // namespace kestrova
