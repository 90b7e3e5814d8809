#pragma once

namespace kestrova {

// Each trace category becomes a Qt logging category of that name whose debug messages are off
// unless QT_LOGGING_RULES (or QT_LOGGING_CONF) turns them on; `all` turns on every
// "kestrova.*" category, and the environment's rules still take precedence.
void UseQtTraceCategories(bool all);

// The filter it installs: whether the Qt category `name` has its debug messages on.
bool TraceCategoryEnabled(const char* name);

}  // namespace kestrova
