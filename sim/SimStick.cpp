/*
 * Simulates the stick and the tags around it on one thread, driven by timers. Submit queues
 * packets and Pump starts them one at a time; each is either dealt with at once or kept in
 * current_ until waitTimer_ ends it. Complete then lets the tags carry out the command and emits
 * their answer, while CompleteListen hands out one waiting tag event. Events come from RaiseEvent,
 * which puts them in the tag's outbox and ends a listen in progress that can hear them. Both
 * completions empty current_ before they emit, so a callback finds the stick ready for its next
 * command.
 */
#include "sim/SimStick.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "sim/SimScenario.h"

namespace kestrova {

// Kept on the heap, so its address holds while tags_ grows: the timer callbacks and the pointers
// given out by AddTag and FindTag rely on that. Commands in progress remember the uid instead,
// because the tag may be removed before they end.
struct CSimStick::TagSlot {
    uint64_t uid = 0;
    CSimTag tag;
    QTimer beepTimer;
    QTimer reportTimer;
};

namespace {

// As many whole slots as fit behind the header of one IN report; a remainder smaller than a slot
// stays unused.
constexpr size_t kMaxRangeSlots = (kInReportSize - kFirstSlotOffset) / kSlotSize;

// These five commands are taken in a form for many tags. A command with MULTI_FLAG that is in
// neither list is answered as unknown.
bool IsRangeCommand(uint8_t code) {
    switch (code) {
        case CMD_DISARM_MOTION | MULTI_FLAG:
        case CMD_ARM_MOTION | MULTI_FLAG:
        case CMD_SET_UPDATE_INTERVAL | MULTI_FLAG:
        case CMD_BEEP_STOP | MULTI_FLAG:
        case CMD_READ_STATUS | MULTI_FLAG:
            return true;
        default:
            return false;
    }
}

bool IsSingleCommand(uint8_t code) {
    switch (code) {
        case CMD_DISARM_MOTION:
        case CMD_WRITE_ASSOCIATION:
        case CMD_READ_SLAVE_TAG_INFO:
        case CMD_ARM_MOTION:
        case CMD_MIGRATE_CONFIG:
        case CMD_SET_UPDATE_INTERVAL:
        case CMD_BEEP_SECONDS:
        case CMD_BEEP_UNTIL_MOVED:
        case CMD_BEEP_UNTIL_STOP:
        case CMD_BEEP_STOP:
        case CMD_READ_STATUS:
            return true;
        default:
            return false;
    }
}

// Text beyond 255 characters is cut off by snprintf.
std::string Format(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

}  // namespace

// Trailing zero bytes are left out to keep traces short: 12 00 0a 00 00 prints as "12 00 0a", and
// all zeros print as "00".
std::string HexBytes(std::span<const uint8_t> bytes) {
    size_t used = bytes.size();
    while (used > 0 && bytes[used - 1] == 0) --used;
    std::string out;
    out.reserve(used * 3);
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < used; ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out.empty() ? "00" : out;
}

CSimStick::CSimStick(QObject* parent) : QObject(parent) {
    waitTimer_.setSingleShot(true);
    waitTimer_.setTimerType(Qt::PreciseTimer);
    connect(&waitTimer_, &QTimer::timeout, this, &CSimStick::OnWaitTimeout);
}

CSimStick::~CSimStick() = default;

// The factor multiplies durations, so 0.5 halves them; zero, negative and non-finite values become
// 0, where waits end at once. Report timers restart with the new factor, while a running wait or
// beep keeps the time it was started with.
void CSimStick::SetSpeed(double speed) {
    speed_ = std::isfinite(speed) && speed > 0 ? speed : 0;
    for (auto& slot : tags_) StartReportTimer(*slot);
}

int CSimStick::Scaled(double unscaledMs) const {
    double ms = unscaledMs * speed_;
    // Written as a negation so that NaN also gives 0. At speed 0.25, 1000 ms become 250; results
    // below half a millisecond round to 0, which callers take as "now".
    if (!(ms > 0)) return 0;
    return ms >= INT_MAX ? INT_MAX : static_cast<int>(std::lround(ms));
}

void CSimStick::SetRadio(const std::optional<RadioSetting>& radio, bool listening) {
    radio_ = radio;
    // Listening is not taken over without a radio setting.
    listening_ = radio.has_value() && listening;
}

void CSimStick::Trace(const std::string& line) const {
    if (traceSink_) traceSink_(line);
}

// ---- Packets ---------------------------------------------------------------------------------

void CSimStick::Submit(const CommandPacket& packet) {
    ++stats_.packetsIn;
    if (traceSink_) Trace("<- " + HexBytes(packet));
    queue_.push_back(packet);
    // Remembers that the sender was told to stop, so that Pump announces the room once there is
    // some.
    if (!CanAcceptPackets()) heldBack_ = true;
    Pump();
}

void CSimStick::Pump() {
    // A Submit made from inside a report sink returns here and leaves its packet to the loop
    // already running. Answers stay in order and the stack does not grow.
    if (pumping_) return;
    pumping_ = true;
    while (!current_ && !queue_.empty()) {
        CommandPacket packet = queue_.front();
        queue_.pop_front();
        Start(packet);
    }
    pumping_ = false;
    // Both flags are reset before the signal, because its receiver may call Submit at once, which
    // has to be able to pump and to set heldBack_ again.
    if (heldBack_ && CanAcceptPackets()) {
        heldBack_ = false;
        emit ReadyForPackets();
    }
}

// Sorts a packet by its first byte. On return current_ is either empty, and Pump takes the next
// packet, or holds a command that waits for its timer.
void CSimStick::Start(const CommandPacket& packet) {
    uint8_t code = packet[0];
    if (code == CMD_CONFIGURE_STICK) {
        ApplyConfig(packet);
        return;
    }
    if (code == CMD_LISTEN_FOR_ONE_EVENT) {
        StartListen(packet);
        return;
    }
    if (IsSingleCommand(code)) {
        // A single command names its tag in byte 3 and is finished when one answer is in.
        StartTagCommand(packet, {packet[3]}, EWait::Single, 1);
        return;
    }
    if (IsRangeCommand(code)) {
        std::vector<uint8_t> ids;
        size_t expected = packet[6];
        if (packet[4] == kNoSlaveId) {
            // LIST form: the ids travel in the packet.
            size_t count = std::min<size_t>(packet[6], kMaxIdsPerRangePacket);
            ids.assign(packet.begin() + kListIdsOffset,
                       packet.begin() + kListIdsOffset + static_cast<std::ptrdiff_t>(count));
            // Uses the limited count, since the stick could otherwise wait for more answers than
            // it has ids.
            expected = count;
        } else {
            // Span form: bytes 1 and 2 are the first and last id, both included, so 1 and 3 give
            // 1, 2, 3. The loop counts in int because a uint8_t would wrap after 255 and not pass
            // an end of 255. An end below the begin gives no ids.
            int begin = packet[1], end = packet[2];
            for (int id = begin; id <= end && ids.size() < kMaxRangeSlots; ++id) {
                ids.push_back(static_cast<uint8_t>(id));
            }
            if (end - begin + 1 > static_cast<int>(kMaxRangeSlots)) {
                Trace(Format("!! range %d-%d cut to %zu slots", begin, end, kMaxRangeSlots));
            }
        }
        StartTagCommand(packet, std::move(ids), EWait::Range, expected);
        return;
    }
    ++stats_.unknownCommands;
    Trace(Format("!! unknown command 0x%02x: answered with no replies", code));
    // The answer keeps the program from waiting for a reply to a code the stick does not know.
    Emit(BuildNoAnswer(code));
}

// Settings take effect at once and send no report. Since they pass through the queue, they do not
// change a command that is still waiting. Setting and releasing the radio each take two packets;
// the first only sets a flag, which lasts until the second arrives or the power is cycled.
void CSimStick::ApplyConfig(const CommandPacket& packet) {
    ++stats_.configPackets;
    switch (packet[1]) {
        case kConfigReplyTimeout:
            replyTimeoutMs_ = ReplyTimeoutFromPacket(packet);
            Trace(Format("   reply timeout %d ms", replyTimeoutMs_));
            break;
        case kConfigRadioFirst:
            configuring_ = true;
            break;
        case kConfigRadio:
            if (!configuring_) {
                Trace("!! radio configuration without sub-command 4 before it: ignored");
                break;
            }
            configuring_ = false;
            // Replaces the whole setting; tags are matched against it when the next command
            // starts.
            radio_ = DecodeRadioPacket(packet);
            Trace(Format("   radio DR %d Freq %d master %d.%d.%d", radio_->config.DR,
                         radio_->config.Freq, radio_->masterId[0], radio_->masterId[1],
                         radio_->masterId[2]));
            break;
        case kConfigReleaseFirst:
            releasing_ = true;
            break;
        case kConfigReleaseSecond:
            if (!releasing_) {
                Trace("!! release without sub-command 5 before it: ignored");
                break;
            }
            releasing_ = false;
            // listening_ stays as it was, but without a radio setting no tag is audible.
            radio_.reset();
            Trace("   radio released");
            break;
        case kConfigStartListening:
            listening_ = true;
            Trace("   listening");
            break;
        case kConfigStopListening:
            listening_ = false;
            Trace("   not listening");
            break;
        default:
            Trace(Format("!! unknown configuration sub-command %d: ignored", packet[1]));
    }
}

// Settles at sending time which tags hear the command and how long each takes, and leaves the work
// itself to Complete. Tags that answer too late are noted as well, because they still act on it.
void CSimStick::StartTagCommand(const CommandPacket& packet, std::vector<uint8_t> ids, EWait kind,
                                size_t expected) {
    Waiting wait;
    wait.packet = packet;
    wait.kind = kind;
    wait.ids = std::move(ids);
    wait.asked.resize(wait.ids.size());

    int period = 0;  // when the last tag that makes it in time has answered
    size_t answering = 0;
    if (!radio_) Trace("   no radio configuration: no tag hears it");
    for (size_t i = 0; i < wait.ids.size(); ++i) {
        bool anyInTime = false;
        // Several tags may carry the same slave id, so the search goes on after a match.
        for (auto& slot : tags_) {
            CSimTag& tag = slot->tag;
            if (!radio_ || !tag.inRange || tag.SlaveId() != wait.ids[i]) continue;
            if (!TagHearsStick(tag, *radio_)) continue;
            if (tag.silentFor > 0) {
                // The count goes down only for commands the tag would have heard; those sent while
                // it is out of range do not use it up.
                --tag.silentFor;
                Trace(Format("   tag %s stays silent (%d more)", tag.key.c_str(), tag.silentFor));
                continue;
            }
            // A tag answers at some point of its response period.
            std::uniform_real_distribution<double> share(0.2, 1.0);
            // A response period of 1000 ms gives a delay between 200 and 1000 ms. With a reply
            // timeout of 500 ms, a delay of 700 is too late.
            int delay = static_cast<int>(TagResponsePeriodMs(tag) * share(rng_));
            bool inTime = delay <= replyTimeoutMs_;
            wait.asked[i].push_back({slot->uid, inTime, delay});
            if (inTime) {
                period = std::max(period, delay);
                anyInTime = true;
            }
        }
        // Counts ids, not tags: two tags sharing an id are one answer. If 2 are expected and they
        // answer after 300 and 450 ms, the wait is 450 ms; if one is missing, it is the full reply
        // timeout.
        if (anyInTime) ++answering;
    }
    // The stick stops waiting once as many tags answered as the packet said to expect.
    int waitMs = answering >= expected ? period : replyTimeoutMs_;
    // Must be in place before ScheduleWait, which may complete the command from current_ within
    // the call.
    current_ = std::move(wait);
    ScheduleWait(waitMs);
}

void CSimStick::StartListen(const CommandPacket& packet) {
    if (!listening_) {
        // Listening starts with sub-command 6, which the program sends just after its first
        // listen packet: that one is answered at once, without an event.
        Emit(BuildNoEvent());
        return;
    }
    // Without a radio configuration no event is audible; the reply timeout is waited out all
    // the same.
    Waiting wait;
    wait.packet = packet;
    wait.kind = EWait::Listen;
    current_ = std::move(wait);
    // An event already waiting in an outbox is delivered without delay. Otherwise RaiseEvent,
    // TagChanged or the timeout ends the listen.
    if (NextAudibleEvent()) {
        CompleteListen();
        return;
    }
    ScheduleWait(replyTimeoutMs_);
}

// Needs current_ to be set. A wait that scales to 0 is completed here without the timer and
// without a call to Pump, as the loop that started the command carries on by itself.
void CSimStick::ScheduleWait(int unscaledMs) {
    int ms = Scaled(unscaledMs);
    if (ms == 0) {
        if (current_->kind == EWait::Listen) {
            CompleteListen();
        } else {
            Complete(true);
        }
        return;
    }
    waitTimer_.start(ms);
}

void CSimStick::OnWaitTimeout() {
    if (!current_) return;
    if (current_->kind == EWait::Listen) {
        CompleteListen();
    } else {
        Complete(true);
    }
    // The timer fires from the event loop, where no Pump is running, so the next packet has to be
    // started here.
    Pump();
}

// Ends a tag command. With deliver false the tags still act, since the command has already gone
// out, but nothing is reported.
void CSimStick::Complete(bool deliver) {
    Waiting wait = std::move(*current_);
    current_.reset();
    waitTimer_.stop();
    const CommandPacket& packet = wait.packet;
    // The tags carry out the command in the order they are listed; each reports what it did.
    std::vector<ReplySlot> replies;
    std::optional<InReport> infoAnswer;
    for (size_t i = 0; i < wait.ids.size(); ++i) {
        // Stands for an id nobody answered and is replaced by the first answer that comes in time.
        ReplySlot reply{wait.ids[i], kStatusNoAnswer, 0, 0};
        int earliest = INT_MAX;
        for (const Asked& asked : wait.asked[i]) {
            TagSlot* slot = SlotByUid(asked.uid);
            if (!slot) continue;  // removed while the stick waited
            // Runs before the test for lateness: a tag that answers too late has carried out the
            // command all the same.
            uint8_t status = Execute(*slot, packet);
            if (!asked.answers || asked.delayMs >= earliest) continue;
            // Of several tags with one id the fastest is reported: delays of 400 and 250 ms give
            // the second tag's status. On a tie the tag listed first stays.
            earliest = asked.delayMs;
            reply = {wait.ids[i], status, slot->tag.battery, slot->tag.signal};
            if (packet[0] == CMD_READ_SLAVE_TAG_INFO) {
                infoAnswer = BuildTagInfoAnswer(slot->tag.Slot(status), slot->tag.ReportedKind(),
                                                slot->tag.name);
            }
        }
        replies.push_back(reply);
    }
    if (!deliver) return;
    if (wait.kind == EWait::Range) {
        Emit(BuildRangeAnswer(packet[0], replies));
    } else if (infoAnswer) {
        Emit(*infoAnswer);
    } else {
        // Start passes exactly one id for a single command, so there is one reply here even if no
        // tag answered.
        const ReplySlot& reply = replies.front();
        Emit(BuildSingleAnswer(packet[0], reply.status != kStatusNoAnswer, reply));
    }
}

// Needs a listen in current_. The events are searched afresh, so this one method serves both a
// timeout, which normally finds none, and an event that has just been raised.
void CSimStick::CompleteListen() {
    Waiting wait = std::move(*current_);
    current_.reset();
    waitTimer_.stop();
    auto next = NextAudibleEvent();
    if (!next) {
        Emit(BuildNoEvent());
        return;
    }
    auto [slot, index] = *next;
    // Copied before it is erased, as the report is built from it afterwards.
    CSimEvent event = slot->tag.outbox[index];
    slot->tag.outbox.erase(slot->tag.outbox.begin() + static_cast<std::ptrdiff_t>(index));
    Emit(BuildEvent(slot->tag.Slot(event.code), event.orientation));
}

void CSimStick::Emit(const InReport& report) {
    ++stats_.reportsOut;
    if (traceSink_) Trace("-> " + HexBytes(report));
    if (reportSink_) reportSink_(report);
}

// Goes straight to the sink, past the queue, and leaves a command in progress waiting.
void CSimStick::Inject(const InReport& report) {
    Trace("   injected");
    Emit(report);
}

// Forgets queued packets unexecuted. A listen is dropped without taking an event, so the outboxes
// keep theirs; a tag command in progress is carried out now, without an answer.
void CSimStick::DropPending() {
    queue_.clear();
    if (current_) {
        if (current_->kind == EWait::Listen) {
            current_.reset();
            waitTimer_.stop();
        } else {
            Complete(false);
        }
    }
    // The cleared queue has room again, and the signal Pump would have sent is due here.
    if (heldBack_) {
        heldBack_ = false;
        emit ReadyForPackets();
    }
}

// Resets what the stick itself holds. Tags, statistics and speed stay.
void CSimStick::PowerCycle() {
    DropPending();
    replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    configuring_ = releasing_ = false;
    radio_.reset();
    listening_ = false;
}

// ---- The tags' side --------------------------------------------------------------------------

uint8_t CSimStick::Execute(TagSlot& slot, const CommandPacket& packet) {
    // Returns the status byte for the answer. The flag is masked out so that the single and the
    // many-tag form of a command share one case.
    CSimTag& tag = slot.tag;
    switch (packet[0] & ~MULTI_FLAG) {
        case CMD_READ_STATUS:
            return kStatusDone;
        case CMD_READ_SLAVE_TAG_INFO:
            return kStatusTagInfo;
        case CMD_SET_UPDATE_INTERVAL:
            tag.updateIntervalMinutes = packet[8];
            tag.updateIntervalCount = packet[9];
            // The new interval counts from now; 0 minutes leaves the timer stopped.
            StartReportTimer(slot);
            return kStatusDone;
        case CMD_BEEP_SECONDS:
            tag.beep = EBeepMode::Seconds;
            tag.beepSeconds = packet[8];
            ++tag.beepCount;
            // If the beep time scales to 0, the beep has ended and its event is raised before this
            // command returns its status.
            StartBeepTimer(slot);
            return kStatusDone;
        case CMD_BEEP_UNTIL_MOVED:
            tag.beep = EBeepMode::UntilMoved;
            ++tag.beepCount;
            // Stops the timer of an earlier timed beep, which has no say in this mode.
            slot.beepTimer.stop();
            return kStatusDone;
        case CMD_BEEP_UNTIL_STOP:
            tag.beep = EBeepMode::UntilStop;
            ++tag.beepCount;
            slot.beepTimer.stop();
            return kStatusDone;
        case CMD_BEEP_STOP:
            // A beep stopped by command raises no beep-ended event, unlike one ended through
            // EndBeep.
            tag.beep = EBeepMode::None;
            slot.beepTimer.stop();
            return kStatusDone;
        case CMD_ARM_MOTION:
            // A beeper has no motion sensor; it acknowledges and does nothing.
            if (!tag.IsMotionSensor()) return kStatusDone;
            tag.armParameters = GetArmParameters(packet);
            if (tag.armParameters.mode == 4) {
                tag.arm = EArmMode::Door;
                // Door mode takes the current orientation as its reference and sends it to the
                // program as an event, which a listen packet has to fetch.
                tag.calibration = tag.orientation;
                RaiseEvent(slot, kEventOrientation, tag.orientation);
            } else {
                tag.arm = EArmMode::Motion;
            }
            return kStatusDone;
        case CMD_DISARM_MOTION:
            tag.arm = EArmMode::Disarmed;
            return kStatusDone;
        case CMD_WRITE_ASSOCIATION:
        case CMD_MIGRATE_CONFIG: {
            AssociationBlock block = GetAssociationBlock(packet);
            AssociationInfo info = DecodeAssociationBlock(block);
            // Tests the full code: a migration stores the block in the same way but does not count
            // a beep.
            if (packet[0] == CMD_WRITE_ASSOCIATION) ++tag.beepCount;  // success beep
            if (info.isFactory) {
                ResetToFactory(slot);
            } else {
                tag.flash =
                    CSimTagFlash{info.slaveId, {info.masterId[0], info.masterId[1]}, info.config};
            }
            // Stored in both cases, so after a reset it holds the factory block that caused it.
            tag.storedBlock = block;
            return kStatusDone;
        }
        default:
            return kStatusNoAnswer;
    }
}

// Unheard events are lost with the outbox. Orientation, calibration, arm parameters and the beep
// count are left alone.
void CSimStick::ResetToFactory(TagSlot& slot) {
    CSimTag& tag = slot.tag;
    tag.flash.reset();
    tag.arm = EArmMode::Disarmed;
    tag.beep = EBeepMode::None;
    tag.updateIntervalMinutes = 0;
    tag.updateIntervalCount = 0;
    tag.outbox.clear();
    slot.beepTimer.stop();
    slot.reportTimer.stop();
}

void CSimStick::StartBeepTimer(TagSlot& slot) {
    // 5 seconds at speed 0.1 run for 500 ms. Zero seconds or speed 0 end the beep here, with the
    // same event the timer would have raised.
    int ms = Scaled(slot.tag.beepSeconds * 1000.0);
    if (ms == 0) {
        slot.tag.beep = EBeepMode::None;
        RaiseEvent(slot, kEventBeepEnded, std::nullopt);
        return;
    }
    slot.beepTimer.start(ms);
}

void CSimStick::StartReportTimer(TagSlot& slot) {
    slot.reportTimer.stop();
    // At speed 0 a period would shrink to nothing; report-ins then come only on request.
    if (slot.tag.updateIntervalMinutes == 0 || speed_ == 0) return;
    // The timer repeats until stopped: 5 minutes at speed 0.01 fire every 3000 ms. The lower limit
    // of 1 ms avoids an interval of 0, which would fire on every pass of the event loop.
    slot.reportTimer.start(std::max(1, Scaled(slot.tag.updateIntervalMinutes * 60000.0)));
}

bool CSimStick::Audible(const CSimTag& tag) const {
    return listening_ && radio_ && tag.inRange && TagHearsStick(tag, *radio_);
}

// May finish a listen and start further packets before it returns, so callers bring the tag's
// state up to date first.
void CSimStick::RaiseEvent(TagSlot& slot, uint8_t code, std::optional<Vector3> orientation) {
    CSimTag& tag = slot.tag;
    if (code == kEventReportIn) {
        // Nobody keeps a report-in that was not heard; the next one comes an interval later.
        if (!Audible(tag)) return;
        // One report-in per tag is enough; a second would tell the program nothing new.
        for (const CSimEvent& e : tag.outbox) {
            if (e.code == kEventReportIn) return;
        }
    }
    // A full outbox gives up its oldest event, so the latest ones survive.
    if (tag.outbox.size() >= kMaxTagOutbox) {
        tag.outbox.pop_front();
        ++stats_.eventsDropped;
        Trace(Format("!! tag %s: oldest unheard event dropped", tag.key.c_str()));
    }
    // The sequence number is shared by all tags and gives their events a common order.
    tag.outbox.push_back({code, orientation, nextEventSequence_++});
    Trace(Format("   tag %s raises event 0x%02x", tag.key.c_str(), code));
    if (current_ && current_->kind == EWait::Listen && Audible(tag)) {
        // Sends the earliest audible event, which need not be the one just raised.
        CompleteListen();
        Pump();
    }
}

// Events are appended in the order they are raised, so comparing the front of each outbox is
// enough. With fronts numbered 7 and 4, the tag holding 4 is chosen.
std::optional<std::pair<CSimStick::TagSlot*, size_t>> CSimStick::NextAudibleEvent() {
    std::optional<std::pair<TagSlot*, size_t>> best;
    uint64_t bestSequence = UINT64_MAX;
    for (auto& slot : tags_) {
        if (slot->tag.outbox.empty() || !Audible(slot->tag)) continue;
        const CSimEvent& first = slot->tag.outbox.front();
        if (first.sequence < bestSequence) {
            bestSequence = first.sequence;
            best = std::make_pair(slot.get(), size_t{0});
        }
    }
    return best;
}

// Compares addresses: a copy of a tag is not found, and the callers then do nothing.
CSimStick::TagSlot* CSimStick::SlotOf(const CSimTag& tag) {
    for (auto& slot : tags_) {
        if (&slot->tag == &tag) return slot.get();
    }
    return nullptr;
}

CSimStick::TagSlot* CSimStick::SlotByUid(uint64_t uid) {
    for (auto& slot : tags_) {
        if (slot->uid == uid) return slot.get();
    }
    return nullptr;
}

CSimTag* CSimStick::AddTag(CSimTag tag, std::string* error) {
    if (tag.key.empty()) {
        // Starts at the next uid and counts past keys in use: with uid 3 and "tag3" taken, the tag
        // becomes "tag4".
        uint64_t n = nextUid_;
        do {
            tag.key = "tag" + std::to_string(n++);
        } while (FindTag(tag.key));
    }
    if (FindTag(tag.key)) {
        if (error) *error = "a tag with key \"" + tag.key + "\" exists already";
        return nullptr;
    }
    auto slot = std::make_unique<TagSlot>();
    slot->uid = nextUid_++;
    slot->tag = std::move(tag);
    slot->beepTimer.setSingleShot(true);
    TagSlot* raw = slot.get();
    // The timer belongs to the slot and is destroyed with it, so raw is valid whenever this runs.
    // The mode is checked because it may have changed since the start.
    connect(&slot->beepTimer, &QTimer::timeout, this, [this, raw] {
        if (raw->tag.beep != EBeepMode::Seconds) return;
        raw->tag.beep = EBeepMode::None;
        RaiseEvent(*raw, kEventBeepEnded, std::nullopt);
    });
    connect(&slot->reportTimer, &QTimer::timeout, this,
            [this, raw] { RaiseEvent(*raw, kEventReportIn, std::nullopt); });
    tags_.push_back(std::move(slot));
    // The tag is in tags_ by now, which a beep that ends at once needs for its event to be found.
    // A tag added while beeping gets its full beep time from here.
    if (raw->tag.beep == EBeepMode::Seconds) StartBeepTimer(*raw);
    StartReportTimer(*raw);
    return &raw->tag;
}

// Invalidates pointers to this tag. A command waiting for it skips it, as its uid is no longer
// found.
bool CSimStick::RemoveTag(const std::string& key) {
    auto it = std::find_if(tags_.begin(), tags_.end(),
                           [&](const auto& slot) { return slot->tag.key == key; });
    if (it == tags_.end()) return false;
    tags_.erase(it);
    return true;
}

CSimTag* CSimStick::FindTag(const std::string& key) {
    for (auto& slot : tags_) {
        if (slot->tag.key == key) return &slot->tag;
    }
    return nullptr;
}

// Ids need not be unique; the tag added first wins.
CSimTag* CSimStick::FindTagBySlaveId(int slaveId) {
    for (auto& slot : tags_) {
        if (slot->tag.SlaveId() == slaveId) return &slot->tag;
    }
    return nullptr;
}

void CSimStick::MoveTag(CSimTag& tag) {
    TagSlot* slot = SlotOf(tag);
    if (!slot) return;
    // The beep-ended event goes ahead of the motion event, so the program hears of them in that
    // order.
    if (tag.beep == EBeepMode::UntilMoved) {
        tag.beep = EBeepMode::None;
        RaiseEvent(*slot, kEventBeepEnded, std::nullopt);
    }
    if (tag.IsMotionSensor() && tag.arm != EArmMode::Disarmed) {
        RaiseEvent(*slot, kEventMotion, tag.orientation);
    }
}

void CSimStick::TiltTag(CSimTag& tag, const Vector3& orientation, std::optional<uint8_t> code) {
    TagSlot* slot = SlotOf(tag);
    if (!slot) return;
    // Stored first, because the event below carries the new orientation.
    tag.orientation = orientation;
    if (tag.beep == EBeepMode::UntilMoved) {
        tag.beep = EBeepMode::None;
        RaiseEvent(*slot, kEventBeepEnded, std::nullopt);
    }
    if (tag.IsMotionSensor() && tag.arm != EArmMode::Disarmed) {
        // A given code counts only in door mode; in motion mode the tag reports plain motion
        // whatever the code.
        uint8_t event = tag.arm == EArmMode::Door && code ? *code : uint8_t{kEventMotion};
        RaiseEvent(*slot, event, tag.orientation);
    }
}

// Ends a beep of any mode from the tag's side and returns false if there was none. The event is
// raised just once, since the timer is stopped.
bool CSimStick::EndBeep(CSimTag& tag) {
    TagSlot* slot = SlotOf(tag);
    if (!slot || tag.beep == EBeepMode::None) return false;
    tag.beep = EBeepMode::None;
    slot->beepTimer.stop();
    RaiseEvent(*slot, kEventBeepEnded, std::nullopt);
    return true;
}

void CSimStick::ReportIn(CSimTag& tag) {
    // Lost if the tag is not audible at this moment. Works at speed 0 too, where the report timer
    // does not run.
    if (TagSlot* slot = SlotOf(tag)) RaiseEvent(*slot, kEventReportIn, std::nullopt);
}

// For callers that changed a tag directly: if it came into range, say, events it already holds may
// now answer a waiting listen.
void CSimStick::TagChanged(CSimTag& tag) {
    if (current_ && current_->kind == EWait::Listen && Audible(tag) && !tag.outbox.empty()) {
        CompleteListen();
        Pump();
    }
}

// ---- State -----------------------------------------------------------------------------------

QJsonObject CSimStick::State() const {
    QJsonObject stick;
    // Given unscaled, as the program set it; the speed is listed separately.
    stick["replyTimeoutMs"] = replyTimeoutMs_;
    stick["radio"] = radio_ ? RadioSettingToJson(*radio_) : QJsonValue();
    stick["configuring"] = configuring_;
    stick["releasing"] = releasing_;
    stick["listening"] = listening_;
    stick["busy"] = current_.has_value();
    // Does not include the command in progress, which shows as busy. The cast is needed because
    // QJsonValue has no unsigned 64-bit form.
    stick["queued"] = static_cast<qint64>(queue_.size());

    QJsonObject stats;
    stats["packetsIn"] = static_cast<qint64>(stats_.packetsIn);
    stats["reportsOut"] = static_cast<qint64>(stats_.reportsOut);
    stats["configPackets"] = static_cast<qint64>(stats_.configPackets);
    stats["unknownCommands"] = static_cast<qint64>(stats_.unknownCommands);
    stats["eventsDropped"] = static_cast<qint64>(stats_.eventsDropped);

    QJsonArray tags;
    for (const auto& slot : tags_) tags.append(TagToJson(slot->tag));

    QJsonObject state;
    state["speed"] = speed_;
    state["stick"] = stick;
    state["stats"] = stats;
    state["tags"] = tags;
    return state;
}

}  // namespace kestrova
