#pragma once

#include "SolverRun.h"
#include "SolverSlot.h"
#include "core/Reporter.h"

#include <QString>

#include <atomic>
#include <chrono>

// The request channel: creates the two named pipes and serves one client after another. run()
// blocks in pipe opens and reads, so it lives on a thread of its own, never the UI thread.
//
// Each exchange has pipes of its own: as soon as the listener's open of a pipe returns, a fresh
// pipe takes its place at the path. A client that lingers, or comes late, holds a pipe that
// nobody else uses, so it can neither add to the next request nor read the next answer.
class RequestListener
{
public:
    struct Limits {
        // From the client's open of the request pipe to its end marker.
        std::chrono::milliseconds request = std::chrono::seconds(10);
        // From there to the client's open of the response pipe.
        std::chrono::milliseconds responseOpen = std::chrono::seconds(10);
        // For the service's own lines (busy reply, end marker) to be taken.
        std::chrono::milliseconds reply = std::chrono::seconds(5);
    };

    RequestListener(QString requestPath, QString responsePath, SolverSlot &slot, SolverSetup setup,
                    Reporter report, Limits limits);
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

private:
    bool accept(int &requestFd, int &responseFd);
    int openResponse();
    void serve(int requestFd, int responseFd);
    // Reads the request; false when it was dropped (and why is reported).
    bool readRequest(int requestFd, QStringList &lines, QString &refusal);
    bool reply(int responseFd, const QByteArray &bytes);
    void pipeFailed(const QString &path, const QString &why);
    QString makeSpare(const QString &path);
    void putInPlace(const QString &spare, const QString &path);
    static void dropSpare(const QString &spare);
    bool waitWake(int milliseconds);

    const QString m_requestPath;
    const QString m_responsePath;
    SolverSlot &m_slot;
    const SolverSetup m_setup;
    Reporter m_report;
    const Limits m_limits;
    int m_wakeFd;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_finished = false;
};
