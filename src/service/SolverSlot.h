#pragma once

#include <atomic>

// The one solver of the service: whoever holds the slot runs, every other request is answered
// "busy". Safe from any thread.
class SolverSlot
{
public:
    bool tryAcquire() { return !m_busy.exchange(true); }
    void release() { m_busy = false; }
    bool isBusy() const { return m_busy.load(); }

private:
    std::atomic<bool> m_busy = false;
};
