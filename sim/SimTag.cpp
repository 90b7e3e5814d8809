/*
 * Derives from a tag's fields the kind it reports, whether its configuration matches the stick's,
 * and its response period, and names the two mode enums. Nothing here changes a tag. Matching and
 * period both depend on flash: a tag without it counts as being on the factory configuration, any
 * other on its own.
 */
#include "sim/SimTag.h"

namespace kestrova {

namespace {
// Response code of the factory configuration (byte 11 of the factory association block).
constexpr uint8_t kFactoryAI = 32;
constexpr int kResponseUnitMs = 35;
}  // namespace

uint8_t CSimTag::ReportedKind() const {
    // A stored 13 counts as a motion sensor too, so the arm mode decides what is reported, not the
    // stored number; Motion and Door both report armed.
    if (!IsMotionSensor()) return kind;
    return arm == EArmMode::Disarmed ? kTagTypeMotionDisarmed : kTagTypeMotionArmed;
}

const RadioSetting& FactoryRadioSetting() {
    // Decoded once, on the first call; the returned reference stays valid afterwards.
    static const RadioSetting setting = DecodeRadioPacket(FactoryRadioPacket());
    return setting;
}

bool TagHearsStick(const CSimTag& tag, const RadioSetting& stick) {
    // A factory-fresh tag compares the whole master id, a configured one just the two bytes it
    // keeps. Range is not looked at here.
    if (!tag.flash) {
        const RadioSetting& factory = FactoryRadioSetting();
        return stick.config.DR == factory.config.DR && stick.config.Freq == factory.config.Freq &&
               stick.masterId == factory.masterId;
    }
    // The response code never travels to the stick, so only the data rate and the frequency
    // can be compared.
    const CSimTagFlash& flash = *tag.flash;
    return stick.config.DR == flash.config.DR && stick.config.Freq == flash.config.Freq &&
           stick.masterId[0] == flash.masterId[0] && stick.masterId[1] == flash.masterId[1];
}

int TagResponsePeriodMs(const CSimTag& tag) {
    // Factory-fresh gives 32 * 35 = 1120 ms.
    uint8_t ai = tag.flash ? tag.flash->config.AI : kFactoryAI;
    return ai * kResponseUnitMs;
}

const char* BeepModeName(EBeepMode mode) {
    switch (mode) {
        case EBeepMode::None:
            return "none";
        case EBeepMode::Seconds:
            return "seconds";
        case EBeepMode::UntilStop:
            return "untilStop";
        case EBeepMode::UntilMoved:
            return "untilMoved";
    }
    return "none";
}

const char* ArmModeName(EArmMode mode) {
    switch (mode) {
        case EArmMode::Disarmed:
            return "disarmed";
        case EArmMode::Motion:
            return "motion";
        case EArmMode::Door:
            return "door";
    }
    return "disarmed";
}

}  // namespace kestrova
