#pragma once

#include <string>

#include "platform/Sound.h"

namespace kestrova {

// The desktop sound-theme event that stands for a system sound alias; unknown names pass as
// they are.
std::string SoundThemeEventFor(const std::string& alias);

// A volume 0-255 as the gain in dB that canberra applies to one sound: the level of a wave
// volume of volume x 256 out of 65535 (128 is half the amplitude). Volumes of 0 and below are
// silence and return false.
bool VolumeToDecibels(int volume, double& decibels);

}  // namespace kestrova
