// The playback receive loop's parse step on slot 0: the live framing with the playback rules
// (calendar replies and the window's reactions to them, playback time from sender reports, audio
// selection). Input: fuzz::LoopHead, then the reads as records.
#include "playback/SearchDialog.h"
#include "tests/fuzz/recv_session.h"

namespace {

class FuzzSearchDialog : public zaq::fuzz::LoopHolder, public zaq::SearchDialog {
  public:
    FuzzSearchDialog() : SearchDialog(loop, zaq::SearchOutlets{}) {}
    using SearchDialog::parseSlot;
    using SearchDialog::resetSession;
    using SearchDialog::stopSessionThreads;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zaq::fuzz::runLoopInput<FuzzSearchDialog>(zaq::KIND_PLAYBACK, data, size);
    return 0;
}
