// Kestrova as a whole process on the simulated stick with 255 motion sensors and the online
// service unreachable, paired in the same run with a minimal Qt Widgets window built the same
// way. Each iteration starts the minimal window, then Kestrova, each with the first-paint probe
// preloaded, five times over, and reports the median of the five of:
//   start_ms / minimal_start_ms   from the spawn to the first painted window
//   rss_MB / minimal_rss_MB       resident memory, Kestrova's once the stick is connected
//   close_ms                      from SIGTERM to the process's end (Kestrova saves, flushes and
//                                 logs out on the way)
// The argument is the account's "don't connect" switch (the account is filled in either way).
// Goals: start-up ≤ 1.5× the minimal window; close ≤ 150 ms. Beside them, without a goal, the
// same start of two empty programs linked as each of the two is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "bench/BenchSupport.h"
#include "sim/SimProcess.h"
#include "tests/support/PrivateEnvironment.h"
#include "tests/support/TestFiles.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTags = 255;
constexpr int kWaitMs = 20000;  // only failures take this long
constexpr int kProbeFd = 3;
constexpr int kPairsPerSample = 5;
const timespec kAnHourAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Waits until `fd` is readable; false when the deadline passes first.
bool WaitReadable(int fd, const QDeadlineTimer& deadline) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int result = ::poll(&entry, 1, static_cast<int>(deadline.remainingTime()));
        if (result > 0) return true;
        if (result == 0 || errno != EINTR) return false;
    }
}

// A program started with the probe, ended (SIGKILL) if a failure leaves it running.
class CProbedProcess {
public:
    ~CProbedProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pidFd_ >= 0) ::close(pidFd_);
        if (paintFd_ >= 0) ::close(paintFd_);
    }

    // Starts it, then waits for the first paint; the time between is the start-up.
    bool Start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, const QString& logPath, std::string* error) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(error, "no pipe");
        // Above the descriptor the child gets, so that dup2 never meets itself.
        paintFd_ = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 10);
        const int writeFd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        ::close(fds[0]);
        ::close(fds[1]);

        std::vector<std::string> argumentText{program.toStdString()};
        for (const QString& argument : arguments) argumentText.push_back(argument.toStdString());
        std::vector<std::string> environmentText;
        for (const QString& entry : environment.toStringList())
            environmentText.push_back(entry.toStdString());
        std::vector<char*> argv, envp;
        for (std::string& text : argumentText) argv.push_back(text.data());
        for (std::string& text : environmentText) envp.push_back(text.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string log = logPath.toStdString();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, writeFd, kProbeFd);
        const Clock::time_point start = Clock::now();
        const int spawned =
            ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(writeFd);
        if (spawned != 0) {
            pid_ = 0;
            return Fail(error, "cannot start " + argumentText[0]);
        }
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        char byte = 0;
        if (!WaitReadable(paintFd_, QDeadlineTimer(kWaitMs)) || ::read(paintFd_, &byte, 1) != 1)
            return Fail(error, argumentText[0] + " never painted (see " + log + ")");
        startMs = MsBetween(start, Clock::now());
        return true;
    }

    double ResidentMb() const {
        return bench::StatusKb(QStringLiteral("/proc/%1/status").arg(pid_), "VmRSS") / 1024;
    }

    // SIGTERM, then waits for the end; the time between is the close.
    bool Terminate(std::string* error) {
        if (pidFd_ < 0) return Fail(error, "no pidfd");
        const Clock::time_point start = Clock::now();
        ::kill(pid_, SIGTERM);
        if (!WaitReadable(pidFd_, QDeadlineTimer(kWaitMs)))
            return Fail(error, "did not end on SIGTERM");
        closeMs = MsBetween(start, Clock::now());
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return true;
    }

    qint64 Pid() const { return pid_; }
    double startMs = 0;
    double closeMs = 0;

private:
    static bool Fail(std::string* error, const std::string& why) {
        *error = why;
        return false;
    }
    pid_t pid_ = 0;
    int pidFd_ = -1;
    int paintFd_ = -1;
};

class CRig {
public:
    explicit CRig(bool dontConnect) {
        if (!env.IsValid()) {
            error = "no private folder";
            return;
        }
        CIniFile data;
        data.Parse(test::DataFileWithTags(kTags, kTagTypeMotionDisarmed));
        data.SetString("Account", "Email", "someone@example.com");
        data.SetString("Account", "Password", "a password");
        data.SetInt("Account", "DontConn", dontConnect ? 1 : 0);
        dataText_ = QByteArray::fromStdString(data.Serialize());
        dataPath_ = env.FilePath("Kestrova.data");

        CSimProcess::Options options;
        options.scenarioJson = bench::SensorScenario(kTags);
        options.speed = 0.01;
        options.dir = env.SimDir();
        QString message;
        if (!sim.Start(options, &message)) error = "simulator: " + message.toStdString();
        environment_ = env.ChildEnvironment();
        environment_.insert("LD_PRELOAD", KESTROVA_PROBE_LIBRARY);
        environment_.insert("KESTROVA_PROBE_FD", QString::number(kProbeFd));
    }

    bool RunMinimal(CProbedProcess& process) {
        return process.Start(KESTROVA_MINIMAL_WINDOW, {}, environment_, env.FilePath("minimal.log"),
                             &error);
    }

