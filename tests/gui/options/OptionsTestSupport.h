#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "model/TagInfo.h"

namespace kestrova::test {

// The control with id `id` of a dialog; fails the test when it is missing.
template <class T>
T* Control(QWidget* dialog, int id) {
    T* control = dialog->findChild<T*>(QStringLiteral("c%1").arg(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
}

// A motion sensor record with every option away from its default, so a field that is not
// shown or not written back stands out.
CTagInfo MakeMotionTag();

// Records what the Test Audio button asked for.
struct CAudioLog {
    std::vector<std::pair<std::string, int>> calls;
    auto Callback() {
        return [this](const std::string& sound, int volume) { calls.emplace_back(sound, volume); };
    }
};

}  // namespace kestrova::test
