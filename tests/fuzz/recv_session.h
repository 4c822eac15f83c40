// The one session object of a receive-loop target, reused from input to input as a window's
// controller is from connect to connect: building one per input (16 slots of 500 packet
// entries, a 32 MiB video store) would cost more than the parse.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/MainQueue.h"
#include "live/LiveSession.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/recv_feed.h"

namespace zaq::fuzz {

// The main-thread queue of a target's session, a base class so that it is built before the
// session that refers to it.
struct LoopHolder {
    HeadlessLoop loop;
};

// Session is a LoopHolder and a LiveSession (or a controller derived from one) that exposes
// resetSession, parseSlot and stopSessionThreads. Runs one input: the reset of a new connect of
// `kind`, slot 0 prepared by the input's head, its reads parsed, the threads the parse started
// stopped and the main-thread work it posted run, as the window's event loop would run it.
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
    bool drained = false;
    session->loop.post([&drained] { drained = true; });
    session->loop.runUntilTrue([&drained] { return drained; }, std::chrono::seconds(5));
}

}  // namespace zaq::fuzz
