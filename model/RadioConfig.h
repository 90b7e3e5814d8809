/*
 * Keeps the radio settings as small integer codes and declares the conversions and fixed choice
 * lists that make them readable. CRadioConfig stores codes only; rate, frequency, timeout and the
 * estimates are computed from them on each call. The choice tables pair a label with the code it
 * stands for.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

struct CRadioConfig {
    // Bit 7 divides the rate by a further 9: 16 gives 20.28 kbps, 0x90 gives 2.25.
    uint8_t DR = 16;      // data-rate code: bits 0-6 divider M, bit 7 prescaler P
    uint8_t AI = 96;      // response period in units of 35 ms
    uint16_t Freq = 2401; // frequency code F

    bool operator==(const CRadioConfig&) const = default;
};

using MasterId = std::array<uint8_t, 3>;
inline constexpr MasterId kInitialMasterId = {177, 178, 179};

double DataRateKbps(uint8_t DR);
float InverseRate(uint8_t DR);  // 1 / rate, in single precision as the radio timing bytes use it
double FrequencyMHz(uint16_t F);
int ReplyTimeoutMs(uint8_t AI);

struct RadioBand {
    int number;        // 1-5
    uint8_t receiver;  // 0xA0, 0x80, 0x80, 0x60, 0x40
    uint8_t transmitter;
};
RadioBand BandOfRate(double rateKbps);

int EstimatedRangeMeters(const CRadioConfig& config);
double EstimatedBatteryMonths(const CRadioConfig& config);

struct DataRateChoice {
    const char* text;
    uint8_t DR;
};
struct ResponseChoice {
    const char* text;
    uint8_t AI;
};
// Labels are nominal: code 35 works out at 344.83 / 36 = 9.58 kbps.
inline constexpr std::array<DataRateChoice, 4> kDataRateChoices = {{
    {"38.4kbps", 8}, {"19.2kbps", 16}, {"9.6kbps", 35}, {"4.8kbps", 71}}};
// No period exceeds its label: 57 * 35 = 1995 ms, and 255, the largest a byte holds, gives 8925
// ms.
inline constexpr std::array<ResponseChoice, 8> kResponseChoices = {{{"within 9 sec", 255},
                                                                    {"within 7 sec", 200},
                                                                    {"within 5 sec", 142},
                                                                    {"within 4 sec", 114},
                                                                    {"within 3.5 sec", 96},
                                                                    {"within 3 sec", 85},
                                                                    {"within 2.5 sec", 71},
                                                                    {"within 2 sec", 57}}};
inline constexpr int kFrequencyChoiceCount = 474;
// Indexes 0 to 473 give codes 105 to 3889, 0.02 MHz apart; the default 2401 is index 287.
inline constexpr uint16_t FrequencyChoiceCode(int index) {
    return static_cast<uint16_t>(105 + 8 * index);
}
std::string FrequencyChoiceText(int index);  // "%.2fMHz"

}  // namespace kestrova
