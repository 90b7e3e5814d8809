#pragma once

// libudev is opened when sticks are first searched or watched, not at start; only its header is
// used at build time. For the Linux device and volume code.

#include <libudev.h>

namespace kestrova {

struct UdevLibrary {
    decltype(&udev_new) context_new = nullptr;
    decltype(&udev_unref) context_unref = nullptr;
    decltype(&udev_enumerate_new) enumerate_new = nullptr;
    decltype(&udev_enumerate_unref) enumerate_unref = nullptr;
    decltype(&udev_enumerate_add_match_subsystem) enumerate_add_match_subsystem = nullptr;
    decltype(&udev_enumerate_scan_devices) enumerate_scan_devices = nullptr;
    decltype(&udev_enumerate_get_list_entry) enumerate_get_list_entry = nullptr;
    decltype(&udev_list_entry_get_next) list_entry_get_next = nullptr;
    decltype(&udev_list_entry_get_name) list_entry_get_name = nullptr;
    decltype(&udev_device_new_from_syspath) device_new_from_syspath = nullptr;
    decltype(&udev_device_new_from_devnum) device_new_from_devnum = nullptr;
    decltype(&udev_device_unref) device_unref = nullptr;
    decltype(&udev_device_get_parent_with_subsystem_devtype)
        device_get_parent_with_subsystem_devtype = nullptr;
    decltype(&udev_device_get_devnode) device_get_devnode = nullptr;
    decltype(&udev_device_get_devnum) device_get_devnum = nullptr;
    decltype(&udev_device_get_action) device_get_action = nullptr;
    decltype(&udev_device_get_sysattr_value) device_get_sysattr_value = nullptr;
    decltype(&udev_device_get_property_value) device_get_property_value = nullptr;
    decltype(&udev_monitor_new_from_netlink) monitor_new_from_netlink = nullptr;
    decltype(&udev_monitor_unref) monitor_unref = nullptr;
    decltype(&udev_monitor_filter_add_match_subsystem_devtype)
        monitor_filter_add_match_subsystem_devtype = nullptr;
    decltype(&udev_monitor_enable_receiving) monitor_enable_receiving = nullptr;
    decltype(&udev_monitor_get_fd) monitor_get_fd = nullptr;
    decltype(&udev_monitor_receive_device) monitor_receive_device = nullptr;
};

// Opened once for the process, from any thread; nullptr when the library or one of its
// functions is missing (said once in the trace).
const UdevLibrary* LoadUdev();

}  // namespace kestrova
