/*
 * Decides how many solvers a web job gets, plans the scale bands they race over, and runs either
 * one solver or a race. choose weighs cores, the job's position and scale, the index catalog and
 * free memory. run then either starts one solver with the job's own arguments, or extracts the
 * sources once (--just-augment into a scratch folder), reads the resulting axy through plan, and
 * races one solver per band, each in its own scratch folder. The winner's files are moved into the
 * job folder and new.fits is written from its WCS. ScratchFolders removes every scratch folder on
 * each return from run.
 */
#include "ParallelSolve.h"

#include "ScaleBands.h"
#include "SolverRace.h"
#include "core/AppInfo.h"
#include "core/Protocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <thread>

extern "C" {
#include <astrometry/anqfits.h>
#include <astrometry/errors.h>
#include <astrometry/new-wcs.h>
#include <astrometry/qfits_header.h>
}

namespace {

// The scale bounds a narrow scale keeps within: the upper at most this many times the lower.
constexpr double narrowScale = 4.0;

// What the extraction wrote into the job's axy, as the engine will read it.
struct Sources {
    double width = 0;
    double height = 0;
    std::optional<ScaleBands::Band> scale;  // arcseconds per pixel, when the job gave a scale
    // The defaults stand when ANQSFMIN or ANQSFMAX is missing or not positive.
    double quadSizeLow = 0.1;
    double quadSizeHigh = 1.0;
    bool verifiesWcs = false;  // the image's own WCS is checked first

