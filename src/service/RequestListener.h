#pragma once

#include "Reporter.h"
#include "SolverRun.h"

#include <QString>

#include <atomic>

// The request channel: creates the two named pipes and serves one client after another. run()
// blocks in pipe opens and reads, so it lives on a thread of its own, never the UI thread.
class RequestListener
{
public:
    static constexpr char endMarker[] = "<<<EOF>>>";
    static constexpr char busyReply[] = "message: Solver is busy";

    RequestListener(QString requestPath, QString responsePath, std::atomic<bool> &isBusy,
                    SolverSetup setup, Reporter report);
    ~RequestListener();
    RequestListener(const RequestListener &) = delete;
    RequestListener &operator=(const RequestListener &) = delete;

    // Serves until a pipe cannot be opened or stop() is called.
    void run();

    // Any thread: makes run() return soon, ending a solver run in progress. Call it again (and
    // keep the UI thread's reports flowing) until run() has returned: each call also frees a
    // listener that waits in a pipe open.
    void stop();
    bool hasFinished() const { return m_finished.load(); }

    // Refuses anything at path but a named pipe of ours; opens it without following links.
    // Returns the descriptor, or -1 with the reason in `why`.
    static int openPipe(const QString &path, int flags, QString *why);

private:
    bool accept(int &requestFd, int &responseFd);
    void serve(int requestFd, int responseFd);
    void pipeFailed(const QString &path, const QString &why);
    void awaitClientLeaving(int responseFd);

    static constexpr qint64 clientLeaveTimeoutMs = 250;

    const QString m_requestPath;
    const QString m_responsePath;
    std::atomic<bool> &m_isBusy;
    const SolverSetup m_setup;
    Reporter m_report;
    int m_wakeFd;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_finished = false;
};
