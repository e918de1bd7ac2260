// Web jobs solved on several cores: solvers racing over bands of the scale range, with the real
// engine on rendered Tycho-2 fields and on random sources nobody can solve.
#include "JobProcesses.h"
#include "ReportRecorder.h"
#include "TestSupport.h"
#include "service/SolverSlot.h"
#include "web/Calibration.h"
#include "web/IndexCatalog.h"
#include "web/JobRunner.h"
#include "web/JobStore.h"
#include "web/ParallelSolve.h"
#include "web/ScaleBands.h"
#include "web/SourceList.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace {

// Spherical law of cosines on the two field centres, in arcseconds. Two identical centres give c =
// 1 and 0 arcseconds.
double separationArcsec(const Calibration &a, const Calibration &b)
{
    // Degrees to radians; dividing by r later turns the angle back into degrees.
    const double r = M_PI / 180.0;
    const double c = std::sin(a.dec * r) * std::sin(b.dec * r) + std::cos(a.dec * r) * std::cos(b.dec * r) * std::cos((a.ra - b.ra) * r);
    // Rounding can push c a hair past ±1, and acos would then return NaN. The clamp keeps
    // near-identical centres at 0 instead of NaN.
    return std::acos(std::clamp(c, -1.0, 1.0)) / r * 3600.0;
}

// Renders a star field of the given centre and width in degrees with the starfield tool from the
// build folder, into a new "field" folder per call. The path is returned even if the tool failed
// or ran past 120 s, so such a failure shows up later as a failed job.
QString renderField(double ra, double dec, double width)
{
    const QString file = TestSupport::freshFolder(QStringLiteral("field")) + QStringLiteral("/field.fits");
    QProcess p;
    p.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"),
            {QStringLiteral("--ra"), QString::number(ra), QStringLiteral("--dec"), QString::number(dec), QStringLiteral("--width-deg"),
             QString::number(width), QStringLiteral("--out"), file});
    // Waits at most 120 s for the render to finish.
    p.waitForFinished(120000);
    return file;
}

// The same field as a PNG picture.
QString asPng(const QString &fits)
{
    // The PNG goes beside the FITS file, in the same fresh folder.
    const QString png = QFileInfo(fits).absolutePath() + QStringLiteral("/field.png");
    QProcess p;
    p.setStandardOutputFile(png);
    // The FITS path reaches the shell as $1, with "sh" as $0, so it is never spliced into the
    // command text. The pipeline's output lands in the PNG through the standard-output redirection
    // set above.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("an-fitstopnm -i \"$1\" | pnmtopng"), QStringLiteral("sh"), fits});
    p.waitForFinished(60000);
    return png;
}

// Random sources on a 1000x1000 field: no index file matches them, so every solver searches its
// whole band. The more sources, the longer that takes.
QString randomSources(int count)
{
    QList<double> x, y;
    // The seed depends only on the count, so a given count gives the same sources on every run.
    // For example, 12 sources seed with 12 × 7919 = 95028.
    QRandomGenerator random(quint32(count) * 7919U);
    for (int i = 0; i < count; ++i) {
        // bounded(999.0) gives [0, 999), so every coordinate lies in [1, 1000), inside the
        // 1000x1000 field.
        x.append(1 + random.bounded(999.0));
        y.append(1 + random.bounded(999.0));
    }
    const QString file = TestSupport::freshFolder(QStringLiteral("random")) + QStringLiteral("/sources.xyls");
    SourceList::write(file, x, y);
    return file;
}

// Job options that give the 1000x1000 size the random sources were drawn on.
JobOptions sourcesOf1000()
{
    JobOptions o;
    o.imageWidth = 1000;
    o.imageHeight = 1000;
    return o;
}

// The web door's job runner in this process, on the real engine, racing two solvers.
struct Runner {
    // Collects the runner's reports, for countReports and for the spoken lines.
    ReportRecorder recorder;
    // Members are built in declaration order, so root exists before store uses it.
    const QString root = TestSupport::freshFolder(QStringLiteral("runner"));
    JobRunner::Setup setup;
    JobStore store{root + QStringLiteral("/web")};
    SolverSlot slot;
    // Declared last, so the runner is destroyed before the store, slot and recorder it was given.
    std::unique_ptr<JobRunner> runner;

