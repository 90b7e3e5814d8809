/*
 * Turns the compact radio codes into physical values and estimates; everything that depends on the
 * data rate starts from DataRateKbps.
 */
#include "model/RadioConfig.h"

#include <cmath>
#include <cstdio>

namespace kestrova {

double DataRateKbps(uint8_t DR) {
    int m = DR & 0x7F;
    int p = DR >> 7;
    // Both divisors are at least 1 for any code, so the rate is positive and can be inverted. Code
    // 16 gives 344.83 / 17 = 20.28.
    return 344.82758620689657 / (m + 1) / (8 * p + 1);
}

float InverseRate(uint8_t DR) {
    // Divide in double and round once; a single-precision division would round twice.
    return static_cast<float>(1.0 / DataRateKbps(DR));
}

double FrequencyMHz(uint16_t F) { return 430 + 0.0025 * F; }

int ReplyTimeoutMs(uint8_t AI) { return static_cast<int>(AI * 35 * 1.2); }

RadioBand BandOfRate(double rate) {
    // Upper bounds are inclusive; code 16, at 20.28, falls in band 3.
    if (rate <= 10) return {1, 0xA0, 0x20};
    if (rate <= 20) return {2, 0x80, 0x30};
    if (rate <= 30) return {3, 0x80, 0x40};
    if (rate <= 40) return {4, 0x60, 0x50};
    return {5, 0x40, 0x60};
}

int EstimatedRangeMeters(const CRadioConfig& config) {
    double rate = DataRateKbps(config.DR);
    // Equals (rate / 20) to the power -1/4: 20 kbps gives 30 m, 4.79 kbps gives 43 m.
    double y = std::pow(10.0, std::log10(0.05 * rate) * (-5) * 0.05);
    return static_cast<int>(std::floor(30 * y + 0.5));
}

double EstimatedBatteryMonths(const CRadioConfig& config) {
    double b = std::floor(static_cast<double>(InverseRate(config.DR)) * 320 + 0.5);
    if (b > 128) b = 128;
    if (b < 10) b = 10;
    // DR 16 and AI 96 make b 16 and the result 9.
    return 16 / b * config.AI * 0.09375;
}

std::string FrequencyChoiceText(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fMHz", FrequencyMHz(FrequencyChoiceCode(index)));
    return text;
}

}  // namespace kestrova
