#pragma once

// Where the running program answers on the session bus; kestrova-ctl uses the same names.
namespace kestrova {
inline constexpr const char* kBusServiceName = "org.kestrova.Kestrova";
inline constexpr const char* kBusObjectPath = "/org/kestrova/Kestrova";
inline constexpr const char* kBusInterface = "org.kestrova.Kestrova1";
}  // namespace kestrova
