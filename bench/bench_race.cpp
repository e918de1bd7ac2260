// A web job solved the way the web door solves it (JobRunner in-process: on every core when the job
// gives no position and narrow scale) against the same job run as one plain solve-field with the
// same arguments, on the demo pictures (blind, not downsampled: solve-field's own defaults) and on
// rendered Tycho-2 fields (blind and with a position and scale, nova's defaults). Then each scale
// band's time to give up on sources nobody can solve, which shows how evenly the bands share the
// work. A race can only win with cores to spare: the cores this process's session gets while the
// machine is busy are measured before and after, and printed.
// Usage: bench_race [DEMO_FOLDER] [REPS]   (the folder defaults to ../shared/data/demo from the
// project root; BENCH_CASES=apod2,fld4-blind,... runs only those)
#include "BenchSupport.h"
#include "service/SolverSlot.h"
#include "web/Calibration.h"
#include "web/JobRunner.h"
#include "web/JobStore.h"
#include "web/IndexCatalog.h"
#include "web/ParallelSolve.h"
#include "web/SourceList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <cmath>
#include <mutex>
#include <thread>
#include <sys/resource.h>

namespace {

struct Case {
    QString name;
    QString file;       // image or source list
    bool sourceList = false;
    bool picture = false;
    bool blind = true;
    JobOptions options;
};

struct Result {
    double ms = -1;
    bool solved = false;
    std::optional<Calibration> calibration;
};

// How many cores' worth of work this process gets now: the same spin on one thread, then on
// `cores` threads at once. A busy machine that shares the processor between sessions gives
// little more than one, however many cores it has.
double parallelCapacity(int cores)
{
    const auto spin = [] {
        volatile quint64 x = 0;
        for (quint64 i = 0; i < 300000000ULL; ++i)
            x = x + i * i;
    };
    QElapsedTimer clock;
    clock.start();
    spin();
    const double one = double(clock.nsecsElapsed());
    clock.restart();
    std::vector<std::thread> threads;
    for (int i = 0; i < cores; ++i)
        threads.emplace_back(spin);
    for (auto &t : threads)
        t.join();
    return cores * one / double(clock.nsecsElapsed());
}

// Processor seconds spent by the children reaped while `run` ran (a solver waits for its engine,
// so a solve-field run counts whole).
template<typename F>
double childCpuSeconds(F &&run)
{
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    run();
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
}

double separationArcsec(const Calibration &a, const Calibration &b)
{
    const double r = M_PI / 180.0;
    const double c = std::sin(a.dec * r) * std::sin(b.dec * r) + std::cos(a.dec * r) * std::cos(b.dec * r) * std::cos((a.ra - b.ra) * r);
    return std::acos(std::clamp(c, -1.0, 1.0)) / r * 3600.0;
}

// What the runner reports, with the time each entry came, from its thread.
class Recorder
{
public:
    Recorder() { m_clock.start(); }
    Reporter reporter()
    {
        return [this](const QString &text, MessageType, bool) {
            std::lock_guard lock(m_mutex);
            m_entries.append({m_clock.elapsed(), text});
            if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                std::fprintf(stderr, "%8lld %s\n", static_cast<long long>(m_clock.elapsed()), qPrintable(text));
        };
    }
    qint64 now() const { return m_clock.elapsed(); }
    QList<std::pair<qint64, QString>> since(qint64 t) const
    {
        std::lock_guard lock(m_mutex);
        QList<std::pair<qint64, QString>> out;
        for (const auto &e : m_entries) {
            if (e.first >= t)
                out.append(e);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    QList<std::pair<qint64, QString>> m_entries;
};

QString renderField(double ra, double dec, double width)
{
    const QString file = TestSupport::freshFolder(QStringLiteral("field")) + QStringLiteral("/field.fits");
    QProcess p;
    p.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"),
            {QStringLiteral("--ra"), QString::number(ra), QStringLiteral("--dec"), QString::number(dec), QStringLiteral("--width-deg"),
             QString::number(width), QStringLiteral("--out"), file});
    p.waitForFinished(300000);
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString demo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (demo.isEmpty())
        demo = QDir::cleanPath(QStringLiteral(ZANTOR_SOURCE_DIR "/../shared/data/demo"));
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const QStringList only = qEnvironmentVariable("BENCH_CASES").split(u',', Qt::SkipEmptyParts);
    const auto wanted = [&](const QString &name) { return only.isEmpty() || only.contains(name); };

    const QString libexec = TestSupport::freshFolder(QStringLiteral("libexec"));
    QFile::link(QStringLiteral(ZANTOR_SOLVE_FIELD), libexec + QStringLiteral("/solve-field"));
    const QString solveField = QFileInfo(QStringLiteral(ZANTOR_SOLVE_FIELD)).canonicalFilePath();

    JobRunner::Setup setup;
    setup.solver.libexecDir = libexec;
    setup.solver.temporaryDirectory = TestSupport::freshFolder(QStringLiteral("private"));
    setup.solver.timeLimit = std::chrono::seconds(600);
    JobStore store(TestSupport::freshFolder(QStringLiteral("web")));
    QString why;
    if (!store.open(&why)) {
        std::fprintf(stderr, "bench_race: %s\n", qPrintable(why));
        return 1;
    }
    SolverSlot slot;
    Recorder recorder;
    JobRunner runner(store, slot, setup, recorder.reporter());
    runner.start();

    const int cores = ParallelSolve::cores();
    std::printf("bench_race: web jobs through JobRunner in-process (%d cores) against one plain solve-field with the same "
                "arguments; %d repetition(s), interleaved; load average %s\n",
                cores, reps, TestSupport::readFile(QStringLiteral("/proc/loadavg")).left(14).constData());
    std::printf("  cores' worth of work this process gets now: %.2f of %d\n", parallelCapacity(cores), cores);

    QList<Case> cases;
    for (int i = 2; i <= 5; ++i) {
        const QString file = demo + QStringLiteral("/apod%1.jpg").arg(i);
        if (!QFileInfo::exists(file)) {
            std::printf("  (no %s: demo pictures skipped; give their folder as the first argument)\n", qPrintable(file));
            break;
        }
        JobOptions notDownsampled;
        notDownsampled.downsample = 1;
        cases.append({QStringLiteral("apod%1").arg(i), file, false, true, true, notDownsampled});
    }
    struct Sky {
        double ra, dec, width;
    };
    for (const Sky &s : {Sky{83.8, -5.4, 2}, Sky{10.7, 41.3, 4}, Sky{201.0, -43.0, 8}}) {
        const QString name = QStringLiteral("field%1").arg(s.width);
        if (!wanted(name + QStringLiteral("-blind")) && !wanted(name + QStringLiteral("-hint")))
            continue;
        const QString file = renderField(s.ra, s.dec, s.width);
        cases.append({name + QStringLiteral("-blind"), file, false, false, true, {}});
        JobOptions hinted;
        hinted.scaleUnits = QStringLiteral("degwidth");
        hinted.scaleLower = s.width * 0.8;
        hinted.scaleUpper = s.width * 1.25;
        hinted.centerRa = s.ra + s.width * 0.2;
        hinted.centerDec = s.dec - s.width * 0.1;
        hinted.radius = s.width;
        cases.append({name + QStringLiteral("-hint"), file, false, false, false, hinted});
    }

    const auto runPlain = [&](const Case &c) {
        Result r;
        const QString folder = TestSupport::freshFolder(QStringLiteral("plain"));
        const QString tmp = TestSupport::freshFolder(QStringLiteral("plaintmp"));
        const QStringList args = c.options.solveArguments(c.file, c.sourceList, folder, int(std::chrono::duration_cast<std::chrono::seconds>(setup.solver.timeLimit).count()));
        const Bench::Spawned s = Bench::spawnAndWait(solveField, args, {"TMP=" + QFile::encodeName(tmp)}, folder);
        r.ms = s.ms;
        r.calibration = Calibration::fromWcsFile(folder + QStringLiteral("/wcs.fits"), c.picture);
        r.solved = s.status == 0 && r.calibration.has_value();
        QDir(folder).removeRecursively();
        QDir(tmp).removeRecursively();
        return r;
    };
    QString lastChoice, lastWinner;
    QList<double> idleRatios, searchRatios;
    QHash<QString, QString> winners;  // the band that won each job's race
    const auto runWeb = [&](const Case &c) {
        Result r;
        WebJob job;
        job.id = store.nextId();
        job.submitted = QDateTime::currentDateTime();
        job.originalName = QFileInfo(c.file).fileName();
        job.peer = QStringLiteral("bench");
        job.picture = c.picture;
        job.sourceList = c.sourceList;
        job.options = c.options;
        QDir().mkpath(store.jobFolder(job.id));
        // The job's input is a link to the file: the demo pictures are read where they are.
        QFile::link(c.file, store.jobFolder(job.id) + (c.sourceList ? QStringLiteral("/sources.xyls") : QStringLiteral("/upload")));
        store.put(job);
        const qint64 from = recorder.now();
        QElapsedTimer clock;
        clock.start();
        runner.enqueue(job.id);
        std::optional<WebJob> now;
        while (!(now = store.get(job.id)) || !now->isFinished())
            QThread::msleep(5);
        r.ms = double(clock.nsecsElapsed()) / 1e6;
        r.solved = now->state == WebJob::State::success;
        r.calibration = now->calibration;
        lastChoice.clear();
        lastWinner.clear();
        static const QRegularExpression won(QStringLiteral("^Scale band (.+) solved the field first"));
        for (const auto &[at, text] : recorder.since(from)) {
            if (text.startsWith(u"Solving on"))
                lastChoice = text;
            if (const auto m = won.match(text); m.hasMatch())
                lastWinner = m.captured(1);
        }
        QDir(store.jobFolder(job.id)).removeRecursively();
        return r;
    };

    // Where the processor time of a blind job goes: the extraction, and the band that won the race
    // searched alone (every band to its end when none won). With a core for each solver the race
    // takes about the extraction and that band; the figure stands apart from the wall-clock ratio,
    // which a busy machine decides.
    const std::optional<IndexCatalog> catalog = IndexCatalog::forEngine(solveField);
    const auto cpuBreakdown = [&](const Case &c) {
        const int cpuLimit = int(std::chrono::duration_cast<std::chrono::seconds>(setup.solver.timeLimit).count());
        const QString folder = TestSupport::freshFolder(QStringLiteral("cpu"));
        const QString tmp = TestSupport::freshFolder(QStringLiteral("cputmp"));
        const QByteArrayList env{"TMP=" + QFile::encodeName(tmp)};
        QStringList extract = c.options.solveArguments(c.file, c.sourceList, folder, cpuLimit);
        extract.insert(extract.lastIndexOf(QStringLiteral("--")), QStringLiteral("--just-augment"));
        const double sourcesCpu = childCpuSeconds([&] { Bench::spawnAndWait(solveField, extract, env, folder); });
        const QString axy = folder + QStringLiteral("/job.axy");
        const std::optional<ParallelSolve::Plan> plan = ParallelSolve::plan(axy, catalog, cores);
        if (!plan)
            return;
        const auto searchAlone = [&](std::pair<double, double> band, bool *solved) {
            const QString out = TestSupport::freshFolder(QStringLiteral("band"));
            const double cpu = childCpuSeconds(
                [&] { Bench::spawnAndWait(solveField, c.options.raceArguments(axy, out, band, cpuLimit, {}), env, out); });
            *solved = QFileInfo::exists(out + QStringLiteral("/wcs.fits"));
            QDir(out).removeRecursively();
            return cpu;
        };
        // What one solver spends searching the whole range on these sources.
        bool oneSolved = false;
        const double oneCpu = searchAlone({plan->bands.first().first, plan->bands.last().second}, &oneSolved);
        // The band that won the race, searched alone; when none won, every band to its end.
        QStringList parts;
        double firstSolved = HUGE_VAL, longest = 0;
        const qsizetype winner = plan->labels.indexOf(winners.value(c.name));
        for (qsizetype k = 0; k < plan->bands.size(); ++k) {
            if (winner >= 0 && k != winner)
                continue;
            bool solved = false;
            const double cpu = searchAlone(plan->bands[k], &solved);
            parts.append(QStringLiteral("band %1 %2 s (%3)").arg(plan->labels[k]).arg(cpu, 0, 'f', 1).arg(solved ? QStringLiteral("solved") : QStringLiteral("gave up")));
            if (solved)
                firstSolved = std::min(firstSolved, cpu);
            longest = std::max(longest, cpu);
        }
        const double raced = firstSolved < HUGE_VAL ? firstSolved : longest;
        const double idle = (sourcesCpu + raced) / (sourcesCpu + oneCpu);
        std::printf("  %-13s processor s: sources %.1f; search by one solver %.1f (%s); %s; search %.1f times faster, job on idle cores %.2f\n",
                    qPrintable(c.name), sourcesCpu, oneCpu, oneSolved ? "solved" : "gave up", qPrintable(parts.join(QStringLiteral(", "))),
                    oneCpu / raced, idle);
        idleRatios.append(idle);
        searchRatios.append(raced / oneCpu);
        QDir(folder).removeRecursively();
        QDir(tmp).removeRecursively();
    };

    std::printf("\n  %-13s %9s %9s %6s  %-11s %9s %9s  %s\n", "job", "plain s", "web s", "ratio", "solved", "centre\"", "scale %",
                "how the web job was solved");
    QList<double> blindRatios, hintedRatios;
    int mismatches = 0;
    for (const Case &c : cases) {
        if (!wanted(c.name))
            continue;
        QList<double> plainMs, webMs;
        Result plain, web;
        for (int rep = 0; rep < reps; ++rep) {
            // Alternating which goes first keeps a warm cache or a busy neighbour from always
            // favouring the same side.
            if (rep % 2 == 0) {
                plain = runPlain(c);
                web = runWeb(c);
            } else {
                web = runWeb(c);
                plain = runPlain(c);
            }
            plainMs.append(plain.ms);
            winners[c.name] = lastWinner;
            webMs.append(web.ms);
        }
        const double p = Bench::median(plainMs) / 1000, w = Bench::median(webMs) / 1000;
        QString centre = QStringLiteral("-"), scale = QStringLiteral("-");
        if (plain.calibration && web.calibration) {
            const double off = separationArcsec(*plain.calibration, *web.calibration);
            const double ds = std::abs(web.calibration->pixscale / plain.calibration->pixscale - 1) * 100;
            centre = QString::number(off, 'f', 3);
            scale = QString::number(ds, 'f', 4);
            mismatches += off >= 1.0 || ds >= 0.01;
        }
        mismatches += plain.solved != web.solved;
        std::printf("  %-13s %9.2f %9.2f %6.2f  %-11s %9s %9s  %s\n", qPrintable(c.name), p, w, w / p,
                    qPrintable(QStringLiteral("%1/%2").arg(plain.solved ? "yes" : "no", web.solved ? "yes" : "no")), qPrintable(centre),
                    qPrintable(scale), qPrintable(lastChoice));
        (c.blind ? blindRatios : hintedRatios).append(w / p);
        std::fflush(stdout);
    }

    if (!qEnvironmentVariableIsSet("BENCH_NO_CPU")) {
        std::printf("\n");
        for (const Case &c : cases) {
            if (c.blind && wanted(c.name))
                cpuBreakdown(c);
        }
    }

    // Each band's time to give up on sources nobody can solve: how evenly the bands share the work.
    if (wanted(QStringLiteral("balance"))) {
        QList<double> x, y;
        QRandomGenerator random(20240611);
        for (int i = 0; i < 25; ++i) {
            x.append(1 + random.bounded(999.0));
            y.append(1 + random.bounded(999.0));
        }
        const QString list = TestSupport::freshFolder(QStringLiteral("random")) + QStringLiteral("/sources.xyls");
        SourceList::write(list, x, y);
        Case c{QStringLiteral("balance"), list, true, false, true, {}};
        c.options.imageWidth = 1000;
        c.options.imageHeight = 1000;
        const Result plain = runPlain(c);
        const qint64 from = recorder.now();
        const Result web = runWeb(c);
        std::printf("\n  25 random sources, blind (nobody solves them): plain solve-field gave up after %.1f s, the race after %.1f s\n",
                    plain.ms / 1000, web.ms / 1000);
        std::printf("  %s\n", qPrintable(lastChoice));
        static const QRegularExpression gaveUp(QStringLiteral("^\\[(.+)\\] Did not solve"));
        for (const auto &[at, text] : recorder.since(from)) {
            if (const auto m = gaveUp.match(text); m.hasMatch())
                std::printf("    band %-14s gave up after %6.1f s\n", qPrintable(m.captured(1)), double(at - from) / 1000);
        }
        // The same bands, each searched alone: what they cost whatever the machine gives.
        winners[c.name].clear();
        const qsizetype blindJobs = idleRatios.size();
        cpuBreakdown(c);
        idleRatios.resize(blindJobs);  // a field nobody solves is no job of the table
        searchRatios.resize(blindJobs);
    }

    std::printf("\n  cores' worth of work this process got at the end: %.2f of %d; load average %s\n", parallelCapacity(cores), cores,
                TestSupport::readFile(QStringLiteral("/proc/loadavg")).left(14).constData());
    std::printf("  goal: median ratio, blind: %.2f (%lld jobs; 0.6 or better)\n", Bench::median(blindRatios),
                static_cast<long long>(blindRatios.size()));
    if (!idleRatios.isEmpty()) {
        std::printf("  median ratio of the search alone, blind, from processor times: %.2f\n", Bench::median(searchRatios));
        std::printf("  goal: median ratio, blind, on idle cores from processor times: %.2f (0.6 or better)\n", Bench::median(idleRatios));
    }
    std::printf("  goal: worst ratio, with a position and scale: %.2f (%lld jobs; at most 1.05)\n", Bench::maximum(hintedRatios),
                static_cast<long long>(hintedRatios.size()));
    if (mismatches)
        std::printf("  WARNING: %d job(s) where the web job and the plain run disagree (solved, centre >= 1\", scale >= 0.01%%)\n", mismatches);
    std::printf("RESULT race_blind_median_ratio=%.3f race_blind_idle_median_ratio=%.3f race_hinted_worst_ratio=%.3f\n",
                Bench::median(blindRatios), Bench::median(idleRatios), Bench::maximum(hintedRatios));
    runner.stop();
    return 0;
}
