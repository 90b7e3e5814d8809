/*
 * Loads libudev at run time and fills one process-wide table of function pointers, which callers
 * use through a read-only pointer. LoadSharedLibrary resolves the names as a set, and the outcome
 * of the first attempt is kept in a static, so later calls only test it. A caller must check for
 * nullptr before it uses a function from the table.
 */
#include "platform/linux/Udev.h"

#include <string>

#include "platform/DebugLog.h"
#include "platform/SharedLibrary.h"

namespace kestrova {

const UdevLibrary* LoadUdev() {
    static UdevLibrary api;
    // The initializer of a local static runs once even when several threads arrive together; the
    // others wait until it ends. A failure is kept as well, so there is no second attempt while
    // the process lives.
    static const bool loaded = [] {
        UdevLibrary& u = api;
        std::string error;
        // Targets are assigned only after each name was found, so a failed load leaves the table
        // with its null pointers.
        if (LoadSharedLibrary(
                "libudev.so.1",
                {Resolve("udev_new", u.context_new),
                 Resolve("udev_unref", u.context_unref),
                 Resolve("udev_enumerate_new", u.enumerate_new),
                 Resolve("udev_enumerate_unref", u.enumerate_unref),
                 Resolve("udev_enumerate_add_match_subsystem", u.enumerate_add_match_subsystem),
                 Resolve("udev_enumerate_scan_devices", u.enumerate_scan_devices),
                 Resolve("udev_enumerate_get_list_entry", u.enumerate_get_list_entry),
                 Resolve("udev_list_entry_get_next", u.list_entry_get_next),
                 Resolve("udev_list_entry_get_name", u.list_entry_get_name),
                 Resolve("udev_device_new_from_syspath", u.device_new_from_syspath),
                 Resolve("udev_device_new_from_devnum", u.device_new_from_devnum),
                 Resolve("udev_device_unref", u.device_unref),
                 Resolve("udev_device_get_parent_with_subsystem_devtype",
                         u.device_get_parent_with_subsystem_devtype),
                 Resolve("udev_device_get_devnode", u.device_get_devnode),
                 Resolve("udev_device_get_devnum", u.device_get_devnum),
                 Resolve("udev_device_get_action", u.device_get_action),
                 Resolve("udev_device_get_sysattr_value", u.device_get_sysattr_value),
                 Resolve("udev_device_get_property_value", u.device_get_property_value),
                 Resolve("udev_monitor_new_from_netlink", u.monitor_new_from_netlink),
                 Resolve("udev_monitor_unref", u.monitor_unref),
                 Resolve("udev_monitor_filter_add_match_subsystem_devtype",
                         u.monitor_filter_add_match_subsystem_devtype),
                 Resolve("udev_monitor_enable_receiving", u.monitor_enable_receiving),
                 Resolve("udev_monitor_get_fd", u.monitor_get_fd),
                 Resolve("udev_monitor_receive_device", u.monitor_receive_device)},
                &error))
            return true;
        DebugLog("udev is not available: %s\n", error.c_str());
        return false;
    }();
    return loaded ? &api : nullptr;
}

}  // namespace kestrova
