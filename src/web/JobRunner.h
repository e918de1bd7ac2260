#pragma once

#include "core/Reporter.h"
#include "service/SolverRun.h"
#include "service/SolverSlot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class JobStore;

// Solves the web door's jobs one after the other, first come first served, on a thread of its own
// ("web-jobs"), each when the solver is free: a pipe request that holds it is finished first. A job
// gets every core (ParallelSolve) unless one solver is the faster choice for it.
class JobRunner
{
public:
    struct Setup {
        SolverSetup solver;         // libexec, private folder, kill grace, time limit
        std::size_t queueLimit = 10;
        std::chrono::seconds retention = std::chrono::hours(24);
        qint64 diskLimit = 2LL * 1024 * 1024 * 1024;
        // Solvers that race over a job's scale range, at most one for each core; 0: one for each.
        int solvers = 0;
    };

    JobRunner(JobStore &store, SolverSlot &slot, Setup setup, Reporter report);
    ~JobRunner();
    JobRunner(const JobRunner &) = delete;
    JobRunner &operator=(const JobRunner &) = delete;

    void start();
    // Takes a job that is in the store; false when the queue is full.
    bool enqueue(qint64 id);
    // Ends a solve in progress (SIGTERM, then SIGKILL after the grace) and the thread; bounded.
    // `pump` keeps the reports flowing while waiting.
    void stop(const std::function<void()> &pump = {});

    // Frees disk space as the settings say; the bytes the jobs use afterwards.
    qint64 prune();
    const Setup &setup() const { return m_setup; }

private:
    void run();
    void solve(qint64 id);

    JobStore &m_store;
    SolverSlot &m_slot;
    const Setup m_setup;
    Reporter m_report;
    int m_wakeFd;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_finished = false;
    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::deque<qint64> m_queue;
    std::thread m_thread;
};
