#pragma once

// What several benchmarks of the whole program share: the simulator's scenario of motion
// sensors, the memory figures of /proc, percentiles of samples and a count of the timer events a
// thread delivers.

#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <map>
#include <vector>

namespace kestrova::bench {

// `count` motion sensors, slave ids 0.., under the master id of the tests' data files.
inline QByteArray SensorScenario(int count) {
    QStringList tags;
    for (int id = 0; id < count; ++id)
        tags << QStringLiteral(
                    R"({"key":"s%1","name":"Sensor %1","kind":12,"battery":%2,"signal":%3,)"
                    R"("flash":{"slaveId":%1,"masterId":[18,52,86],"DR":16,"AI":96,"Freq":2401}})")
                    .arg(id)
                    .arg(150 + id % 80)
                    .arg(60 + id % 150);
    return ("{\"tags\":[" + tags.join(',') + "]}").toUtf8();
}

// The sample below which a share `p` (0..1) of them lie; 0 without samples.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// A field of a /proc/.../status file in kB ("VmRSS", "VmHWM"); -1 when missing.
inline double StatusKb(const QString& statusPath, const char* field) {
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ":";
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toDouble();
    }
    return -1;
}

// Counts the timer events the main thread delivers, by the class of their receiver.
class CTimerCount final : public QObject {
public:
    std::map<QString, int> byReceiver;
    int total = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++total;
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (auto* timer = qobject_cast<QTimer*>(watched))
                name += QStringLiteral("(%1 ms)").arg(timer->interval());
            ++byReceiver[name];
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace kestrova::bench
