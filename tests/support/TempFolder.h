/*
 * Gives a test a randomly named directory that lives as long as the object, with helpers to build
 * paths in it and to write and read whole files. Isolate redirects the process environment into it
 * and remembers the earlier values, which the destructor puts back before it deletes the tree. The
 * environment belongs to the whole process, so the object has to outlive whatever relies on the
 * redirected folders.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

// A folder of its own for one test, removed afterwards. With isolate(), the XDG folders, TMPDIR
// and HOME point inside it, so nothing the test does reaches the real user's files.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        // Looked up once per program, so a folder made while TMPDIR is redirected still lands
        // beside the others and not inside one of them.
        static const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("kestrova-test-" + std::to_string(random()));
            std::error_code ec;
            // False for a name that already exists, so another number is drawn and no two tests
            // share a folder.
            if (std::filesystem::create_directory(path_, ec)) break;
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~TempFolder() {
        for (const auto& [name, value] : savedEnvironment_) {
            // A variable that was not set is removed again, which differs from setting it to an
            // empty text.
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        // A test may have taken away the folder's permissions, which would stop the removal. The
        // error codes keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name = {}) const {
        return name.empty() ? path_.string() : (path_ / name).string();
    }

    // Gives HOME, TMPDIR and the XDG folders fresh places inside this folder.
    void Isolate() {
        for (const char* name : {"home", "tmp", "runtime", "config", "data"}) {
            std::filesystem::create_directories(path_ / name);
        }
        // XDG asks for a runtime folder that its owner alone can access.
        std::filesystem::permissions(path_ / "runtime", std::filesystem::perms::owner_all);
        for (const char* name :
             {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* value = getenv(name);
            savedEnvironment_.emplace_back(
                name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", Path("home").c_str(), 1);
        setenv("TMPDIR", Path("tmp").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Path("runtime").c_str(), 1);
        setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
        setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    }

    static void Write(const std::string& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace kestrova::test
