#pragma once

// Scenario files and the tag objects of the control socket share one JSON form (README.md).

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "sim/SimTag.h"

namespace kestrova {

class CSimStick;

inline constexpr qint64 kMaxScenarioBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxScenarioTags = 1024;
inline const char kDefaultHardwareId[] = "HID\\VID_04D8&PID_018D&REV_0100";

struct CSimScenario {
    QStringList hardwareIds{QString::fromLatin1(kDefaultHardwareId)};
    std::optional<int> replyTimeoutMs;
    std::optional<RadioSetting> radio;  // the stick starts already configured
    bool listening = false;
    std::vector<CSimTag> tags;
};

QJsonObject RadioSettingToJson(const RadioSetting& setting);
QJsonObject TagToJson(const CSimTag& tag);
// Fills `tag` from `object`; unknown keys are refused so that typing errors show.
bool TagFromJson(const QJsonObject& object, CSimTag* tag, QString* error);

bool ParseScenario(const QByteArray& json, CSimScenario* scenario, QString* error);
bool LoadScenarioFile(const QString& path, CSimScenario* scenario, QString* error);
// Puts the scenario's stick state and tags into `stick`.
bool ApplyScenario(const CSimScenario& scenario, CSimStick& stick, QString* error);

}  // namespace kestrova