    static std::optional<Sources> read(const QString &axy)
    {
        // The engine's error messages for an unreadable file are captured and freed; the caller
        // only sees nullopt.
        errors_start_logging_to_string();
        qfits_header *header = anqfits_get_header2(QFile::encodeName(axy).constData(), 0);
        ::free(errors_stop_logging_to_string(""));
        if (!header)
            return std::nullopt;
        Sources s;
        s.width = qfits_header_getdouble(header, "IMAGEW", 0);
        s.height = qfits_header_getdouble(header, "IMAGEH", 0);
        const double low = qfits_header_getdouble(header, "ANAPPL1", 0);
        const double high = qfits_header_getdouble(header, "ANAPPU1", 0);
        // A scale is kept when either bound is positive; a zero bound is filled in later by plan.
        // For example, ANAPPL1 = 1.2 and ANAPPU1 = 0 give Band{1.2, 0}.
        if (low > 0 || high > 0)
            s.scale = ScaleBands::Band{low, high};
        if (const double q = qfits_header_getdouble(header, "ANQSFMIN", 0); q > 0)
            s.quadSizeLow = q;
        if (const double q = qfits_header_getdouble(header, "ANQSFMAX", 0); q > 0)
            s.quadSizeHigh = q;
        // The key's presence alone marks a WCS to verify; its value is not read.
        s.verifiesWcs = qfits_header_getstr(header, "ANW1PIX1") != nullptr;
        qfits_header_destroy(header);
        if (s.width <= 0 || s.height <= 0)
            return std::nullopt;
        return s;
    }
};

// Arcseconds per pixel times pixels, over 3600, gives degrees. For example, 1.5″/px × 2400 px =
// 3600″, printed as "1".
QString widthText(double arcsecPerPixel, double width)
{
    return QString::number(arcsecPerPixel * width / 3600.0, 'g', 3);
}

// Folders of the job that only the race needs; gone when it is over, however it ends.
class ScratchFolders
{
public:
    // Anything left from an earlier run is wiped before the folder is made, so stale solver output
    // cannot be taken for this run's.
    QString add(const QString &path)
    {
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        m_paths.append(path);
        return path;
    }
    ~ScratchFolders()
    {
        for (const QString &p : m_paths)
            QDir(p).removeRecursively();
    }

private:
    QStringList m_paths;
};

// The target is removed first because QFile::rename does not overwrite an existing file.
bool replaceFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

ParallelSolve::Choice ParallelSolve::choose(const JobOptions &options, int cores, const std::optional<IndexCatalog> &catalog,
                                            qint64 availableMemory)
{
    if (cores <= 1)
        return {1, QStringLiteral("Solving on one core")};
    const auto bounds = options.scaleBounds();
    const bool position = options.centerRa && options.centerDec && options.radius;
    // All three position fields must be set. Narrow means upper ≤ 4 × lower: 1.0–3.5″/px stays on
    // one core, 1.0–5.0 does not.
    if (position && bounds && bounds->first > 0 && bounds->second <= bounds->first * narrowScale)
        return {1, QStringLiteral("Solving on one core: the job gives a position and a narrow scale")};
    if (!catalog || catalog->files.isEmpty())
        return {1, QStringLiteral("Solving on one core: no index files were found to share between solvers")};
    if (availableMemory >= 0) {
        // The index files are mapped and shared; what grows with the solvers is the files being
        // searched at the same moment (one each) and each solver's own memory.
        qint64 largest = 0;
        for (const auto &f : catalog->files)
            largest = std::max(largest, f.bytes);
        // For example, largest file 200 MB, total 500 MB, n = 4: min(500, 800) + 4 × 32 = 628 MB.
        const auto need = [&](int n) { return std::min(catalog->totalBytes(), n * largest) + n * memoryPerSolver; };
        int n = cores;
        // Solvers are dropped one at a time until the need fits; at one, the reason quotes the
        // need for all cores.
        while (n > 1 && need(n) > availableMemory)
            --n;
        if (n <= 1) {
            return {1, QStringLiteral("Solving on one core: %1 solvers need %2 MB of memory, %3 MB is free")
                           .arg(cores)
                           .arg(need(cores) / (1024 * 1024))
                           .arg(availableMemory / (1024 * 1024))};
        }
        // No reason is given for a race; run logs the bands instead.
        return {n, {}};
    }
    // With memory unknown, every core is used.
    return {cores, {}};
}

qint64 ParallelSolve::availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

int ParallelSolve::cores()
{
    // The cores this process may use, which a container or taskset can make fewer than the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // hardware_concurrency may return 0, hence the floor of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<ParallelSolve::Plan> ParallelSolve::plan(const QString &axy, const std::optional<IndexCatalog> &catalog, int solvers)
{
    const std::optional<Sources> sources = Sources::read(axy);
    if (!sources)
        return std::nullopt;
    // The job's scale, or the engine's default range, where some index file can match.
    const QList<IndexCatalog::IndexFile> files = catalog ? catalog->files : QList<IndexCatalog::IndexFile>();
    const ScaleBands::Field field{sources->width, sources->height, sources->quadSizeLow, sources->quadSizeHigh};
    ScaleBands::Band range = sources->scale.value_or(ScaleBands::Band{0, 0});
    // Missing bounds come from the catalog's field widths in degrees. For example, maxWidth 180°
    // on a 1000 px field gives 180 × 3600 / 1000 = 648″/px. Without a catalog, 0.1° and 180° are
    // used.
    if (range.first <= 0)
        range.first = (catalog ? catalog->minWidth : 0.1) * 3600.0 / field.width;
    if (range.second <= 0)
        range.second = (catalog ? catalog->maxWidth : 180.0) * 3600.0 / field.width;
    Plan plan;
    plan.verifiesWcs = sources->verifiesWcs;
    // This whole range stays the single band when no index file reaches any part of it.
    plan.bands = {range};
    if (const auto reach = ScaleBands::solvable(field, files); reach && reach->first < range.second && reach->second > range.first) {
        // Beyond every file's reach the engine finds nothing: no solver is spent there.
        const ScaleBands::Band searched{std::max(range.first, reach->first), std::min(range.second, reach->second)};
        plan.bands = ScaleBands::split(field, files, searched, solvers);
    }
    for (const auto &b : plan.bands)
        plan.labels.append(QStringLiteral("%1–%2°").arg(widthText(b.first, field.width), widthText(b.second, field.width)));
    return plan;
}

ParallelSolve::ParallelSolve(const SolverSetup &setup, Reporter report, int wakeFd)
    : m_setup(setup), m_report(std::move(report)), m_wakeFd(wakeFd)
{
}

SolverRun::Outcome ParallelSolve::run(const WebJob &job, const QString &folder, const QString &input, const Choice &choice, int logFd)
{
    const int solvers = choice.solvers;
    QElapsedTimer elapsed;
    elapsed.start();
    // A zero or negative time limit means no deadline.
    const QDeadlineTimer deadline = m_setup.timeLimit.count() > 0 ? QDeadlineTimer(m_setup.timeLimit) : QDeadlineTimer(QDeadlineTimer::Forever);
    const QString executable = QString::fromLatin1(Protocol::defaultExecutable);
    SolverRun::Outcome outcome;
    // The caller's failure text is used only when the race gave none and was not stopped, so a
    // stop is not reported as a failure.
    const auto finish = [&](const SolverRace::Outcome &race, const QString &failure = {}) {
        outcome.stopped = race.stopped;
        outcome.timedOut = race.timedOut;
        outcome.failure = race.failure;
        if (outcome.failure.isEmpty() && !race.stopped)
            outcome.failure = failure;
        if (outcome.succeeded) {
            m_report(SolverRun::completionText(double(elapsed.nsecsElapsed()) / 1e9), MessageType::info, true);
        } else {
            // One solver says so itself; the bands of a race each say it only for their own band.
            if (solvers > 1 && !race.stopped && !race.timedOut && outcome.failure.isEmpty())
                m_report(QStringLiteral("Did not solve: no scale band holds a solution"), MessageType::error, false);
            m_report(QStringLiteral("Failed"), MessageType::error, true);
            if (!outcome.failure.isEmpty())
                m_report(outcome.failure, MessageType::verbose, false);
        }
        return outcome;
    };

    m_report(QStringLiteral("Processing request..."), MessageType::info, true);
    // A zero time limit passes 0 seconds to the argument builders.
    const int cpuSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(m_setup.timeLimit).count());
    const auto logCommand = [&](const QStringList &arguments) {
        const QByteArray commandLine = (QStringList(executable) += arguments).join(u' ').toUtf8();
        m_report(SolverRun::logText(commandLine.left(SolverRun::logLineLimit), commandLine.size()), MessageType::verbose, false);
    };

    if (solvers <= 1) {
        m_report(choice.reason, MessageType::info, false);
        const QStringList arguments = job.options.solveArguments(input, job.sourceList, folder, cpuSeconds);
        logCommand(arguments);
        const SolverRace::Outcome one = SolverRace(m_setup, m_report, m_wakeFd, logFd, deadline).run(executable, {{QString(), arguments}});
        // value(0) gives false when no field result was recorded.
        outcome.succeeded = one.allSucceeded() && one.fieldFound.value(0);
        return finish(one);
    }
    ScratchFolders scratch;
    // Where the extraction keeps the image it converted to FITS: the new FITS file is written from it.
    const QString converted = scratch.add(folder + QStringLiteral("/scratch"));

    // The sources, once, as the one solver would extract them.
    QStringList extract = job.options.solveArguments(input, job.sourceList, folder, cpuSeconds);
    // The new flags go before the last "--", so the input path stays after the separator.
    const qsizetype inputAt = extract.lastIndexOf(QStringLiteral("--"));
    extract.insert(inputAt, QStringLiteral("--just-augment"));
    extract.insert(inputAt + 1, QStringLiteral("--temp-dir"));
    extract.insert(inputAt + 2, converted);
    logCommand(extract);
    const SolverRace::Outcome extracted = SolverRace(m_setup, m_report, m_wakeFd, logFd, deadline).run(executable, {{QString(), extract}});
    const QString axy = folder + QStringLiteral("/job.axy");
    const QString engine = QFileInfo(AppInfo::executableIn(m_setup.libexecDir, executable)).canonicalFilePath();
    // A failed extraction skips reading the axy; the engine's canonical path selects its index
    // catalog.
    const std::optional<Plan> plan = extracted.allSucceeded() ? ParallelSolve::plan(axy, IndexCatalog::forEngine(engine), solvers) : std::nullopt;
    if (!plan)
        return finish(extracted, QStringLiteral("the sources could not be extracted"));
    const QList<ScaleBands::Band> &bands = plan->bands;
    // split may return a single band even when several solvers were chosen.
    if (bands.size() == 1)
        m_report(QStringLiteral("Solving on one core: scale band %1 wide").arg(plan->labels.first()), MessageType::info, false);
    else
        m_report(QStringLiteral("Solving on %1 cores: scale bands %2 wide").arg(bands.size()).arg(plan->labels.join(QStringLiteral(", "))),
                 MessageType::info, false);

    // The image the one solver would have checked its own WCS from, and written the new FITS file from.
    QString image;
    // A source list has no image, so no WCS is verified and no new.fits is written.
    if (!job.sourceList) {
        const QStringList kept = QDir(converted).entryList(QDir::Files);
        // The FITS conversion left in scratch is preferred; with none, the input image itself is
        // used.
        image = kept.isEmpty() ? input : converted + u'/' + kept.first();
    }
    QList<SolverRace::Entrant> entrants;
    QStringList raceFolders;
    for (qsizetype k = 0; k < bands.size(); ++k) {
        // Folders are named solver-1, solver-2 and so on, one per band. Each is created empty and
        // deleted when run returns.
        const QString raceFolder = scratch.add(folder + QStringLiteral("/solver-%1").arg(k + 1));
        raceFolders.append(raceFolder);
        // The image is passed only when the axy asks for its WCS to be verified.
        entrants.append({plan->labels[k], job.options.raceArguments(axy, raceFolder, bands[k], cpuSeconds,
                                                                    plan->verifiesWcs ? image : QString())});
    }
    const SolverRace::Outcome race = SolverRace(m_setup, m_report, m_wakeFd, logFd, deadline).run(executable, entrants);
    // No winner covers every band failing, a stop and a timeout; finish tells these apart.
    if (race.winner < 0)
        return finish(race);

    const QString &won = raceFolders[race.winner];
    // The files must be moved before ScratchFolders deletes the winner's folder. A file the winner
    // did not write is skipped.
    for (const char *name : {"wcs.fits", "rdls.fits", "corr.fits"}) {
        if (QFileInfo::exists(won + u'/' + QLatin1String(name)) && !replaceFile(won + u'/' + QLatin1String(name), folder + u'/' + QLatin1String(name)))
            return finish(race, QStringLiteral("the solver's %1 could not be kept").arg(QLatin1String(name)));
    }
    if (!image.isEmpty()) {
        const QByteArray in = QFile::encodeName(image), wcs = QFile::encodeName(folder + QStringLiteral("/wcs.fits")),
                         out = QFile::encodeName(folder + QStringLiteral("/new.fits"));
        errors_start_logging_to_string();
        // Writes new.fits from the image's header and data with the winner's WCS. The captured
        // errors are joined with ": " for the failure text.
        const int failed = new_wcs(in.constData(), 0, wcs.constData(), out.constData(), TRUE);
        char *why = errors_stop_logging_to_string(": ");
        const QString reason = QString::fromUtf8(why);
        ::free(why);
        if (failed)
            return finish(race, QStringLiteral("the new FITS file could not be written: %1").arg(reason));
    }
    // Success is set only after every kept file and new.fits are in place.
    outcome.succeeded = true;
    return finish(race);
}
