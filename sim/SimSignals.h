#pragma once

// SIGINT and SIGTERM as a Qt signal, through a self-pipe read by the event loop, so that the
// simulator can remove its files before it ends. The program has no signal helper of its own
// to share; this one serves only the simulator.

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kestrova {

class CSimSignals final : public QObject {
    Q_OBJECT

public:
    explicit CSimSignals(QObject* parent = nullptr);
    ~CSimSignals() override;

    // Installs the handlers (once per process) and ignores SIGPIPE.
    bool Install(QString* error);

signals:
    void Terminate(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kestrova