    // Up to its first paint, then until the stick is connected.
    bool RunKestrova(CProbedProcess& process) {
        // Written at the last close, as a data file found at start-up is, not just now.
        if (!test::WriteFile(dataPath_, dataText_) ||
            ::utimensat(AT_FDCWD, dataPath_.toLocal8Bit().constData(), kAnHourAgo, 0) != 0) {
            error = "cannot write the data file";
            return false;
        }
        if (!process.Start(KESTROVA_PROGRAM, {"/Data", dataPath_}, environment_,
                           env.FilePath("kestrova.log"), &error))
            return false;
        const QDeadlineTimer deadline(kWaitMs);
        while (!sim.State().value("client").toBool()) {
            if (deadline.hasExpired()) {
                error = "Kestrova did not open the stick";
                return false;
            }
            QThread::msleep(5);
        }
        return true;
    }

    bool KeepSavedDataFile() {
        dataText_ = test::ReadFile(dataPath_);
        if (dataText_.isEmpty()) error = "the first run saved no data file";
        return !dataText_.isEmpty();
    }

    test::CPrivateEnvironment env;
    CSimProcess sim;
    std::string error;

private:
    QString dataPath_;
    QByteArray dataText_;
    QProcessEnvironment environment_;
};

void BM_WholeProcess(benchmark::State& state) {
    CRig rig(state.range(0) != 0);
    if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
    {
        // Once each first, so that neither pays alone for what the first start loads from disk.
        // The data file the first run saved is the one every later run starts from: a first
        // start's one-off work (protecting the stored password) is no part of a start.
        CProbedProcess minimal, kestrova;
        if (!rig.RunMinimal(minimal) || !rig.RunKestrova(kestrova) ||
            !kestrova.Terminate(&rig.error) || !rig.KeepSavedDataFile())
            return state.SkipWithError(rig.error.c_str());
    }
    for (auto _ : state) {
        // A start-up is a few tens of milliseconds on a shared machine: each figure is the
        // median of several pairs, so one slow start does not make the sample.
        std::vector<double> minimalStart, minimalRss, minimalClose, start, rss, close, ratio;
        for (int pair = 0; pair < kPairsPerSample; ++pair) {
            CProbedProcess minimal, kestrova;
            if (!rig.RunMinimal(minimal)) return state.SkipWithError(rig.error.c_str());
            minimalStart.push_back(minimal.startMs);
            minimalRss.push_back(minimal.ResidentMb());
            if (!minimal.Terminate(&rig.error)) return state.SkipWithError(rig.error.c_str());
            minimalClose.push_back(minimal.closeMs);

            if (!rig.RunKestrova(kestrova)) return state.SkipWithError(rig.error.c_str());
            start.push_back(kestrova.startMs);
            rss.push_back(kestrova.ResidentMb());
            if (!kestrova.Terminate(&rig.error)) return state.SkipWithError(rig.error.c_str());
            close.push_back(kestrova.closeMs);
            ratio.push_back(kestrova.startMs / minimal.startMs);
        }
        state.counters["minimal_start_ms"] = bench::Percentile(minimalStart, 0.5);
        state.counters["minimal_rss_MB"] = bench::Percentile(minimalRss, 0.5);
        state.counters["minimal_close_ms"] = bench::Percentile(minimalClose, 0.5);
        state.counters["start_ms"] = bench::Percentile(start, 0.5);
        state.counters["rss_MB"] = bench::Percentile(rss, 0.5);
        state.counters["close_ms"] = bench::Percentile(close, 0.5);
        state.counters["ratio"] = bench::Percentile(ratio, 0.5);
    }
}
BENCHMARK(BM_WholeProcess)
    ->ArgName("dont_connect")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The libraries' share of a start-up: an empty program linked as Kestrova is, paired with one
// linked as the minimal window is, from the spawn to main(), with the same environment and
// preloaded probe as the programs above. The median of five pairs a sample.
void BM_EmptyProgramsToMain(benchmark::State& state) {
    test::CPrivateEnvironment env;
    if (!env.IsValid()) return state.SkipWithError("no private folder");
    QProcessEnvironment environment = env.ChildEnvironment();
    environment.insert("LD_PRELOAD", KESTROVA_PROBE_LIBRARY);
    environment.insert("KESTROVA_PROBE_FD", QString::number(kProbeFd));
    std::string error;
    auto reachMain = [&](const char* program, std::vector<double>& times) {
        CProbedProcess process;
        if (!process.Start(program, {}, environment, env.FilePath("empty.log"), &error) ||
            !process.Terminate(&error))
            return false;
        times.push_back(process.startMs);
        return true;
    };
    for (auto _ : state) {
        std::vector<double> asMinimal, asKestrova;
        for (int pair = 0; pair < kPairsPerSample; ++pair) {
            if (!reachMain(KESTROVA_EMPTY_AS_MINIMAL, asMinimal) ||
                !reachMain(KESTROVA_EMPTY_AS_KESTROVA, asKestrova))
                return state.SkipWithError(error.c_str());
        }
        state.counters["as_minimal_ms"] = bench::Percentile(asMinimal, 0.5);
        state.counters["as_kestrova_ms"] = bench::Percentile(asKestrova, 0.5);
    }
}
BENCHMARK(BM_EmptyProgramsToMain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
    kestrova::EnsureQtApplication();
    return kestrova::RunBenchmarks(argc, argv);
}
