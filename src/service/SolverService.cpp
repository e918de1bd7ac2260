#include "SolverService.h"

#include <QElapsedTimer>

#include <mutex>
#include <pthread.h>
#include <unistd.h>

// What the listener's thread uses. Shared with that thread, so that even a thread that had to be
// left behind never touches anything that has gone; its reports then go nowhere.
struct SolverService::Shared {
    SolverSlot slot;
    std::mutex mutex;
    Reporter report;
    std::unique_ptr<RequestListener> listener;

    void forward(const QString &text, MessageType type, bool speak)
    {
        std::lock_guard lock(mutex);
        if (report)
            report(text, type, speak);
    }
    void disconnect()
    {
        std::lock_guard lock(mutex);
        report = nullptr;
    }
};

SolverService::SolverService(Setup setup, Reporter report)
    : m_setup(std::move(setup)), m_shared(std::make_shared<Shared>())
{
    m_shared->report = std::move(report);
}

SolverService::~SolverService()
{
    stop();
}

void SolverService::start()
{
    if (m_thread.joinable())
        return;
    m_shared->listener = std::make_unique<RequestListener>(
        m_setup.requestPath, m_setup.responsePath, m_shared->slot, m_setup.solver,
        [shared = m_shared.get()](const QString &text, MessageType type, bool speak) { shared->forward(text, type, speak); },
        m_setup.limits);
    m_thread = std::thread([shared = m_shared] {
        ::pthread_setname_np(::pthread_self(), "ipc-listener");
        shared->listener->run();
    });
}

SolverSlot &SolverService::slot()
{
    return m_shared->slot;
}

bool SolverService::isListening() const
{
    return m_thread.joinable() && !m_shared->listener->hasFinished();
}

void SolverService::stop(const std::function<void()> &pump)
{
    if (!m_thread.joinable())
        return;
    // Every wait of the listener and of a run is bounded once asked to stop: the run ends within
    // the kill grace (SIGTERM, then SIGKILL), a second more if something escaped its group.
    const qint64 bound = m_setup.solver.killGrace.count() + 5000;
    QElapsedTimer waited;
    waited.start();
    while (!m_shared->listener->hasFinished() && waited.elapsed() < bound) {
        m_shared->listener->stop();
        if (pump)
            pump();
        ::usleep(5000);
    }
    if (pump)
        pump();
    if (m_shared->listener->hasFinished()) {
        m_thread.join();
        return;
    }
    // Not expected: every wait is bounded. Should it happen all the same, the thread keeps what it
    // uses alive by itself and its reports go nowhere, so the program can end safely.
    m_shared->disconnect();
    m_thread.detach();
}
