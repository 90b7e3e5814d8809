#pragma once

// Moving the stick and every tag to another radio configuration: what the Migrate Wireless
// Configuration dialog's button does once the dialog has closed with it.

#include <cstddef>
#include <string>

#include "stick/packet/StickRadio.h"
#include "tags/EngineInterfaces.h"
#include "model/RadioConfig.h"
#include "model/TagTable.h"

namespace kestrova {

// The tags that have not confirmed their migration, in table order, joined with ","; empty when
// none is migrating.
std::string MigratingNames(const CTagTable& table);

// A new migration (no tag was migrating when the dialog opened) makes the current configuration
// the old one and `selection` the new one and stores both; then every tag is sent
// CMD_MIGRATE_CONFIG with the new configuration, over the old one, and the data file is flushed.
// A retry leaves the configurations alone and sends only to the tags still migrating, without a
// flush. Listening is suspended around it. Returns the number of packets that went out; the
// tags they went to are pending. The answers are the engine's (Migrating cleared or set).
size_t SendMigration(CTagTable& table, CStickRadio& stick, ITagPersistence& store,
                     const CRadioConfig& selection, bool newMigration);

}  // namespace kestrova
