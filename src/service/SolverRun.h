#pragma once

#include "core/Reporter.h"

#include <QString>
#include <QStringList>

#include <chrono>

// Where and how requests run: only the executables of libexecDir can be named.
struct SolverSetup {
    QString libexecDir;
    QString workingDirectory;
    // The service's private folder. Each run gets a fresh folder inside it as its only environment
    // variable, TMP, removed when the run ends, however it ends.
    QString temporaryDirectory;
    // Where the running process group is noted for the next start (RunRecord); empty: nowhere.
    QString runRecordPath;
    std::chrono::milliseconds killGrace = std::chrono::seconds(5);
    // What waits for a slow client at most (the solver then waits too), and how long a client may
    // take nothing before it counts as stuck and the run is cancelled.
    qsizetype clientBacklogLimit = 8 * 1024 * 1024;
    std::chrono::milliseconds clientStallLimit = std::chrono::seconds(30);
    // Wall-clock limit of a run; zero: none (the pipes' runs have none).
    std::chrono::milliseconds timeLimit {0};
};

// One run of a requested executable: its merged output relayed to the client the moment it is
// read, sorted into the log line by line, and the outcome reported at the end.
class SolverRun
{
public:
    enum class Effect { none, set, clear };
    struct Classification {
        bool reported;
        QString text;
        MessageType type;
        Effect effect;
    };
    // `whole` is false for a line of which only the beginning is known (cut for the log).
    static Classification classify(const QString &line, bool whole = true);
    // "Done in 4.3 seconds", "Done in 500 milliseconds".
    static QString completionText(double seconds);

    // The log keeps at most this much of a line; the client always gets all of it.
    static constexpr qsizetype logLineLimit = 16 * 1024;
    // The log's text for a line of `length` bytes of which `head` is the beginning.
    static QString logText(const QByteArray &head, qsizetype length);

    struct Outcome {
        // Why the run failed, for the client ("solve-field ended by signal 11"); empty when the
        // executable ran and exited with 0, whether or not the field solved.
        QString failure;
        bool clientGone = false;  // the client closed its end or stopped taking what it was sent
        bool stopped = false;     // the service asked the run to end (wakeFd)
        bool timedOut = false;    // the time limit was reached
        bool succeeded = false;   // exit status 0 and the field solved ("Done in")
    };

    SolverRun(const SolverSetup &setup, Reporter report, int wakeFd = -1);

    // Blocks until the run is over and reported; every wait in it is bounded once the run is
    // asked to end. responseFd must be non-blocking. A client that goes away or stops reading, or
    // a readable wakeFd, ends the run: SIGTERM to the solver's process group, then SIGKILL after
    // the grace period.
    Outcome process(const QString &name, const QStringList &arguments, int responseFd);

private:
    const SolverSetup &m_setup;
    Reporter m_report;
    int m_wakeFd;
};
