#pragma once

#include <string>
#include <vector>

#include "model/TagInfo.h"

namespace kestrova {

// One entry of a tag's context menu; the window only draws the list.
struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    int id = 0;  // the tag command id (Item only)
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::vector<MenuEntry> submenu;  // Submenu only

    bool operator==(const MenuEntry&) const = default;
};

// The context menu of a record opened on a column of the tag list, top to bottom.
std::vector<MenuEntry> BuildTagMenu(const CTagInfo& record, int column, int beepDuration);

}  // namespace kestrova
