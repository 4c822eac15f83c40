// The live receive loop's parse step on slot 0: replies of the further connections' handshakes,
// command blocks, video (both codecs), audio and sender reports, in reads of any size. Input:
// fuzz::LoopHead, then the reads as records. Requests the step sends leave on a socket whose
// datagrams are dropped.
#include "live/LiveSession.h"
#include "tests/fuzz/recv_session.h"

namespace {

class FuzzLiveSession : public zaq::fuzz::LoopHolder, public zaq::LiveSession {
  public:
    FuzzLiveSession() : LiveSession(loop) {}
    using LiveSession::parseSlot;
    using LiveSession::resetSession;
    using LiveSession::stopSessionThreads;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zaq::fuzz::runLoopInput<FuzzLiveSession>(zaq::KIND_LIVE, data, size);
    return 0;
}
