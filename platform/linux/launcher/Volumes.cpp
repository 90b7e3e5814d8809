/*
 * Reports volumes that become available after a watcher is made. CreateVolumeWatcher picks either
 * a watcher on the mount table or one on a folder of arrival files. The owner waits on the
 * descriptors from Handles and then calls Drain for the new arrivals. The mount watcher compares a
 * fresh reading of the table with the devices remembered from the last one and takes labels from a
 * lookup or from udev; the folder watcher reads and removes arrival files. The decoding functions
 * turn escaped mount table and udev text into plain strings.
 */
#include "platform/Volumes.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/DebugLog.h"
#include "platform/Files.h"
#include "platform/linux/Udev.h"

namespace kestrova {
namespace {

// Machines with thousands of mounts (containers) stay well below this.
constexpr size_t kMaxMountTableBytes = 16u << 20;
constexpr size_t kMaxArrivalFileBytes = 64u << 10;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The fields are views into the line, valid only as long as its text lives. Runs of spaces give no
// empty fields.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return fields;
}

bool ParseNumber(std::string_view text, unsigned* value) {
    if (text.empty()) return false;
    // from_chars accepts no sign or leading space for an unsigned value and reports overflow.
    // Comparing the end pointer refuses trailing text, so 8x fails.
    auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Reads a /proc file, which reports no size, in pieces up to the limit.
bool ReadProcFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Tested before appending, so out stays within the limit. A table that is too large fails
        // as a whole instead of being parsed cut short.
        if (n < 0 || out.size() + static_cast<size_t>(n) > kMaxMountTableBytes) {
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

std::string UdevLabel(const UdevLibrary& u, udev_device* device) {
    // The encoded property keeps characters that the plain one replaces: the label MY STICK
    // arrives as MY\x20STICK.
    if (const char* encoded = u.device_get_property_value(device, "ID_FS_LABEL_ENC"))
        return DecodeUdevString(encoded);
    const char* label = u.device_get_property_value(device, "ID_FS_LABEL");
    return label ? label : "";
}

// A volume is available when its device is mounted with the filesystem's root at a mount point;
// udev tells labels and wakes us when block devices come and go, the mount table when mounts do.
class CMountVolumeWatcher final : public IVolumeWatcher {
public:
    // context, when given, was made by lib and is ours to release.
    CMountVolumeWatcher(std::string mountTable, VolumeLabelLookup labels, const UdevLibrary* lib,
                        udev* context)
        : mountTable_(std::move(mountTable)),
          labels_(std::move(labels)),
          lib_(lib),
          udev_(context) {
        if (udev_) {
            // The "udev" source delivers events after udev has processed them, so the filesystem
            // label is already among the properties.
            monitor_ = lib_->monitor_new_from_netlink(udev_, "udev");
            // Losing the monitor is not fatal: arrivals still come from the mount table, and Label
            // asks udev for the device instead.
            if (monitor_ &&
                (lib_->monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
                 lib_->monitor_enable_receiving(monitor_) < 0)) {
                lib_->monitor_unref(monitor_);
                monitor_ = nullptr;
            }
        }
        // Held open to be waited on, while ReadProcFile opens a descriptor of its own. It is
        // opened before the first reading, so a mount made between the two still wakes the owner.
        tableFd_ = ::open(mountTable_.c_str(), O_RDONLY | O_CLOEXEC);
        std::string text;
        // The returned arrivals are dropped here: what is mounted at the start only forms the
        // baseline for later comparisons.
        if (ReadProcFile(mountTable_, text)) Update(ParseMountInfo(text));
    }
    ~CMountVolumeWatcher() override {
        if (tableFd_ >= 0) ::close(tableFd_);
        // The monitor was made from the context, so it is released first.
        if (monitor_) lib_->monitor_unref(monitor_);
        if (udev_) lib_->context_unref(udev_);
    }
    CMountVolumeWatcher(const CMountVolumeWatcher&) = delete;
    CMountVolumeWatcher& operator=(const CMountVolumeWatcher&) = delete;

    std::vector<CWatchHandle> Handles() const override {
        std::vector<CWatchHandle> handles;
        if (monitor_) handles.push_back({lib_->monitor_get_fd(monitor_), false});
        // The kernel signals a changed mount table as a priority or error condition, not as new
        // data to read, so this handle is flagged differently from the monitor's.
        if (tableFd_ >= 0) handles.push_back({tableFd_, true});
        return handles;
    }

    std::vector<std::vector<CVolume>> Drain() override {
        // Events come first, so that the label of a new volume is in eventLabels_ by the time
        // Update asks for it.
        DrainUdev();
        std::string text;
        // On a failed reading mounted_ stays as it was, so the next good one still finds what
        // arrived meanwhile.
        if (!ReadProcFile(mountTable_, text)) return {};
        std::vector<CVolume> arrived = Update(ParseMountInfo(text));
        if (arrived.empty()) return {};
        return {std::move(arrived)};
    }

private:
    using Device = std::pair<unsigned, unsigned>;

    void DrainUdev() {
        if (!monitor_) return;
        // The monitor's socket is non-blocking, so this returns nullptr once the queue is empty.
        // Each device received is ours to release.
        while (udev_device* device = lib_->monitor_receive_device(monitor_)) {
            dev_t number = lib_->device_get_devnum(device);
            Device key{major(number), minor(number)};
            const char* action = lib_->device_get_action(device);
            // Device numbers are reused, so the label of a removed 8:17 must not stay for the next
            // stick that gets this number.
            if (action && std::strcmp(action, "remove") == 0)
                eventLabels_.erase(key);
            else
                eventLabels_[key] = UdevLabel(*lib_, device);
            lib_->device_unref(device);
        }
    }

    // The devices now mounted at their root, and those of them that were not before.
    std::vector<CVolume> Update(const std::vector<CMountEntry>& table) {
        // With mounted_ holding 8:1 and a table of 8:1 and 8:17, now becomes both and only 8:17 is
        // returned as arrived.
        std::set<Device> now;
        std::vector<CVolume> arrived;
        for (const CMountEntry& entry : table) {
            if (entry.root != "/") continue;  // a bind mount of a folder, not the volume's root
            Device device{entry.major, entry.minor};
            if (device.first == 0 && entry.source.starts_with("/dev/")) {
                // Filesystems such as btrfs report an anonymous device; the source names the
                // real one.
                struct stat st {};
                // An entry of 0:45 with source /dev/sdb1 becomes 8:17 when that is the number of
                // the device node. If stat fails, the major number stays 0 and the entry is
                // skipped below.
                if (::stat(entry.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                    device = {major(st.st_rdev), minor(st.st_rdev)};
            }
            if (device.first == 0) continue;           // no block device behind it
            // The first entry for a device decides which mount point is reported.
            if (!now.insert(device).second) continue;  // mounted once more elsewhere
            if (!mounted_.contains(device)) arrived.push_back({Label(device), entry.mountPoint});
        }
        // Replaced, not merged: an unmounted device drops out and counts as an arrival when it is
        // mounted again.
        mounted_ = std::move(now);
        return arrived;
    }

    std::string Label(Device device) {
        if (labels_) return labels_(device.first, device.second);
        // A label from an event wins over asking udev again, even when it is empty.
        if (auto it = eventLabels_.find(device); it != eventLabels_.end()) return it->second;
        if (!udev_) return {};
        udev_device* node =
            lib_->device_new_from_devnum(udev_, 'b', makedev(device.first, device.second));
        if (!node) return {};
        std::string label = UdevLabel(*lib_, node);
        lib_->device_unref(node);
        return label;
    }

    std::string mountTable_;
    VolumeLabelLookup labels_;
    const UdevLibrary* lib_ = nullptr;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int tableFd_ = -1;
    std::set<Device> mounted_;
    std::map<Device, std::string> eventLabels_;
};

// The test seam: arrival files in a folder, watched with inotify.
class CSimVolumeWatcher final : public IVolumeWatcher {
public:
    explicit CSimVolumeWatcher(std::string folder) : folder_(std::move(folder)) {
        inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A file is taken once its writer closes it or it is moved in, so it is not read half
        // written. Files that were there before the watch cause no event.
        if (inotifyFd_ >= 0 && ::inotify_add_watch(inotifyFd_, folder_.c_str(),
                                                   IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
            DebugLog("Cannot watch %s: %s\n", folder_.c_str(), std::strerror(errno));
            ::close(inotifyFd_);
            inotifyFd_ = -1;
        }
    }
    ~CSimVolumeWatcher() override {
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
    }
    CSimVolumeWatcher(const CSimVolumeWatcher&) = delete;
    CSimVolumeWatcher& operator=(const CSimVolumeWatcher&) = delete;

    bool Watching() const { return inotifyFd_ >= 0; }

    std::vector<CWatchHandle> Handles() const override {
        if (inotifyFd_ < 0) return {};
        return {{inotifyFd_, false}};
    }

    std::vector<std::vector<CVolume>> Drain() override {
        std::vector<std::vector<CVolume>> arrivals;
        if (inotifyFd_ < 0) return arrivals;
        // Aligned because the events are read in place. The kernel returns whole events only, and
        // the buffer has room for one with the longest file name.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // An empty queue ends the loop here, as the descriptor is non-blocking.
            if (n <= 0) break;
            size_t offset = 0;
            while (offset + sizeof(inotify_event) <= static_cast<size_t>(n)) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += sizeof(inotify_event) + event->len;
                // Events without a name concern the watched folder or the queue itself, not a file
                // in it.
                if (event->len == 0) continue;
                // len includes the NUL padding after the name, so the real end has to be searched
                // for.
                std::string name(event->name, strnlen(event->name, event->len));
                // The suffix alone is 8 characters long, so a file named just .arrival is ignored.
                if (!name.ends_with(".arrival") || name.size() == 8) continue;
                std::string path = folder_ + "/" + name;
                std::string text;
                ReadOptions options;
                options.maxBytes = kMaxArrivalFileBytes;
                int error = ReadWholeFile(path, text, options);
                if (error == ENOENT) continue;  // already taken with an earlier event
                // Removed before the error is looked at, so an unreadable file is not left behind
                // either.
                RemoveFile(path);
                if (error != 0) {
                    DebugLog("Arrival file %s unreadable: %s\n", path.c_str(),
                             std::strerror(error));
                    continue;
                }
                arrivals.push_back(ParseArrival(text));
            }
        }
        return arrivals;
    }

private:
    // Each line holds a label, a tab and a mount point, such as STICK, tab, /media/stick. Lines
    // without a tab are skipped; only the first tab splits, so later ones belong to the mount
    // point.
    static std::vector<CVolume> ParseArrival(std::string_view text) {
        std::vector<CVolume> volumes;
        while (!text.empty()) {
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            volumes.push_back(
                {std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
        }
        return volumes;
    }

    std::string folder_;
    int inotifyFd_ = -1;
};

}  // namespace

std::string DecodeMountField(std::string_view field) {
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // The kernel writes a space as \040, which gives 0 * 64 + 4 * 8 + 0 = 32. A backslash
        // without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && field.size() - i > 3 && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits can reach 511, so \777 does not fit a byte and stays literal
            // text.
            if (value <= 0xFF) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string DecodeUdevString(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        // \x20 gives 2 * 16 + 0 = 32, a space. Decoded output is not scanned again, so \x5cx20
        // becomes the four characters \x20. Malformed escapes are copied unchanged.
        if (encoded[i] == '\\' && encoded.size() - i > 3 && encoded[i + 1] == 'x') {
            int high = HexDigit(encoded[i + 2]);
            int low = HexDigit(encoded[i + 3]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

std::vector<CMountEntry> ParseMountInfo(std::string_view text) {
    std::vector<CMountEntry> entries;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // id parent major:minor root mount-point options [optional...] - type source options
        std::vector<std::string_view> fields = SplitFields(line);
        if (fields.size() < 7) continue;
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // In "36 25 8:17 / /media/STICK rw - vfat /dev/sdb1 rw" the dash is field 6 and the source
        // field 8; each optional field moves both up by one. A line without a dash fails this test
        // as well.
        if (separator + 2 >= fields.size()) continue;
        std::string_view device = fields[2];
        size_t colon = device.find(':');
        CMountEntry entry;
        if (colon == std::string_view::npos ||
            !ParseNumber(device.substr(0, colon), &entry.major) ||
            !ParseNumber(device.substr(colon + 1), &entry.minor))
            continue;
        entry.root = DecodeMountField(fields[3]);
        entry.mountPoint = DecodeMountField(fields[4]);
        entry.source = DecodeMountField(fields[separator + 2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::unique_ptr<IVolumeWatcher> CreateSimVolumeWatcher(const std::string& folder) {
    auto watcher = std::make_unique<CSimVolumeWatcher>(folder);
    // A folder that cannot be watched gives nullptr, so the caller must check.
    if (!watcher->Watching()) return nullptr;
    return watcher;
}

std::unique_ptr<IVolumeWatcher> CreateMountVolumeWatcher(std::string mountTable,
                                                         VolumeLabelLookup labels) {
    const UdevLibrary* lib = nullptr;
    udev* context = nullptr;
    // A given lookup replaces udev entirely: lib and context stay null, and the watcher works from
    // the mount table alone.
    if (!labels) {
        // Without udev there are no labels to go by.
        if (::access("/run/udev/control", F_OK) != 0 && ::access("/run/udev/data", F_OK) != 0)
            return nullptr;
        lib = LoadUdev();
        if (!lib) {
            static std::once_flag said;
            std::call_once(said, [] { DebugLog("Without udev arriving volumes are not seen\n"); });
            return nullptr;
        }
        // Passed on to the watcher, whose destructor releases it.
        context = lib->context_new();
        if (!context) return nullptr;
    }
    return std::make_unique<CMountVolumeWatcher>(std::move(mountTable), std::move(labels), lib,
                                                 context);
}

std::unique_ptr<IVolumeWatcher> CreateVolumeWatcher() {
    const char* sim = std::getenv(kSimVolumesVariable);
    // When the variable names a folder that cannot be watched, the result is nullptr; there is no
    // fallback to the real mount table.
    if (sim && *sim) return CreateSimVolumeWatcher(sim);
    return CreateMountVolumeWatcher();
}

}  // namespace kestrova
