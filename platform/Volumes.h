#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// A volume that has just become available: its filesystem label and where its root is.
struct CVolume {
    std::string label;
    std::string root;  // the mount point

    bool operator==(const CVolume&) const = default;
};

struct CWatchHandle {
    int fd = -1;
    bool priority = false;  // wait for urgent data (POLLPRI: the mount table changed), else input
};

// Tells of volume arrivals. The owner waits on Handles() and calls Drain() when one is ready.
class IVolumeWatcher {
public:
    virtual ~IVolumeWatcher() = default;
    virtual std::vector<CWatchHandle> Handles() const = 0;
    // Every arrival since the last call, without blocking; each one lists the volumes that
    // became available together, in the order the system lists them.
    virtual std::vector<std::vector<CVolume>> Drain() = 0;
};

// Test seam: when this environment variable names a folder, the launcher watches that folder
// instead of the system's volumes. Every file "NAME.arrival" written (closed) or renamed into it
// is one arrival, one volume a line as LABEL, a tab, then the mount point; the file is removed
// once read.
inline constexpr const char* kSimVolumesVariable = "KESTROVA_SIM_VOLUMES";

// The simulated folder when $KESTROVA_SIM_VOLUMES is set, else the system's mounts; null when
// neither can be watched (no udev, as in containers): then nothing ever arrives.
std::unique_ptr<IVolumeWatcher> CreateVolumeWatcher();
std::unique_ptr<IVolumeWatcher> CreateSimVolumeWatcher(const std::string& folder);

// Label of the block device major:minor, empty when unknown.
using VolumeLabelLookup = std::function<std::string(unsigned major, unsigned minor)>;
// Volumes become available when they are mounted: a device that shows up in `mountTable` (a
// mountinfo file) at its filesystem root is an arrival; what is mounted at construction is not.
// Labels come from `labels`, or from udev when it is null. Null when udev is needed and absent.
std::unique_ptr<IVolumeWatcher> CreateMountVolumeWatcher(
    std::string mountTable = "/proc/self/mountinfo", VolumeLabelLookup labels = {});

// One line of a mountinfo file; fields undone from their octal escapes.
struct CMountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;  // the folder of the filesystem mounted here ("/" for all of it)
    std::string mountPoint;
    std::string source;  // e.g. /dev/sdb1

    bool operator==(const CMountEntry&) const = default;
};
// Lines that do not parse are skipped.
std::vector<CMountEntry> ParseMountInfo(std::string_view text);
// "\040" and the other three-digit octal escapes of the mount table.
std::string DecodeMountField(std::string_view field);
// udev's "\x20"-style escapes of ID_FS_LABEL_ENC.
std::string DecodeUdevString(std::string_view encoded);

}  // namespace kestrova
