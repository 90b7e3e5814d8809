#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLoggingCategory>

#include "app/Trace.h"

namespace kestrova {
namespace {

TEST(TraceCategories, OffUnlessTheRulesTurnThemOn) {
    if (getenv("QT_LOGGING_RULES") || getenv("QT_LOGGING_CONF"))
        GTEST_SKIP() << "the environment sets logging rules of its own";
    UseQtTraceCategories(false);
    for (const char* name : {"kestrova.stick", "kestrova.irc", "kestrova.app"})
        EXPECT_FALSE(TraceCategoryEnabled(name)) << name;

    // Rules for some categories, also for ones first asked about afterwards.
    QLoggingCategory::setFilterRules("kestrova.stick.debug=true\nkestrova.t*.debug=true");
    EXPECT_TRUE(TraceCategoryEnabled("kestrova.stick"));
    EXPECT_TRUE(TraceCategoryEnabled("kestrova.tags"));
    EXPECT_FALSE(TraceCategoryEnabled("kestrova.irc"));

    // --trace: every category of ours, none of Qt's own.
    UseQtTraceCategories(true);
    for (const char* name : {"kestrova.stick", "kestrova.irc", "kestrova.app", "kestrova.new"})
        EXPECT_TRUE(TraceCategoryEnabled(name)) << name;
    EXPECT_FALSE(QLoggingCategory("qt.network.ssl").isDebugEnabled());
}

}  // namespace
}  // namespace kestrova
