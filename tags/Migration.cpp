#include "tags/Migration.h"

#include "platform/Clock.h"
#include "stick/packet/Packet.h"

namespace kestrova {

std::string MigratingNames(const CTagTable& table) {
    std::string names;
    bool first = true;
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i].Migrating) continue;
        if (!first) names += ',';
        names += table[i].Name;
        first = false;
    }
    return names;
}

size_t SendMigration(CTagTable& table, CStickRadio& stick, ITagPersistence& store,
                     const CRadioConfig& selection, bool newMigration) {
    if (newMigration) {
        stick.oldConfig = stick.newConfig;
        stick.newConfig = selection;
        store.SaveSettings();
    }

    // One time stamp for the whole migration.
    const uint64_t fileTime = Clock().FileTimeNow();

    const bool wasListening = stick.listening;
    if (wasListening) {
        stick.StopListening();
        stick.ReleaseRadio();
    }
    // A radio still held on the new configuration (an unassociation waiting for its answer)
    // would keep ConfigureRadio from switching, and the tags are still on the old one.
    if (stick.radioConfigured) stick.ReleaseRadio();
    stick.SetReplyTimeout(ReplyTimeoutMs(stick.oldConfig.AI));
    stick.ConfigureRadio(false);

    size_t sent = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const CTagInfo& record = table[i];
        if (!newMigration && !record.Migrating) continue;
        const auto slaveId = static_cast<uint8_t>(record.ID);
        CommandPacket packet = BuildSingle(CMD_MIGRATE_CONFIG, slaveId);
        PutAssociationBlock(
            packet, BuildAssociationBlock(slaveId, stick.masterId, stick.newConfig, fileTime));
        if (stick.Send(packet)) {
            table.MarkPending(i);
            table[i].migrationAwaited = true;
            ++sent;
        }
    }

    stick.ReleaseRadio();
    if (wasListening) stick.StartListening();

    if (newMigration) store.Flush();
    return sent;
}

}  // namespace kestrova
