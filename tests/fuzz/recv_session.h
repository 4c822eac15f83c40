// The one session object of a receive-loop target, reused from input to input as a window's
// controller is from connect to connect: building one per input (16 slots of 500 packet
// entries, a 32 MiB video store) would cost more than the parse.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "live/LiveSession.h"
#include "live/MainQueue.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/recv_feed.h"

namespace zaq::fuzz {

// The main-thread queue of a reused session: nothing runs the window side here, and what a
// session posts would pile up over a run, so it is dropped.
class DroppingQueue : public MainQueue {
  public:
    void post(std::function<void()>) override {}
    std::unique_ptr<RepeatingTimer> scheduleTimer(std::chrono::milliseconds,
                                                  std::function<void()>) override {
        return std::make_unique<Stopped>();
    }

  private:
    struct Stopped : RepeatingTimer {
        void invalidate() override {}
        bool isValid() const override { return false; }
    };
};

// Session is a LiveSession (or a controller derived from one) that exposes resetSession,
// parseSlot and stopSessionThreads. Runs one input: the reset of a new connect of `kind`, slot
// 0 prepared by the input's head, its reads parsed, the threads the parse started stopped.
template <typename Session>
void runLoopInput(int kind, const uint8_t* data, size_t size) {
    quietLog();
    LoopHead head;
    if (!readHead(data, size, &head)) return;
    static Session* session = new Session;  // never destroyed: it holds the shared sink socket
    static RecvSlot* rs = new RecvSlot;
    keepVideoStore(*session);
    session->resetSession(kind);
    lendVideoStore(*session);
    // What a new connect finds again without a reset of its own.
    session->m_last_errno = 0;
    session->m_protVersion = -1;
    session->m_payload_type = 0;
    session->m_websslport = 0;
    session->setErrorString("");
    prepareSlot0(*session, head);
    // The selected channel's audio is played: bit 2 selects slot 0.
    session->m_selCh = head.extra ? 0 : 1;
    resetRecvSlot(*rs);
    feedReads(*rs, splitRecords(data, size),
              [&](RecvSlot& slot) { return session->parseSlot(0, slot, head.connections); });
    session->stopSessionThreads();
}

}  // namespace zaq::fuzz
