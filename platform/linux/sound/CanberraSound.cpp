#include "platform/linux/sound/CanberraSound.h"

#include <canberra.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/DebugLog.h"
#include "platform/SharedLibrary.h"

namespace kestrova {

std::string SoundThemeEventFor(const std::string& alias) {
    if (alias == kSoundAsterisk) return "dialog-information";
    if (alias == kSoundHand) return "dialog-error";
    return alias;
}

bool VolumeToDecibels(int volume, double& decibels) {
    if (volume <= 0) return false;
    // Both channels of the wave volume word at volume x 256, where 65535 is full.
    decibels = 20.0 * std::log10(std::min(volume, 255) * 256 / 65535.0);
    return true;
}

namespace {

constexpr uint32_t kPlayId = 1;

// libcanberra brings half a dozen libraries with it: it is opened at the first sound, not at
// start.
struct Canberra {
    decltype(&ca_context_create) context_create = nullptr;
    decltype(&ca_context_destroy) context_destroy = nullptr;
    decltype(&ca_context_change_props) context_change_props = nullptr;
    decltype(&ca_context_play_full) context_play_full = nullptr;
    decltype(&ca_context_cancel) context_cancel = nullptr;
    decltype(&ca_proplist_create) proplist_create = nullptr;
    decltype(&ca_proplist_destroy) proplist_destroy = nullptr;
    decltype(&ca_proplist_sets) proplist_sets = nullptr;
};

// nullptr when the library or one of its functions is missing (said once in the trace).
const Canberra* LoadCanberra() {
    static Canberra api;
    static const bool loaded = [] {
        std::string error;
        if (LoadSharedLibrary("libcanberra.so.0",
                              {Resolve("ca_context_create", api.context_create),
                               Resolve("ca_context_destroy", api.context_destroy),
                               Resolve("ca_context_change_props", api.context_change_props),
                               Resolve("ca_context_play_full", api.context_play_full),
                               Resolve("ca_context_cancel", api.context_cancel),
                               Resolve("ca_proplist_create", api.proplist_create),
                               Resolve("ca_proplist_destroy", api.proplist_destroy),
                               Resolve("ca_proplist_sets", api.proplist_sets)},
                              &error))
            return true;
        DebugLog("No alert sounds: %s\n", error.c_str());
        return false;
    }();
    return loaded ? &api : nullptr;
}

// One sound at a time. canberra reports the end of a sound on a thread of its own and must not
// be called from there, so a small worker replays looping sounds. The library, the context and
// the worker come with the first sound.
class CCanberraPlayer final : public ISoundPlayer {
public:
    ~CCanberraPlayer() override {
        if (!context_) return;
        {
            std::lock_guard lock(stateMutex_);
            ++generation_;
            ending_ = true;
        }
        wake_.notify_all();
        worker_.join();
        std::lock_guard lock(callMutex_);
        ca_->context_destroy(context_);  // ends the sound; its callback sees a stale generation
    }

    void Play(const std::string& sound, int volume, bool loop) override {
        double decibels = 0;
        if (!VolumeToDecibels(volume, decibels)) {
            Stop();
            return;
        }
        std::lock_guard call(callMutex_);
        if (!StartedLocked()) return;
        {
            std::lock_guard lock(stateMutex_);
            ++generation_;
            event_ = SoundThemeEventFor(sound);
            decibels_ = decibels;
            loop_ = loop;
            replayDue_ = false;
        }
        ca_->context_cancel(context_, kPlayId);
        StartLocked();
    }

    void Stop() override {
        std::lock_guard call(callMutex_);
        if (!context_) return;
        {
            std::lock_guard lock(stateMutex_);
            ++generation_;
            loop_ = false;
            replayDue_ = false;
        }
        ca_->context_cancel(context_, kPlayId);
    }

private:
    struct Token {
        CCanberraPlayer* player;
        uint64_t generation;
    };

    // callMutex_ held. Whether there is a context, making it on the first call.
    bool StartedLocked() {
        if (context_ || tried_) return context_ != nullptr;
        tried_ = true;
        ca_ = LoadCanberra();
        if (!ca_) return false;
        if (ca_->context_create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            return false;
        }
        ca_->context_change_props(context_, CA_PROP_APPLICATION_NAME, "Kestrova", nullptr);
        worker_ = std::thread([this] { Replay(); });
        return true;
    }

    // callMutex_ held.
    void StartLocked() {
        std::string event;
        double decibels;
        uint64_t generation;
        {
            std::lock_guard lock(stateMutex_);
            event = event_;
            decibels = decibels_;
            generation = generation_;
        }
        ca_proplist* props = nullptr;
        if (ca_->proplist_create(&props) != CA_SUCCESS) return;
        char volume[32];
        std::snprintf(volume, sizeof volume, "%.2f", decibels);
        ca_->proplist_sets(props, CA_PROP_EVENT_ID, event.c_str());
        ca_->proplist_sets(props, CA_PROP_CANBERRA_VOLUME, volume);
        auto* token = new Token{this, generation};
        // Without a sound server or theme this fails and nothing more happens.
        if (ca_->context_play_full(context_, kPlayId, props, &CCanberraPlayer::Finished, token) !=
            CA_SUCCESS) {
            delete token;
        }
        ca_->proplist_destroy(props);
    }

    static void Finished(ca_context*, uint32_t, int error, void* userdata) {
        auto* token = static_cast<Token*>(userdata);
        CCanberraPlayer* self = token->player;
        {
            std::lock_guard lock(self->stateMutex_);
            if (error == CA_SUCCESS && self->loop_ && token->generation == self->generation_) {
                self->replayDue_ = true;
                self->wake_.notify_all();
            }
        }
        delete token;
    }

    void Replay() {
        for (;;) {
            {
                std::unique_lock lock(stateMutex_);
                wake_.wait(lock, [this] { return replayDue_ || ending_; });
                if (ending_) return;
                replayDue_ = false;
            }
            std::lock_guard call(callMutex_);
            {
                std::lock_guard lock(stateMutex_);
                if (!loop_) continue;  // stopped meanwhile
            }
            StartLocked();
        }
    }

    const Canberra* ca_ = nullptr;
    ca_context* context_ = nullptr;
    bool tried_ = false;
    std::thread worker_;
    std::mutex callMutex_;   // every canberra call, and making the context
    std::mutex stateMutex_;  // what is playing; the only lock the finish callback takes
    std::condition_variable wake_;
    uint64_t generation_ = 0;
    std::string event_;
    double decibels_ = 0;
    bool loop_ = false;
    bool replayDue_ = false;
    bool ending_ = false;
};

}  // namespace

std::unique_ptr<ISoundPlayer> CreateSoundPlayer() {
    return std::make_unique<CCanberraPlayer>();
}

}  // namespace kestrova
