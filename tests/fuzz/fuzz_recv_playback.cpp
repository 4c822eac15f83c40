// The playback receive loop's parse step on slot 0: the live framing with the playback rules
// (calendar replies, playback time from sender reports, audio selection). Input:
// fuzz::LoopHead, then the reads as records.
#include <memory>

#include "live/MainQueue.h"
#include "playback/SearchDialog.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/recv_feed.h"

namespace {

struct LoopHolder {
    zaq::HeadlessLoop loop;
};

class FuzzSearchDialog : private LoopHolder, public zaq::SearchDialog {
  public:
    FuzzSearchDialog() : SearchDialog(loop, zaq::SearchOutlets{}) {}
    // The dialog closes its connections when it goes; the sink socket is shared.
    ~FuzzSearchDialog() override {
        for (auto& s : m_socks)
            s = -1;
    }
    using SearchDialog::parseSlot;
    using SearchDialog::resetSession;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zaq;
    fuzz::quietLog();
    fuzz::LoopHead head;
    if (!fuzz::readHead(data, size, &head)) return 0;
    auto session = std::make_unique<FuzzSearchDialog>();
    session->resetSession(KIND_PLAYBACK);
    fuzz::prepareSlot0(*session, head);
    session->m_selCh = head.extra ? 0 : 1;
    auto rs = std::make_unique<RecvSlot>();
    fuzz::feedReads(*rs, fuzz::splitRecords(data, size),
                    [&](RecvSlot& slot) { return session->parseSlot(0, slot, head.connections); });
    return 0;
}
