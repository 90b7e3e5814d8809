#include "app/Trace.h"

#include <QLoggingCategory>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DebugLog.h"

namespace kestrova {

bool TraceCategoryEnabled(const char* name) {
    static std::mutex mutex;
    // Never destroyed: a category must outlive every thread that may still trace at exit.
    static auto* categories =
        new std::map<std::string, std::unique_ptr<QLoggingCategory>, std::less<>>();
    std::lock_guard lock(mutex);
    auto found = categories->find(std::string_view(name));
    if (found == categories->end()) {
        found = categories->emplace(name, nullptr).first;
        // The map's key outlives the category, which keeps only the pointer to its name.
        found->second = std::make_unique<QLoggingCategory>(found->first.c_str(), QtInfoMsg);
    }
    return found->second->isDebugEnabled();
}

void UseQtTraceCategories(bool all) {
    if (all) QLoggingCategory::setFilterRules(QStringLiteral("kestrova.*.debug=true"));
    SetDebugLogFilter(TraceCategoryEnabled);
}

}  // namespace kestrova