    // The time limit is each job's; 300 s by default, and nobodySolves passes 3 s.
    explicit Runner(std::chrono::seconds timeLimit = std::chrono::seconds(300))
    {
        QDir().mkpath(root + QStringLiteral("/libexec"));
        QDir().mkpath(privateFolder());
        // The real solve-field binary is linked into a private libexec, which the runner is then
        // pointed at.
        QFile::link(QStringLiteral(ZANTOR_SOLVE_FIELD), root + QStringLiteral("/libexec/solve-field"));
        setup.solver.libexecDir = root + QStringLiteral("/libexec");
        setup.solver.temporaryDirectory = privateFolder();
        // The runner is configured with a two-second kill grace.
        setup.solver.killGrace = std::chrono::seconds(2);
        setup.solver.timeLimit = timeLimit;
        // Two solvers race, which is why the race tests skip on machines with fewer than two
        // cores.
        setup.solvers = 2;
        QString why;
        // A store that cannot open ends the whole test program, with the reason given.
        if (!store.open(&why))
            qFatal("%s", qPrintable(why));
        runner = std::make_unique<JobRunner>(store, slot, setup, recorder.reporter());
        // Started before any submit, so enqueued jobs are picked up.
        runner->start();
    }

    QString privateFolder() const { return root + QStringLiteral("/private"); }

    // Creates a job record, copies the file into the job's folder and queues it. A source list is
    // stored as "sources.xyls" and anything else as "upload". A ".png" suffix marks the upload as
    // a picture.
    qint64 submit(const QString &file, bool sourceList, const JobOptions &options = {})
    {
        WebJob job;
        job.id = store.nextId();
        job.submitted = QDateTime::currentDateTime();
        job.originalName = QFileInfo(file).fileName();
        job.picture = file.endsWith(u".png");
        job.sourceList = sourceList;
        job.options = options;
        QDir().mkpath(store.jobFolder(job.id));
        QFile::copy(file, store.jobFolder(job.id) + (sourceList ? QStringLiteral("/sources.xyls") : QStringLiteral("/upload")));
        // The record is put into the store before the job is enqueued, so the runner can find it.
        store.put(job);
        runner->enqueue(job.id);
        return job.id;
    }

    // Waits for the job to end, noting the process groups that worked in its folder meanwhile.
    WebJob wait(qint64 id, QSet<pid_t> &groups, int timeoutMs = 300000)
    {
        QElapsedTimer t;
        t.start();
        std::optional<WebJob> job;
        // Each pass re-reads the job and dereferences it unchecked, so the id must exist. On
        // timeout the last, possibly unfinished, record is returned. qWait keeps events flowing
        // between the 10 ms polls.
        while (!(job = store.get(id))->isFinished() && t.elapsed() < timeoutMs) {
            groups += JobProcesses::groupsIn(store.jobFolder(id));
            QTest::qWait(10);
        }
        return *job;
    }

    // Counts the reports containing piece; a report counts at most once however often the piece
    // appears in it.
    int countReports(const QString &piece) const
    {
        int n = 0;
        for (const QString &r : recorder.reports())
            n += r.contains(piece);
        return n;
    }

    // What the race leaves behind: nothing but the job's own files.
    QStringList leftovers(qint64 id) const
    {
        QStringList left;
        // Only solver-* folders and scratch count as leftovers in the job folder. Anything at all
        // in the private temporary folder counts too.
        for (const QString &name : QDir(store.jobFolder(id)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (name.startsWith(u"solver-") || name == u"scratch")
                left.append(name);
        }
        left += QDir(privateFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return left;
    }
};

} // namespace

// The runner never races more solvers than the machine has cores.
#define SKIP_WITHOUT_TWO_CORES()                                                                   \
    if (ParallelSolve::cores() < 2)                                                                \
        QSKIP("this machine gives the test one core: there is nothing to race on")

// Unit checks of the solver choice, the index catalogue, the bands and the race arguments, then
// races on the real engine.
class TestRace : public QObject
{
    Q_OBJECT

private slots:
    // ---- the choice and the bands ----------------------------------------------------------------

