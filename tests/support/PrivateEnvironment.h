#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace kestrova::test {

// A temporary folder holding the run's own runtime (0700), config, data and simulator folders.
class CPrivateEnvironment {
public:
    CPrivateEnvironment();
    bool IsValid() const { return valid_; }
    // Points XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME and KESTROVA_SIM_DIR of this
    // process at the folders.
    void Apply() const;
    // The same for a child process, on the offscreen platform.
    QProcessEnvironment ChildEnvironment() const;

    QString Root() const { return root_.path(); }
    QString RuntimeDir() const { return Root() + "/run"; }
    QString ConfigDir() const { return Root() + "/config"; }
    QString DataDir() const { return Root() + "/data"; }
    QString SimDir() const { return Root() + "/sim"; }
    QString FilePath(const QString& name) const { return Root() + "/" + name; }

private:
    QTemporaryDir root_;
    bool valid_ = false;
};

}  // namespace kestrova::test
