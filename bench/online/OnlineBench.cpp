// Building the login body for a full table of 255 tags (goal: under 200 us), and the chat
// protocol's handling of a receipt of commands. Run the release build: bench_online
#include <benchmark/benchmark.h>

#include <string>

#include "online/CloudBodies.h"
#include "online/IrcProtocol.h"
#include "platform/DebugLog.h"

namespace kestrova {
namespace {

// Builds IDs 0 to 254 by fixed formulas, so each run measures the same table.
std::vector<CTagInfo> FullTable() {
    std::vector<CTagInfo> tags;
    for (int i = 0; i < 255; ++i) {
        CTagInfo tag;
        tag.ID = i;
        tag.Name = "Tag's name number " + std::to_string(i);
        tag.Comment = "A comment\twith a tab and a \"quote\"";
        tag.batADCout = 150 + i % 100;
        tag.arssiADCout = i;
        // False for multiples of 7, from tag 0 to tag 252: 37 of the 255.
        tag.Alive = i % 7 != 0;
        tag.tagType = i % 2 ? 13 : 2;
        // The offset reaches 2,540,000,000 at tag 254, more than a signed 32-bit int holds, so the
        // product is taken in 64 bits.
        tag.lastComm = 133485408000000000ULL + uint64_t(i) * 10000000ULL;
        tags.push_back(tag);
    }
    return tags;
}

// The table is built before the loop, so only making and freeing the body is timed.
void BM_LoginBody255Tags(benchmark::State& state) {
    const std::vector<CTagInfo> tags = FullTable();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string body = SyncAllBody("someone@example.com", "a password", tags);
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = double(bytes);
}
BENCHMARK(BM_LoginBody255Tags)->Unit(benchmark::kMicrosecond);

class CNullHost final : public IIrcProtocolHost {
public:
    void SendToServer(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
    void ShowStatus(const char*) override {}
    void PostRemoteCommand(uint32_t key, int argument) override {
        // Adding as unsigned uses both arguments, and a negative one wraps instead of overflowing.
        benchmark::DoNotOptimize(key + uint32_t(argument));
    }
};

void BM_ChatReceiptOfCommands(benchmark::State& state) {
    SetDebugLogSink([](std::string_view) {});
    CNullHost host;
    CIrcProtocol protocol(host);
    protocol.Senders().SetChatServer("127.0.0.1", {"127.0.0.1"}, true);
    // Each line is 43 bytes, so the loop stops after ten whole lines, at 430 bytes.
    std::string receipt;
    while (receipt.size() < 400) receipt += ":alice!a@127.0.0.1 PRIVMSG ks1 :12_68 110\r\n";
    for (auto _ : state) {
        protocol.HandleReceipt(receipt);
        // Part of the timed round: one reply per ten-line receipt, with the 12 and 68 its lines
        // carry.
        protocol.ReplyToTalker(12, 68, "SyncUpdate");
    }
    SetDebugLogSink({});
}
BENCHMARK(BM_ChatReceiptOfCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
