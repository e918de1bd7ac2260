#pragma once

#include "RequestListener.h"
#include "SolverRun.h"
#include "SolverSlot.h"
#include "core/Reporter.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

// The solver service: the one solver slot and the doors through which requests reach it (today
// the named pipes). Owns the listener's thread and the order of a quit, so that nothing of the
// service depends on a window being shown.
class SolverService
{
public:
    struct Setup {
        QString requestPath;
        QString responsePath;
        SolverSetup solver;
        RequestListener::Limits limits;
    };

    SolverService(Setup setup, Reporter report);
    ~SolverService();  // stops, as stop() with nothing to pump
    SolverService(const SolverService &) = delete;
    SolverService &operator=(const SolverService &) = delete;

    // Starts listening on its own thread ("ipc-listener"). Once only.
    void start();
    bool isListening() const;
    SolverSlot &slot();

    // Ends the listener and any run in progress (SIGTERM, then SIGKILL after the grace period) and
    // returns once its thread is gone: within the grace period and a moment more. `pump` runs
    // while waiting; the caller passes what keeps the service's reports flowing (the listener may
    // wait for room to report).
    void stop(const std::function<void()> &pump = {});

private:
    struct Shared;
    Setup m_setup;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
