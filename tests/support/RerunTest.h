#pragma once

// Runs the current test case again in a child copy of the test program: inside a mount
// namespace of its own (where it may mount a small tmpfs or a read-only bind), or as the
// ordinary user nobody when the tests run as root. The child sees kRerunVariable set.

#include <QProcessEnvironment>
#include <QStringList>
#include <string>

namespace kestrova::test {

inline constexpr const char* kRerunVariable = "KESTROVA_TEST_RERUN";

bool InRerun();

struct RerunResult {
    bool ran = false;  // false: the child could not be started (the reason is in output)
    bool passed = false;
    bool skipped = false;
    std::string output;
};

struct RerunOptions {
    bool ownMountNamespace = false;  // through unshare(1); a user namespace when not root
    bool asNobody = false;           // only when running as root
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int timeoutMs = 100000;
};

RerunResult RerunThisTest(const RerunOptions& options);

}  // namespace kestrova::test
