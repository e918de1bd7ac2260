#pragma once

#include "IndexCatalog.h"
#include "WebJob.h"
#include "core/Reporter.h"
#include "service/SolverRun.h"

#include <QString>
#include <QStringList>

#include <optional>

// One web job, solved on several cores when that is faster. The sources are extracted once,
// exactly as one solver would (solve-field --just-augment with the job's own arguments); then
// solvers race over bands of the job's scale range on that same source list, the first to solve
// wins and the others are ended. The winner's WCS, rdls and corr files, the extraction's axy and
// the new FITS file written from the winner's WCS are what one solver would have left for the job.
class ParallelSolve
{
public:
    // How many solvers a job gets, and why, for the log.
    struct Choice {
        int solvers = 1;
        QString reason;
    };

    // What one more racing solver needs beside the index files it searches, with room to spare:
    // measured while racing, solve-field held at most 12 MB of its own and its engine 3 MB, the
    // index files' pages being mapped and shared between them all.
    static constexpr qint64 memoryPerSolver = 32LL * 1024 * 1024;

    // As StellarSolver's automatic mode: a position and a narrow scale make the search short, and
    // one solver does it without the cost of starting others; anything else races on `cores`
    // solvers, as many as the memory can hold. `availableMemory` < 0: unknown.
    static Choice choose(const JobOptions &options, int cores, const std::optional<IndexCatalog> &catalog, qint64 availableMemory);

    // The memory the system can still give (MemAvailable), or -1.
    static qint64 availableMemory();
    // The cores this process may run on.
    static int cores();

    // The bands a race of `solvers` searches over the sources the extraction wrote (`axy`), each
    // with its label for the log ("0.8–5.3°": the field's width in degrees). Nothing when the
    // file cannot be read.
    struct Plan {
        QList<std::pair<double, double>> bands;  // arcseconds per pixel
        QStringList labels;
        bool verifiesWcs = false;  // the image's own WCS is checked first
    };
    static std::optional<Plan> plan(const QString &axy, const std::optional<IndexCatalog> &catalog, int solvers);

    ParallelSolve(const SolverSetup &setup, Reporter report, int wakeFd);

    // Solves the job as `choice` says: one solver with the job's own arguments, or a race. Blocks
    // until the job is over; every wait is bounded once wakeFd is readable. `logFd`: the job's log
    // file, or -1.
    SolverRun::Outcome run(const WebJob &job, const QString &folder, const QString &input, const Choice &choice, int logFd);

private:
    const SolverSetup &m_setup;
    Reporter m_report;
    int m_wakeFd;
};
