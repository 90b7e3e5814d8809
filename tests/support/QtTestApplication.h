#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <utility>

namespace kestrova::test {

// One QApplication for the whole test program, on the offscreen platform unless the caller
// chose another, destroyed before the leak check.
class CQtApplicationEnvironment final : public ::testing::Environment {
public:
    explicit CQtApplicationEnvironment(std::string programName) : name_(std::move(programName)) {}
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        argv_[0] = name_.data();
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app_;
};

// For a namespace-scope constant of a test file, so the application is there before any test.
inline ::testing::Environment* AddQtApplicationEnvironment(const char* programName) {
    return ::testing::AddGlobalTestEnvironment(new CQtApplicationEnvironment(programName));
}

}  // namespace kestrova::test
