// Loading, saving and flushing a data file of 255 motion-sensor tags, and the same file parsed by
// inih for comparison. Goals: parsing and reading every value takes at most 0.2 times what inih
// with a hash map takes; save + flush is set beside a plain durable write of the same bytes.
// Run the release build: bench_store --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <ini.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/DebugLog.h"
#include "store/IniFile.h"
#include "store/TagStore.h"
#include "tests/support/StoreFixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The flush trace would drown the report.
void QuietTrace() {
    SetDebugLogSink([](std::string_view) {});
}

CTagTable MakeTable() {
    CTagTable table;
    for (int i = 0; i < 255; ++i) {
        std::string name = "Sensor number ";
        name += std::to_string(i);
        CTagInfo tag = test::MotionTag(i, name, i % 2 == 0);
        tag.Comment = "Room ";
        tag.Comment += std::to_string(i % 17);
        tag.Comment += ", by the window";
        table.Append(std::move(tag));
    }
    return table;
}

CStoreSettings MakeSettings() {
    CStoreSettings s;
    s.masterId = {1, 2, 3};
    return s;
}

std::string MakeDataFile() {
    CIniFile ini;
    CTagTable table = MakeTable();
    for (size_t i = 0; i < table.size(); ++i) {
        CTagStore::WriteTag(ini, "Tag" + std::to_string(i), table[i]);
    }
    return ini.Serialize();
}

const std::string& DataFile() {
    static const std::string text = MakeDataFile();
    return text;
}

// A folder of its own for the files of one benchmark.
class BenchFolder {
public:
    BenchFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("kestrova-bench-" + std::to_string(random()));
        fs::create_directories(path_);
        fs::permissions(path_, fs::perms::owner_all);
    }
    ~BenchFolder() { fs::remove_all(path_); }
    std::string Path(const char* name) const { return (path_ / name).string(); }
    CTagStore::Location Location() const {
        return CTagStore::Locate(Path("Kestrova.data"), "", path_.string(), 1);
    }

private:
    fs::path path_;
};

