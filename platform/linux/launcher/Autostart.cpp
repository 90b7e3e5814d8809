/*
 * Builds, writes and removes the desktop entry that starts the launcher at login.
 * QuoteExecArgument checks and quotes the program path, LauncherAutostartEntry puts it into the
 * entry's text, and WriteAutostartEntry makes the folder and replaces the file. The text builders
 * report failure with false or an empty string, the file functions with an errno value, where 0 is
 * success.
 */
#include "platform/Autostart.h"

#include <cerrno>

#include "platform/Files.h"

namespace kestrova {
namespace {

// Valid UTF-8, shortest forms only, no surrogates: an entry file must be UTF-8.
bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length. A stray continuation byte such as 0x80
        // fits no pattern and gives 0.
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the payload bits of the first byte. For 0xE2 0x82 0xAC it leaves 0x2, and
        // the next two bytes turn that into 0x82 and then 0x20AC.
        uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length. 0xC0 0x80 decodes to 0, which is below 0x80, so this overlong form is
        // refused.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string AutostartEntryPath(const std::string& configHome) {
    if (configHome.empty()) return {};
    std::string folder = configHome;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/autostart/" + kAutostartEntryFileName;
}

bool QuoteExecArgument(std::string_view argument, std::string* quoted) {
    if (!IsUtf8(argument)) return false;
    // First the Exec quoting: inside double quotes only ", `, $ and \ are escaped; a literal
    // percent sign is always doubled, or it would read as a field code.
    std::string exec = "\"";
    for (char c : argument) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
        if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
        if (c == '%') exec += '%';
        exec += c;
    }
    exec += '"';
    // Then the escapes of a string value, which readers undo before they unquote.
    std::string value;
    // The order of the two passes matters: a $ in the path is \$ after the first and \\$ after
    // this one, and a single backslash ends up as four.
    for (char c : exec) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    *quoted = std::move(value);
    return true;
}

std::string LauncherAutostartEntry(std::string_view program) {
    std::string quoted;
    if (program.empty() || !QuoteExecArgument(program, &quoted)) return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestrova Launcher\n"
           "Exec=" +
           quoted +
           " /Launcher\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

int WriteAutostartEntry(const std::string& entryPath, std::string_view program) {
    if (entryPath.empty()) return ENOENT;
    std::string text = LauncherAutostartEntry(program);
    // The text is empty when the program is empty or cannot be quoted.
    if (text.empty()) return EILSEQ;
    size_t slash = entryPath.rfind('/');
    // With the only slash at index 0 the parent is the root folder, which needs no making.
    if (slash != std::string::npos && slash > 0) {
        // A fresh account has no autostart folder yet.
        if (int error = MakeFolders(entryPath.substr(0, slash), 0700)) return error;
    }
    return ReplaceFileAtomically(entryPath, text);
}

int RemoveAutostartEntry(const std::string& entryPath) {
    // No path means nothing to remove, so this is success, while WriteAutostartEntry reports
    // ENOENT for it.
    if (entryPath.empty()) return 0;
    return RemoveFile(entryPath);
}

}  // namespace kestrova
