#include "tests/gui/grid/GridTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace kestrova::test {

CTagInfo MakeTag(int id, const char* name, uint64_t now, uint32_t secondsAgo) {
    CTagInfo tag;
    tag.ID = id;
    tag.Name = name;
    tag.Alive = true;
    tag.tagType = kTagTypeBeeper;
    tag.batADCout = 175;
    tag.arssiADCout = 200;
    tag.lastComm = now - uint64_t{secondsAgo} * kFileTimeTicksPerSecond;
    return tag;
}

namespace {

// One QApplication for the whole program, on the offscreen platform.
class CQtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "test_tag_grid";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

}  // namespace

}  // namespace kestrova::test
