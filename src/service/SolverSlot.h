#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The one solver of the service, shared by every door: whoever holds the slot runs. The pipes
// take it only when it is free (a pipe client otherwise gets the busy reply); the web door's
// queue waits for it. Safe from any thread.
class SolverSlot
{
public:
    bool tryAcquire()
    {
        std::lock_guard lock(m_mutex);
        if (m_busy)
            return false;
        m_busy = true;
        return true;
    }

    // Waits until the slot is ours, or until `stop` is set (then false). `stop` is looked at
    // every `poll` while waiting.
    bool acquire(const std::atomic<bool> &stop, std::chrono::milliseconds poll = std::chrono::milliseconds(100))
    {
        std::unique_lock lock(m_mutex);
        while (m_busy) {
            if (stop)
                return false;
            m_freed.wait_for(lock, poll);
        }
        if (stop)
            return false;
        m_busy = true;
        return true;
    }

    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_freed.notify_all();
    }

    bool isBusy() const
    {
        std::lock_guard lock(m_mutex);
        return m_busy;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    bool m_busy = false;
};