void BM_OurParse(benchmark::State& state) {
    const std::string& text = DataFile();
    for (auto _ : state) {
        CIniFile ini;
        ini.Parse(text);
        benchmark::DoNotOptimize(ini);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurParse);

// inih calling a handler that keeps every value where it can be looked up again, as our
// parser does.
void BM_InihParseIntoMap(benchmark::State& state) {
    const std::string& text = DataFile();
    using Sections = std::map<std::string, std::map<std::string, std::string>>;
    for (auto _ : state) {
        Sections sections;
        ini_parse_string(
            text.c_str(),
            [](void* user, const char* section, const char* name, const char* value) {
                (*static_cast<Sections*>(user))[section][name] = value;
                return 1;
            },
            &sections);
        benchmark::DoNotOptimize(sections);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InihParseIntoMap);

// Every (section, key) of the data file in file order, found once with inih: what "read every
// record" reads on both sides.
using Keys = std::vector<std::pair<std::string, std::string>>;
const Keys& AllKeys() {
    static const Keys keys = [] {
        Keys found;
        ini_parse_string(
            DataFile().c_str(),
            [](void* user, const char* section, const char* name, const char*) {
                static_cast<Keys*>(user)->emplace_back(section, name);
                return 1;
            },
            &found);
        return found;
    }();
    return keys;
}

// Like for like: parse the file, then read every value of every record, our parser...
void BM_OurParseAndReadAll(benchmark::State& state) {
    const std::string& text = DataFile();
    const Keys& keys = AllKeys();
    size_t read = 0;
    for (auto _ : state) {
        CIniFile ini;
        ini.Parse(text);
        size_t bytes = 0;
        for (const auto& [section, key] : keys) {
            if (auto value = ini.Find(section, key)) bytes += value->size();
        }
        read = bytes;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["values"] = static_cast<double>(keys.size());
    state.counters["value_bytes"] = static_cast<double>(read);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurParseAndReadAll);

// The reading half of the above alone: every value of a file parsed once.
void BM_OurReadAll(benchmark::State& state) {
    const Keys& keys = AllKeys();
    CIniFile ini;
    ini.Parse(DataFile());
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& [section, key] : keys) {
            if (auto value = ini.Find(section, key)) bytes += value->size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_OurReadAll);

// ... and inih, keeping the values in hash maps to read them back.
void BM_InihParseAndReadAll(benchmark::State& state) {
    const std::string& text = DataFile();
    const Keys& keys = AllKeys();
    using Sections = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
    size_t read = 0;
    for (auto _ : state) {
        Sections sections;
        ini_parse_string(
            text.c_str(),
            [](void* user, const char* section, const char* name, const char* value) {
                (*static_cast<Sections*>(user))[section].emplace(name, value);
                return 1;
            },
            &sections);
        size_t bytes = 0;
        for (const auto& [section, key] : keys) {
            const auto found = sections.find(section);
            if (found == sections.end()) continue;
            const auto value = found->second.find(key);
            if (value != found->second.end()) bytes += value->second.size();
        }
        read = bytes;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["values"] = static_cast<double>(keys.size());
    state.counters["value_bytes"] = static_cast<double>(read);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InihParseAndReadAll);

// inih's bare scanning speed, with a handler that keeps nothing.
void BM_InihParseOnly(benchmark::State& state) {
    const std::string& text = DataFile();
    for (auto _ : state) {
        int lines = 0;
        ini_parse_string(
            text.c_str(),
            [](void* user, const char*, const char*, const char*) {
                ++*static_cast<int*>(user);
                return 1;
            },
            &lines);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InihParseOnly);

// What start-up does: read the data file, make the working copy, fill the table.
void BM_LoadTags(benchmark::State& state) {
    QuietTrace();
    BenchFolder folder;
    {
        std::FILE* f = std::fopen(folder.Path("Kestrova.data").c_str(), "wb");
        std::fwrite(DataFile().data(), 1, DataFile().size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        CTagStore store(folder.Location());
        CTagTable table;
        store.LoadTags(table);
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_LoadTags)->Unit(benchmark::kMicrosecond);

void BM_SaveAllTags(benchmark::State& state) {
    QuietTrace();
    BenchFolder folder;
    CTagStore store(folder.Location());
    const CTagTable table = MakeTable();
    for (auto _ : state) {
        store.SaveSettings(MakeSettings());
        store.SaveAllTags(table);
    }
}
BENCHMARK(BM_SaveAllTags)->Unit(benchmark::kMicrosecond);

// What closing the main window does: settings, every tag, then the flush with its syncs.
void BM_SaveAllTagsAndFlush(benchmark::State& state) {
    QuietTrace();
    BenchFolder folder;
    CTagStore store(folder.Location());
    const CTagTable table = MakeTable();
    for (auto _ : state) {
        store.SaveSettings(MakeSettings());
        store.SaveAllTags(table);
        if (store.Flush() != 0) state.SkipWithError("flush failed");
    }
}
BENCHMARK(BM_SaveAllTagsAndFlush)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference of the flush: the same bytes the flush writes to the data file, written plainly
// and made durable (write, fsync) over the file in place.
void BM_PlainDurableWrite(benchmark::State& state) {
    QuietTrace();
    BenchFolder folder;
    std::string bytes;
    {
        CTagStore store(folder.Location());
        store.SaveSettings(MakeSettings());
        store.SaveAllTags(MakeTable());
        if (store.Flush() != 0) return state.SkipWithError("flush failed");
        std::FILE* f = std::fopen(folder.Path("Kestrova.data").c_str(), "rb");
        if (!f) return state.SkipWithError("no data file");
        char buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    const std::string path = folder.Path("Plain.data");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            return state.SkipWithError("write failed");
        }
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainDurableWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kestrova

BENCHMARK_MAIN();
