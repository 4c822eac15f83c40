/*
 * Builds a Main_Dialog on the harness's headless loop, wired to its plain text fields, buttons and
 * progress outlet, and drives it as a user would. connect fills the form and presses the button,
 * and runUntil, waitUp and waitIdle pump the loop until a condition on the dialog holds or the
 * timeout passes.
 */
#include "tests/support/session_harness.h"

namespace zaq::test {

SessionHarness::SessionHarness() {
    // Set before the dialog exists, so every text it puts in the time field from awakeFromNib on
    // is kept in order in statuses().
    m_status.onChange = [this](const std::string& text) { m_statuses.push_back(text); };
    LiveOutlets o;
    o.ipdns = &address;
    o.port = &port;
    o.id = &id;
    o.pwd = &pwd;
    o.timeField = &m_status;
    o.connectButton = &connectButton;
    o.entryAndSetupButton = &entryButton;
    o.connPI = &progress;
    dialog = std::make_unique<Main_Dialog>(loop, o);
    dialog->awakeFromNib();
}

SessionHarness::~SessionHarness() {
    // A connected dialog is switched off through its own button, the same path a user's disconnect
    // takes, before it is destroyed.
    if (dialog->m_isConnected) dialog->connectButtonPressed();
    dialog.reset();
}

void SessionHarness::connect(const std::string& host, int p, const std::string& user,
                             const std::string& password) {
    dialog->setConnInfo(host, std::to_string(p), user, password);
    dialog->connectButtonPressed();
}

void SessionHarness::disconnect() {
    if (dialog->m_isConnected) dialog->connectButtonPressed();
}

bool SessionHarness::runUntil(const std::function<bool()>& pred,
                              std::chrono::milliseconds timeout) {
    return loop.runUntilTrue(pred, timeout);
}

bool SessionHarness::waitUp(std::chrono::milliseconds timeout) {
    // Stops early once the dialog is no longer connecting, so a failed connect does not wait out
    // the timeout. The result comes from cameUp(), so a failure reads as false.
    runUntil([&] { return dialog->cameUp() || !dialog->m_isConnected; }, timeout);
    return dialog->cameUp();
}

bool SessionHarness::waitIdle(std::chrono::milliseconds timeout) {
    return runUntil([&] { return !dialog->m_isConnected; }, timeout);
}

}  // namespace zaq::test
