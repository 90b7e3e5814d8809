// Arbitrary bytes as a data file: the profile parser, the tag loader and a save of what was
// loaded. Checks that writing back is stable and that every loaded record survives a save.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/IniFile.h"
#include "store/TagStore.h"

using namespace kestrova;

namespace {

// What a stored text reads back as: line breaks cannot be stored and become blanks.
std::string Stored(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

bool SameStored(double a, double b) {
    return FormatProfileDouble(a) == FormatProfileDouble(b);
}

bool SameAfterSave(const CTagInfo& a, const CTagInfo& b) {
    const CMotionSensorOptions& m = a.motion;
    const CMotionSensorOptions& n = b.motion;
    bool same = a.ID == b.ID && Stored(a.Name) == b.Name && Stored(a.Comment) == b.Comment &&
                a.Alive == b.Alive && a.Beeping == b.Beeping && a.BDD == b.BDD &&
                a.Migrating == b.Migrating && a.batADCout == b.batADCout &&
                a.arssiADCout == b.arssiADCout && a.lastComm == b.lastComm &&
                a.tagType == b.tagType && Stored(a.basic.email) == b.basic.email &&
                a.basic.send_email == b.basic.send_email && a.basic.beep_pc == b.basic.beep_pc &&
                a.basic.beep_pc_vol == b.basic.beep_pc_vol;
    if (a.IsMotionSensor()) {
        same = same && Stored(m.hmc_email) == n.hmc_email && m.hmc_send_email == n.hmc_send_email &&
               m.hmc_beep_pc == n.hmc_beep_pc && m.hmc_beep_pc_loop == n.hmc_beep_pc_loop &&
               m.hmc_beep_pc_vol == n.hmc_beep_pc_vol && m.hmc_beep_tag == n.hmc_beep_tag &&
               m.hmc_beep_tag_autostop == n.hmc_beep_tag_autostop &&
               m.hmc_sensitivity == n.hmc_sensitivity && m.hmc_interval == n.hmc_interval &&
               m.hmc_doormode == n.hmc_doormode;
        if (m.hmc_doormode) {
            same = same && m.hmc_doordelay == n.hmc_doordelay &&
                   m.hmc_doorangle == n.hmc_doorangle && SameStored(m.hmc_az_x, n.hmc_az_x) &&
                   SameStored(m.hmc_az_y, n.hmc_az_y) && SameStored(m.hmc_az_z, n.hmc_az_z);
        }
    }
    return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CIniFile ini;
    ini.Parse(std::string(reinterpret_cast<const char*>(data), size));
    const std::string once = ini.Serialize();
    CIniFile again;
    again.Parse(once);
    if (again.Serialize() != once) std::abort();

    CTagTable table;
    CTagStore::LoadTagsFrom(ini, table);
    if (table.size() > kMaxTagSections) std::abort();
    for (const CTagInfo& tag : table.records()) {
        if (tag.Name.size() > kMaxTagTextChars || tag.Comment.size() > kMaxTagTextChars) {
            std::abort();
        }
    }

    // Save what was loaded over the same profile, as closing the window does, and load again.
    for (size_t i = 0; i < kMaxTagSections; ++i) ini.DeleteSection("Tag" + std::to_string(i));
    for (size_t i = 0; i < table.size(); ++i) {
        CTagStore::WriteTag(ini, "Tag" + std::to_string(i), table[i]);
    }
    CIniFile saved;
    saved.Parse(ini.Serialize());
    CTagTable reloaded;
    CTagStore::LoadTagsFrom(saved, reloaded);
    if (reloaded.size() != table.size()) std::abort();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!SameAfterSave(table[i], reloaded[i])) std::abort();
    }
    return 0;
}
