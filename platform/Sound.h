#pragma once

#include <memory>
#include <string>

namespace kestrova {

// System alert sounds by their alias; the backend maps them to its own event names.
inline constexpr const char* kSoundAsterisk = "SystemAsterisk";  // motion alert, motion test
inline constexpr const char* kSoundHand = "SystemHand";          // missing tag, basic test

// Plays one alert sound at a time, asynchronously. A new Play replaces the sound playing.
// Without a sound server every call quietly does nothing.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // volume 0 (silent) to 255 (full), applied to this sound only; loop repeats it until Stop
    // or the next Play.
    virtual void Play(const std::string& sound, int volume, bool loop) = 0;
    virtual void Stop() = 0;
};

// The desktop's event-sound backend (target kestrova_sound).
std::unique_ptr<ISoundPlayer> CreateSoundPlayer();

}  // namespace kestrova
