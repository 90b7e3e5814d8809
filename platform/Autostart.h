#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// The launcher's start at log-on: an XDG autostart entry whose Exec line runs the launcher copy
// with "/Launcher".
inline constexpr const char* kAutostartEntryFileName = "kestrova-launcher.desktop";

// `configHome`/autostart/kestrova-launcher.desktop; empty when `configHome` is empty.
std::string AutostartEntryPath(const std::string& configHome);

// One Exec argument, quoted the desktop-entry way and escaped for a string value, so that any
// launcher hands `argument` back unchanged. False when it cannot stand in an entry at all (not
// UTF-8, or a control character other than tab, line feed and carriage return).
bool QuoteExecArgument(std::string_view argument, std::string* quoted);

// The entry text that starts `program` with "/Launcher"; empty when the path cannot be written.
std::string LauncherAutostartEntry(std::string_view program);

// Writes or replaces the entry at `entryPath` (creating its folder). 0 or errno: ENOENT for an
// empty path, EILSEQ for a program path an entry cannot hold.
int WriteAutostartEntry(const std::string& entryPath, std::string_view program);
// 0 when removed or already absent.
int RemoveAutostartEntry(const std::string& entryPath);

}  // namespace kestrova
