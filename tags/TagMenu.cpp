/*
 * Builds a tag's context menu as plain data from the record, the clicked column and the global
 * beep choice. Nothing is sent or changed here: each item carries a tag command id of the kind
 * CTagEngine::RunTagCommand takes. The beep submenu is built first so that its current choice can
 * be checked, and is then moved to the top of the menu.
 */
#include "tags/TagMenu.h"

#include "tags/EngineInterfaces.h"
#include "tags/TagEngine.h"

namespace kestrova {

namespace {

MenuEntry Item(int id, std::string text, bool enabled = true) {
    MenuEntry entry;
    entry.id = id;
    entry.text = std::move(text);
    entry.enabled = enabled;
    return entry;
}

MenuEntry Separator() {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Separator;
    return entry;
}

}  // namespace

std::vector<MenuEntry> BuildTagMenu(const CTagInfo& record, int column, int beepDuration) {
    MenuEntry beep;
    beep.kind = MenuEntry::Kind::Submenu;
    beep.text = "&Beep ...";
    if (record.IsMotionSensor()) {
        beep.submenu.push_back(Item(kTagCmdBeepUntilMoved, "Until &Moved"));
        beep.submenu.push_back(Separator());
    }
    beep.submenu.push_back(Item(kTagCmdBeep5, "For &5 seconds"));
    beep.submenu.push_back(Item(kTagCmdBeep10, "For 1&0 seconds"));
    beep.submenu.push_back(Item(kTagCmdBeep15, "For &15 seconds"));
    beep.submenu.push_back(Item(kTagCmdBeep20, "For &20 seconds"));
    beep.submenu.push_back(Item(kTagCmdBeep30, "For &30 seconds"));
    beep.submenu.push_back(Item(kTagCmdBeepUntilStop, "Until &Stop Command"));
    // The same fallback BuildButtonBeepPacket uses: with BDD 0 and beepDuration 115, "For &15
    // seconds" is checked. If the choice is until moved and the tag is no motion sensor, that item
    // is missing and nothing is checked.
    const int choice = record.BDD != 0 ? record.BDD : beepDuration;
    for (auto& entry : beep.submenu) {
        if (entry.kind == MenuEntry::Kind::Item && entry.id == choice) entry.checked = true;
    }

    std::vector<MenuEntry> menu;
    menu.push_back(std::move(beep));
    menu.push_back(Item(kTagCmdStopBeep, "&Stop Beep"));
    menu.push_back(Item(kTagCmdStopAllBeeps, "Stop All Beeps"));
    menu.push_back(Separator());
    if (column == kColumnName || column == kColumnComment) {
        menu.push_back(Item(kTagCmdChangeName, "Change &Name"));
        menu.push_back(Item(kTagCmdEditComment, "Edit &Comment"));
        menu.push_back(Separator());
    }
    // Arm and disarm for one tag are greyed out unless it is alive, while the commands for all
    // tags stay enabled whatever this record's state.
    menu.push_back(Item(kTagCmdArm, "&Arm Motion Sensor", record.Alive));
    menu.push_back(Item(kTagCmdArmAll, "A&rm All Motion Sensors"));
    menu.push_back(Separator());
    menu.push_back(Item(kTagCmdDisarm, "&Disarm Motion Sensor", record.Alive));
    menu.push_back(Item(kTagCmdDisarmAll, "D&isarm All Motion Sensors"));
    menu.push_back(Separator());
    menu.push_back(Item(kTagCmdMotionOptions, "&Motion Sensor Tag Options ..."));
    menu.push_back(Separator());
    // Offered under the same condition on which PressTagButton clears an alert.
    if (record.fired && !record.motion.hmc_doormode) menu.push_back(Item(kTagCmdReset, "&Reset"));
    menu.push_back(Item(kTagCmdBasicOptions, "Basic Tag &Options ..."));
    menu.push_back(Separator());
    // The text names the configuration the item switches to, not the one in use: a migrating tag
    // is spoken to on the old one, so it is offered the new.
    menu.push_back(Item(kTagCmdToggleConfig, record.Migrating ? "Use New &Wireless Configuration"
                                                              : "Use Old &Wireless Configuration"));
    menu.push_back(Item(kTagCmdUnassociate, "&Unassociate"));
    return menu;
}

}  // namespace kestrova