    void choice_data()
    {
        // The job options as the web form's JSON.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("cores");
        QTest::addColumn<qint64>("memoryMB");  // -1: unknown
        QTest::addColumn<int>("solvers");
        // An expected prefix of the reason; empty accepts any reason.
        QTest::addColumn<QString>("reason");

        // No hints on four cores: all four cores are used.
        QTest::newRow("blind") << QByteArray("{}") << 4 << qint64(-1) << 4 << QString();
        QTest::newRow("one core") << QByteArray("{}") << 1 << qint64(-1) << 1 << "Solving on one core";
        // A position with a 2–4 scale range keeps the job on one core.
        QTest::newRow("position and narrow scale")
            << QByteArray("{\"center_ra\":10,\"center_dec\":20,\"radius\":5,\"scale_lower\":2,\"scale_upper\":4}") << 4 << qint64(-1) << 1
            << "Solving on one core: the job gives a position and a narrow scale";
        // The same position with a wide 0.5–30 range races on all four.
        QTest::newRow("position and wide scale")
            << QByteArray("{\"center_ra\":10,\"center_dec\":20,\"radius\":5,\"scale_lower\":0.5,\"scale_upper\":30}") << 4 << qint64(-1)
            << 4 << QString();
        QTest::newRow("narrow scale, no position") << QByteArray("{\"scale_lower\":2,\"scale_upper\":4}") << 2 << qint64(-1) << 2
                                                   << QString();
        QTest::newRow("position without scale") << QByteArray("{\"center_ra\":10,\"center_dec\":20,\"radius\":5}") << 2 << qint64(-1)
                                                << 2 << QString();
        // 110 MB of memory leaves room for two of the four solvers.
        QTest::newRow("memory for two of four") << QByteArray("{}") << 4 << qint64(110) << 2 << QString();
        // 60 MB leaves room for one; the reason names the four solvers that were wanted.
        QTest::newRow("memory for one") << QByteArray("{}") << 4 << qint64(60) << 1 << "Solving on one core: 4 solvers need";
    }

