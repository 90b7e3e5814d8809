#pragma once

// The radio side of the add-tag wizard's finding page: search for a factory-fresh tag, show what
// was found, program it. The page only draws what this tells it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stick/packet/Packet.h"
#include "stick/packet/StickRadio.h"
#include "tags/EngineInterfaces.h"
#include "model/TagInfo.h"

namespace kestrova {

inline constexpr int kFinderTimerId = 1;
inline constexpr int kFinderTimerMs = 300;
inline constexpr int kSearchReplyTimeoutMs = 4500;
inline constexpr int kProgramReplyTimeoutMs = 5000;
inline constexpr int kFrameStickMissing = 4;
inline constexpr size_t kMaxStatusLength = 130;
inline constexpr int kNamingPageId = 118;

// One row of the found-tags list.
struct FoundTagRow {
    std::string name;
    std::string signal;    // "%ddBm" or "No signal"
    int signalImage = -1;  // -1: none
    std::string battery;   // "%d%% remaining"
    bool operator==(const FoundTagRow&) const = default;
};
FoundTagRow FoundTagRowFor(const CTagInfo& tag);

// What the finding page does on the engine's behalf.
class IFindingPageView {
public:
    virtual ~IFindingPageView() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetButtons(bool back, bool next) = 0;
    virtual void ShowFrame(int frame) = 0;  // redraws the picture
    virtual void StartTimer(int timerId, int periodMs) = 0;
    virtual void KillTimer(int timerId) = 0;
    virtual void ClearFoundList() = 0;
    virtual void AddFoundRow(const FoundTagRow& row) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                 BoxButtons buttons) = 0;
    virtual void GoToPage(int pageId) = 0;
    // The stick link itself (open, close, error texts) belongs to the window.
    virtual bool OpenStick() = 0;  // true when open afterwards
    virtual void CloseStick() = 0;
    virtual std::string ErrorText(uint32_t code) = 0;
};

class CAssociationFinder {
public:
    CAssociationFinder(CStickRadio& stick, IFindingPageView& view, const AssociationBlock& block);

    void OnCreate();
    void OnActivate();
    void OnTimer();
    void HandleInReport(std::span<const uint8_t> report);
    // Next: programs the found tag; the page stays until the answer moves the wizard on.
    void OnNext();
    void OnDeactivate();
    void OnReadFailed(uint32_t error);
    void OnWriteFailed(uint32_t error);
    void OnDeviceChange();
    void OnDestroy();

    const std::vector<CTagInfo>& foundTags() const { return foundTags_; }
    int frame() const { return frame_; }
    const std::string& statusText() const { return status_; }
    bool stoppedListening() const { return stoppedListening_; }
    // The association is on its way and its answer not in yet: leaving now would lose it.
    bool programmingAwaited() const { return programmingAwaited_; }
    // An association went out at least once: the tag may hold the slave id whatever followed.
    bool associationSent() const { return associationSent_; }

private:
    void SendSearch();
    void StickClosed();
    void SetStatus(std::string text);
    void HandleTagInfo(const InReportView& report);
    void HandleProgrammed(const InReportView& report);

    CStickRadio& stick_;
    IFindingPageView& view_;
    AssociationBlock block_;
    std::vector<CTagInfo> foundTags_;
    int frame_ = 0;
    std::string status_;
    bool stoppedListening_ = false;
    bool shown_ = false;        // between activation and deactivation
    int searchesInFlight_ = 0;  // searches the stick has not answered yet
    int staleSearches_ = 0;     // of those, sent before a tag answered
    bool programmingAwaited_ = false;
    bool associationSent_ = false;
};

}  // namespace kestrova
