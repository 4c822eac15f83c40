// The live receive loop's parse step on slot 0: replies of the further connections' handshakes,
// command blocks, video (both codecs), audio and sender reports, in reads of any size. Input:
// fuzz::LoopHead, then the reads as records. Requests the step sends leave on a socket whose
// datagrams are dropped.
#include <memory>

#include "live/LiveSession.h"
#include "live/MainQueue.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/recv_feed.h"

namespace {

struct LoopHolder {
    zaq::HeadlessLoop loop;
};

class FuzzLiveSession : private LoopHolder, public zaq::LiveSession {
  public:
    FuzzLiveSession() : LiveSession(loop) {}
    ~FuzzLiveSession() override { stopSessionThreads(); }
    using LiveSession::parseSlot;
    using LiveSession::resetSession;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zaq;
    fuzz::quietLog();
    fuzz::LoopHead head;
    if (!fuzz::readHead(data, size, &head)) return 0;
    auto session = std::make_unique<FuzzLiveSession>();
    session->resetSession(KIND_LIVE);
    fuzz::prepareSlot0(*session, head);
    // The selected channel's audio is played: bit 2 selects slot 0.
    session->m_selCh = head.extra ? 0 : 1;
    auto rs = std::make_unique<RecvSlot>();
    fuzz::feedReads(*rs, fuzz::splitRecords(data, size),
                    [&](RecvSlot& slot) { return session->parseSlot(0, slot, head.connections); });
    return 0;
}
