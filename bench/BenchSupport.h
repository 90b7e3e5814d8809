#pragma once

// What several benchmarks of the whole program share: the simulator's scenario of motion
// sensors and the memory figures of /proc.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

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

}  // namespace kestrova::bench
