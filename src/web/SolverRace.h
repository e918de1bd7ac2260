#pragma once

#include "core/Reporter.h"
#include "service/ChildProcess.h"
#include "service/SolverRun.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

// Several runs of the bundle's solver at once, the first to solve ending the others. Each run is a
// process group of its own with a TMP of its own (removed when it ends), and its lines go to the
// log and to the job's log file marked with its label. A race of one is an ordinary run.
//
// Runs are started from the calling thread, and their death signal is tied to it: call run() only
// from a thread that lives as long as the race.
class SolverRace
{
public:
    struct Entrant {
        QString label;  // marks its lines ("[0.5-4.3°] ..."); empty: unmarked
        QStringList arguments;
    };

    struct Outcome {
        int winner = -1;         // the entrant that solved first; -1 when none did
        bool stopped = false;    // the service asked the race to end (wakeFd)
        bool timedOut = false;   // the deadline came first
        // Why the race failed, for the client ("solve-field ended by signal 11"): a run that
        // could not start or ended abnormally without a winner. Empty otherwise.
        QString failure;
        QList<std::optional<ChildProcess::Ending>> endings;  // one for each entrant
        // For each entrant: whether its last word on the field was where it is ("Field center: ...")
        // rather than that it did not solve.
        QList<bool> fieldFound;
        bool allSucceeded() const;
    };

    // `wakeFd` readable: end every run (SIGTERM, then SIGKILL after the grace). `logFd`: the
    // job's log file, or -1. `timeLimit`: what the deadline stands for, in the log's message.
    SolverRace(const SolverSetup &setup, Reporter report, int wakeFd, int logFd, QDeadlineTimer deadline);

    // Blocks until every run has ended; every wait is bounded once the race is asked to end.
    Outcome run(const QString &executable, const QList<Entrant> &entrants);

    // The line of the engine that says a run has solved the field.
    static bool isSolvedLine(const QByteArray &line);

private:
    const SolverSetup &m_setup;
    Reporter m_report;
    int m_wakeFd;
    int m_logFd;
    QDeadlineTimer m_deadline;
};