    void choice()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, cores);
        QFETCH(qint64, memoryMB);
        QFETCH(int, solvers);
        QFETCH(QString, reason);
        // Two index files of 20 MB and 8 MB: four solvers searching at once may touch all 28 MB.
        IndexCatalog catalog;
        // quadLow and quadHigh are in arcseconds (3600 is 60'), starsPerQuad is 4 or 3, and the
        // last value is the file's size in bytes.
        catalog.files = {{QStringLiteral("/a"), 3600, 5100, 580800, 4, 20 * 1024 * 1024},
                         {QStringLiteral("/b"), 5100, 7200, 292032, 3, 8 * 1024 * 1024}};
        const JobOptions options = *JobOptions::fromJson(QJsonDocument::fromJson(json).object()).options;
        const ParallelSolve::Choice choice =
            ParallelSolve::choose(options, cores, catalog, memoryMB < 0 ? -1 : memoryMB * 1024 * 1024);
        QCOMPARE(choice.solvers, solvers);
        // An empty expected reason always matches, since every string starts with the empty
        // string.
        QVERIFY2(choice.reason.startsWith(reason), qPrintable(choice.reason));
    }

    // The engine's configuration read as the engine reads it: "index" lines, "autoindex" over the
    // "add_path" folders, anything that is not an index file passed over.
    void catalog()
    {
        const QString folder = TestSupport::freshFolder(QStringLiteral("indexes"));
        // a.fits and b.fits reach the catalogue only through add_path plus autoindex; README in
        // the same folder must be passed over.
        QFile::link(QStringLiteral("/usr/share/astrometry/index-tycho2-10.littleendian.fits"), folder + QStringLiteral("/a.fits"));
        QFile::link(QStringLiteral("/usr/share/astrometry/index-tycho2-19.littleendian.fits"), folder + QStringLiteral("/b.fits"));
        TestSupport::writeFile(folder + QStringLiteral("/README"), "not an index\n");
        const QString config = folder + QStringLiteral("/astrometry.cfg");
        // The config holds the folder through add_path and a third file named by its own index
        // line. The expected count is therefore 3. maxWidth is not set, so 180 is expected.
        TestSupport::writeFile(config, "# a comment\ncpulimit 300\nadd_path " + QFile::encodeName(folder)
                                           + "\nautoindex\nminwidth 0.5\nindex /usr/share/astrometry/index-tycho2-15.littleendian.fits\n");
        const std::optional<IndexCatalog> catalog = IndexCatalog::read(config);
        QVERIFY(catalog);
        QCOMPARE(catalog->minWidth, 0.5);
        QCOMPARE(catalog->maxWidth, 180.0);
        QCOMPARE(catalog->files.size(), 3);
        QMap<QString, IndexCatalog::IndexFile> byName;
        for (const auto &f : catalog->files)
            byName.insert(QFileInfo(f.path).fileName(), f);
        // Tycho-2's scales: 60'-85' for the smallest, 1400'-2000' for the largest.
        QCOMPARE(qRound(byName[QStringLiteral("a.fits")].quadLow / 60), 60);
        QCOMPARE(qRound(byName[QStringLiteral("a.fits")].quadHigh / 60), 85);
        QCOMPARE(byName[QStringLiteral("a.fits")].starsPerQuad, 4);
        QCOMPARE(qRound(byName[QStringLiteral("b.fits")].quadHigh / 60), 2000);
        QCOMPARE(byName[QStringLiteral("b.fits")].starsPerQuad, 3);
        QVERIFY(byName.contains(QStringLiteral("index-tycho2-15.littleendian.fits")));
        // A config that does not exist gives no catalogue at all.
        QVERIFY(!IndexCatalog::read(folder + QStringLiteral("/missing.cfg")));
    }

    // The bands follow each other without gap over what the index files can match, and cost the
    // same in the model.
    void bands_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("count");
        QTest::newRow("square, two") << 1000.0 << 1000.0 << 2;
        QTest::newRow("picture, four") << 800.0 << 600.0 << 4;
    }

    void bands()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, count);
        // Reads the machine's own engine config, so this test needs index files installed.
        const std::optional<IndexCatalog> catalog = IndexCatalog::read(QStringLiteral("/etc/astrometry.cfg"));
        QVERIFY(catalog && !catalog->files.isEmpty());
        const ScaleBands::Field field{width, height};
        // reach is the whole scale range the index files can match for this field; split cuts it
        // into count bands.
        const std::optional<ScaleBands::Band> reach = ScaleBands::solvable(field, catalog->files);
        QVERIFY(reach);
        const QList<ScaleBands::Band> bands = ScaleBands::split(field, catalog->files, *reach, count);
        QCOMPARE(bands.size(), count);
        // The bands must start and end exactly where reach does.
        QCOMPARE(bands.first().first, reach->first);
        QCOMPARE(bands.last().second, reach->second);
        double least = HUGE_VAL, most = 0;
        for (qsizetype i = 0; i < bands.size(); ++i) {
            QVERIFY(bands[i].first < bands[i].second);
            // Each band starts where the one before it ended, so no scale is skipped or searched
            // twice.
            if (i > 0)
                QCOMPARE(bands[i].first, bands[i - 1].second);
            const double c = ScaleBands::cost(field, catalog->files, bands[i]);
            least = std::min(least, c);
            most = std::max(most, c);
        }
        // The costliest band may cost at most 2% more than the cheapest; costs of 1.0 and 1.019
        // pass.
        QVERIFY2(most / least < 1.02, qPrintable(QStringLiteral("%1 / %2").arg(most).arg(least)));
    }

    void raceArguments()
    {
        // The job asks for 1–10 degrees of width, parity 1 and tweak order 3.
        JobOptions o = *JobOptions::fromJson(QJsonDocument::fromJson(
                                                 "{\"scale_units\":\"degwidth\",\"scale_lower\":1,\"scale_upper\":10,\"center_ra\":10,"
                                                 "\"center_dec\":20,\"radius\":5,\"parity\":1,\"tweak_order\":3}")
                                                 .object())
                            .options;
        // The band {2.5, 7.25} is passed in arcseconds per pixel and replaces the job's own scale
        // range.
        const QString line = o.raceArguments(QStringLiteral("/job/job.axy"), QStringLiteral("/job/solver-1"), {2.5, 7.25}, 300,
                                             QStringLiteral("/job/upload"))
                                 .join(u' ');
        // Parity 1 is expected as "neg". The upload is verified and the axy file comes last, after
        // "--".
        for (const char *run : {"--scale-units arcsecperpix --scale-low 2.5 --scale-high 7.25", "--ra 10 --dec 20 --radius 5",
                                "--parity neg", "--tweak-order 3", "--wcs /job/solver-1/wcs.fits", "--new-fits none",
                                "--no-remove-lines --uniformize 0 --index-xyls none --verify /job/upload -- /job/job.axy"})
            QVERIFY2(line.contains(QLatin1String(run)), qPrintable(line));
        // The job's own scale units must not reach the solver.
        QVERIFY2(!line.contains(u"degwidth"), qPrintable(line));
    }

    // ---- races on the real engine ----------------------------------------------------------------

    // One solver wins; the others are ended and nothing of any of them is left.
    void oneWinner()
    {
        // Skipped when the machine gives the test fewer than two cores.
        SKIP_WITHOUT_TWO_CORES();
        Runner r;
        // A 4° field at 10.7, 41.3, sent as an image rather than a source list.
        const qint64 id = r.submit(renderField(10.7, 41.3, 4), false);
        QSet<pid_t> groups;
        const WebJob job = r.wait(id, groups);
        QCOMPARE(job.state, WebJob::State::success);
        // Exactly one race start and exactly one winner.
        QCOMPARE(r.countReports(QStringLiteral("I Solving on 2 cores: scale bands ")), 1);
        QCOMPARE(r.countReports(QStringLiteral(" solved the field first; the other solvers are ended")), 1);
        // The extraction and at least the two solvers, each a group of its own.
        QVERIFY2(groups.size() >= 3, qPrintable(QString::number(groups.size())));
        // No group seen during the job may still have a living process.
        QCOMPARE(JobProcesses::aliveIn(groups), 0);
        QCOMPARE(r.leftovers(id), QStringList());
        // Each served file must be FITS, whose first card is "SIMPLE  =".
        for (const char *name : {"wcs.fits", "new.fits", "rdls.fits", "corr.fits", "job.axy"})
            QVERIFY2(TestSupport::readFile(r.store.jobFolder(id) + u'/' + QLatin1String(name)).startsWith("SIMPLE  ="), name);
        // The job's log holds every solver's lines, marked with its band.
        const QByteArray log = TestSupport::readFile(r.store.jobFolder(id) + QStringLiteral("/log"));
        // "°]" closes the band label that prefixes a solver's lines.
        QVERIFY(log.contains("°] Field 1: solved with index "));
        // The last spoken line is the job's "Done in".
        QVERIFY(!r.recorder.spoken().isEmpty() && r.recorder.spoken().last().startsWith(u"Done in "));
    }

    // A field nobody can solve fails once every solver has given up, or when the time is up.
    void nobodySolves_data()
    {
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("timeLimit");
        QTest::addColumn<QString>("error");
        // Twelve sources and 300 s: both solvers exhaust their bands long before the limit.
        QTest::newRow("every solver gives up") << 12 << 300 << "the field did not solve";
        // Forty sources take longer to search than the 3 s limit allows.
        QTest::newRow("time limit") << 40 << 3 << "the time limit of 3 seconds was reached";
    }

    void nobodySolves()
    {
        SKIP_WITHOUT_TWO_CORES();
        QFETCH(int, sources);
        QFETCH(int, timeLimit);
        QFETCH(QString, error);
        // Braces pick the constructor taking a time limit.
        Runner r{std::chrono::seconds(timeLimit)};
        const qint64 id = r.submit(randomSources(sources), true, sourcesOf1000());
        QSet<pid_t> groups;
        const WebJob job = r.wait(id, groups);
        QCOMPARE(job.state, WebJob::State::failure);
        QCOMPARE(job.error, error);
        QCOMPARE(r.countReports(QStringLiteral(" solved the field first")), 0);
        if (error == u"the field did not solve") {
            // Each band said it gave up before the race did.
            QCOMPARE(r.countReports(QStringLiteral("] Did not solve")), 2);
            QCOMPARE(r.countReports(QStringLiteral("E Did not solve: no scale band holds a solution")), 1);
        }
        // An exact report "E Failed", not merely a report containing it.
        QVERIFY(r.recorder.reports().contains(QStringLiteral("E Failed")));
        QCOMPARE(JobProcesses::aliveIn(groups), 0);
        QCOMPARE(r.leftovers(id), QStringList());
    }

    // Stopping the runner (the service quitting) ends every solver of the race.
    void stopEndsEverySolver()
    {
        SKIP_WITHOUT_TWO_CORES();
        Runner r;
        const qint64 id = r.submit(randomSources(40), true, sourcesOf1000());
        // The race must have started before its solvers' groups can appear.
        QTRY_VERIFY_WITH_TIMEOUT(r.countReports(QStringLiteral("I Solving on 2 cores")) == 1, 120000);
        // Both solvers at work, each a group of its own.
        QSet<pid_t> groups;
        // groups keeps the last set polled, which must hold exactly the two solvers.
        QTRY_VERIFY_WITH_TIMEOUT((groups = JobProcesses::groupsIn(r.store.jobFolder(id))).size() == 2, 60000);
        // The check right after stop requires that stop has ended every group before it returns.
        r.runner->stop();
        QCOMPARE(JobProcesses::aliveIn(groups), 0);
        const std::optional<WebJob> job = r.store.get(id);
        // The stopped job is stored as a failure with the service-stopped error.
        QCOMPARE(job->state, WebJob::State::failure);
        QCOMPARE(job->error, QStringLiteral("the service stopped before the job was solved"));
        QCOMPARE(r.leftovers(id), QStringList());
    }

    // What a raced job serves is what one plain solve-field gives for it.
    void sameAsPlain_data()
    {
        QTest::addColumn<double>("ra");
        QTest::addColumn<double>("dec");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("picture");
        // Two rows: an 8° FITS field, and a 3° field converted to PNG.
        QTest::newRow("8° field") << 201.0 << -43.0 << 8.0 << false;
        QTest::newRow("3° field as a picture") << 150.0 << 30.0 << 3.0 << true;
    }

    void sameAsPlain()
    {
        SKIP_WITHOUT_TWO_CORES();
        QFETCH(double, ra);
        QFETCH(double, dec);
        QFETCH(double, width);
        QFETCH(bool, picture);
        // A picture row converts the rendered FITS file to PNG, and the PNG is submitted.
        QString file = renderField(ra, dec, width);
        if (picture)
            file = asPng(file);
        Runner r;
        const qint64 id = r.submit(file, false);
        QSet<pid_t> groups;
        const WebJob job = r.wait(id, groups);
        QCOMPARE(job.state, WebJob::State::success);
        QVERIFY(r.countReports(QStringLiteral("I Solving on 2 cores")) == 1);

        // The plain solve runs in its own folder with default options and the same 300 value, for
        // comparison.
        const QString plain = TestSupport::freshFolder(QStringLiteral("plain"));
        QProcess p;
        p.setWorkingDirectory(plain);
        p.start(QStringLiteral(ZANTOR_SOLVE_FIELD), JobOptions().solveArguments(file, false, plain, 300));
        QVERIFY(p.waitForFinished(300000));
        // The picture flag is passed the same way for both calibrations, so they compare like with
        // like.
        const std::optional<Calibration> expected = Calibration::fromWcsFile(plain + QStringLiteral("/wcs.fits"), picture);
        QVERIFY(expected);
        QVERIFY(job.calibration);
        const double off = separationArcsec(*expected, *job.calibration);
        // The raced centre must lie within 1 arcsecond of the plain one.
        QVERIFY2(off < 1.0, qPrintable(QStringLiteral("%1 arcseconds apart").arg(off)));
        // Pixel scales must agree to 1 part in 10 000.
        QVERIFY2(std::abs(job.calibration->pixscale / expected->pixscale - 1) < 1e-4,
                 qPrintable(QStringLiteral("%1 against %2").arg(job.calibration->pixscale).arg(expected->pixscale)));
        // The new FITS file carries the winner's WCS over the image's pixels, as the plain one does.
        const std::optional<Calibration> fromNew = Calibration::fromWcsFile(r.store.jobFolder(id) + QStringLiteral("/new.fits"), picture);
        QVERIFY(fromNew);
        // The new file's WCS must match the job's calibration within 0.01 arcsecond.
        QVERIFY(separationArcsec(*fromNew, *job.calibration) < 0.01);
        // Equal sizes show the same pixels and headers of the same length.
        QCOMPARE(QFileInfo(r.store.jobFolder(id) + QStringLiteral("/new.fits")).size(), QFileInfo(plain + QStringLiteral("/new.fits")).size());
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestRace)
#include "tst_race.moc"
