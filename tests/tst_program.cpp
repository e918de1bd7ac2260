// The program as a user runs it: start-up, the banner, one instance, quitting, hostile folders.
#include "ProgramFixture.h"

#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Children of pid that have ended but were never waited for.
int zombiesOf(qint64 pid)
{
    int zombies = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(entry));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].toLongLong() == pid)
            ++zombies;
    }
    return zombies;
}

// Children of pid that are still running.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(entry));
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == pid)
            children.append(entry.toLongLong());
    }
    return children;
}

// Starts the program and a solve whose solver has started a child of its own (a sleeper in its
// process group); the sleeper's pid, or 0.
int startSolveWithSleeper(ProgramFixture &program, std::unique_ptr<QProcess> &client)
{
    program.addFakeSolver();
    program.start();
    if (!program.waitForLog(QStringLiteral("IPC listener started")))
        return 0;
    client.reset(program.client(
        {QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("spawn-sleeper"), QStringLiteral("sleep"), QStringLiteral("60000")}));
    if (!QTest::qWaitFor([&] { return client->canReadLine(); }, 30000))
        return 0;
    return client->readLine().split(' ').value(1).trimmed().toInt();
}

const QString bannerPattern = QStringLiteral("^I \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\tZANTOR Astrometry 1\\.0\\.0-\\d+, ");

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    // The banner opens the log, the listener starts, and a quit by signal removes both pipes.
    void startAndQuit_data()
    {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void startAndQuit()
    {
        QFETCH(int, signo);
        ProgramFixture program;
        program.addRealEngine();
        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        const QStringList lines = program.logLines();
        QVERIFY2(QRegularExpression(bannerPattern + QStringLiteral("Astrometry\\.net engine 0\\.93, Linux \\d+\\.\\d+\\.\\d+$"))
                     .match(lines.value(0)).hasMatch(), qPrintable(lines.value(0)));
        QCOMPARE(program.entries().value(1), QStringLiteral("I IPC listener started"));
        QVERIFY(exists(program.groupFolder() + QStringLiteral("/request")));
        QVERIFY(exists(program.groupFolder() + QStringLiteral("/response")));
        QCOMPARE(zombiesOf(program.process().processId()), 0);

        QVERIFY(program.stop(signo));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/request")));
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/response")));
        QVERIFY(exists(program.logFile()));  // kept until the next start
        // The banner went to the system log (and standard error) as well.
        QVERIFY(program.standardError().contains("ZANTOR Astrometry 1.0.0-"));
    }

    // A second start is refused and leaves the first one's log and pipes alone; the next start
    // after a quit begins a fresh log.
    void oneInstance()
    {
        ProgramFixture program;
        program.addRealEngine();
        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        const QByteArray before = TestSupport::readFile(program.logFile());

        QProcess second;
        second.setProcessEnvironment(program.environment());
        second.start(program.bundle() + QStringLiteral("/bin/zantor-astrometry"));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("ZANTOR Astrometry is already running"));
        QCOMPARE(TestSupport::readFile(program.logFile()), before);
        QVERIFY(exists(program.groupFolder() + QStringLiteral("/request")));
        QVERIFY(program.stop());

        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        QCOMPARE(program.logLines().size(), 2);
        QVERIFY(program.stop());
    }

    // The last run's log is kept beside the fresh one, one generation, however that run ended.
    void previousLogKept_data()
    {
        QTest::addColumn<int>("signo");
        QTest::newRow("quit") << int(SIGTERM);
        QTest::newRow("killed outright") << int(SIGKILL);
    }

    void previousLogKept()
    {
        QFETCH(int, signo);
        ProgramFixture program;
        program.addFakeSolver();
        const QString previous = program.logFile() + QStringLiteral(".previous");
        const char *last = nullptr;
        for (const char *run : {"first", "second", "third"}) {
            program.start();
            // The new run has moved the last one's log aside before it writes its own.
            if (last)
                QTRY_VERIFY_WITH_TIMEOUT(program.entries(previous).contains(QStringLiteral("V ") + QLatin1String(last)), 30000);
            QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
            std::unique_ptr<QProcess> client(program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"),
                                                             QStringLiteral("print"), QLatin1String(run)}));
            QVERIFY(client->waitForFinished(30000));
            QCOMPARE(client->exitCode(), 0);
            QVERIFY(program.waitForLog(QStringLiteral("\t") + QLatin1String(run)));
            ::kill(pid_t(program.process().processId()), signo);
            QVERIFY(program.process().waitForFinished(30000));
            last = run;
        }
        const QStringList kept = program.entries(previous);
        QVERIFY2(kept.contains(QStringLiteral("V second")), qPrintable(kept.join(u'|')));
        QVERIFY(!kept.contains(QStringLiteral("V first")));  // one generation only
        QVERIFY(program.entries().contains(QStringLiteral("V third")));
        QVERIFY(!program.entries().contains(QStringLiteral("V second")));
        QCOMPARE(QFileInfo(previous).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // Whatever the engine answers to --version, start-up completes with one of the two banners.
    void engineProbe_data()
    {
        QTest::addColumn<QByteArray>("script");  // empty: no solve-field in the bundle
        QTest::addColumn<QString>("engine");     // the banner after "1.0.0-N, "

        QTest::newRow("version line") << QByteArray("#!/bin/sh\nprintf '0.95\\nmore\\n'\n") << "Astrometry.net engine 0.95, Linux ";
        QTest::newRow("blanks kept") << QByteArray("#!/bin/sh\nprintf '  0.93 \\n'\n") << "Astrometry.net engine   0.93 , Linux ";
        QTest::newRow("only a line feed") << QByteArray("#!/bin/sh\nprintf '\\n'\n") << "Astrometry.net engine , Linux ";
        QTest::newRow("no line feed") << QByteArray("#!/bin/sh\nprintf '0.96'\n") << "Astrometry.net engine 0.96, Linux ";
        QTest::newRow("prints nothing") << QByteArray("#!/bin/sh\nexit 0\n") << "Astrometry.net engine failed to load, Linux ";
        QTest::newRow("failing engine with a line") << QByteArray("#!/bin/sh\necho 0.97\nexit 3\n") << "Astrometry.net engine 0.97, Linux ";
        QTest::newRow("not UTF-8") << QByteArray("#!/bin/sh\nprintf '0.9\\377\\n'\n") << "Astrometry.net engine failed to load, Linux ";
        QTest::newRow("never answers") << QByteArray("#!/bin/sh\nexec sleep 300\n") << "Astrometry.net engine failed to load, Linux ";
        QTest::newRow("keeps running after its line") << QByteArray("#!/bin/sh\necho 0.98\nexec sleep 300\n")
                                                       << "Astrometry.net engine 0.98, Linux ";
        QTest::newRow("cannot start") << QByteArray("#!/no/such/interpreter\n") << "Astrometry.net engine failed to load, Linux ";
        QTest::newRow("missing") << QByteArray() << "Astrometry.net engine failed to load, Linux ";
    }

    void engineProbe()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, engine);
        ProgramFixture program;
        if (!script.isEmpty())
            program.addScript(QStringLiteral("solve-field"), script);
        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        const QString banner = program.logLines().value(0);
        QVERIFY2(QRegularExpression(bannerPattern + QRegularExpression::escape(engine) + QStringLiteral("\\d+\\.\\d+\\.\\d+$"))
                     .match(banner).hasMatch(), qPrintable(banner));
        QVERIFY(!banner.contains(u'\n'));
        // The probe leaves nothing behind: no zombie, no engine still running.
        QTRY_COMPARE(zombiesOf(program.process().processId()), 0);
        QVERIFY(program.stop());
    }

    // A private folder that cannot be trusted is left alone; a fresh one is used, and the log says so.
    void untrustedTemporaryFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link") << "link" << "is a link";
        QTest::newRow("file") << "file" << "is not a folder";
        QTest::newRow("open to others") << "open" << "is open to other users";
        QTest::newRow("another user's") << "foreign" << "belongs to another user";
    }

    void untrustedTemporaryFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ProgramFixture program;
        const QString preferred = program.privateFolder();
        const QString elsewhere = TestSupport::freshFolder(QStringLiteral("elsewhere"));
        const QByteArray path = QFile::encodeName(preferred);
        if (kind == "link") {
            QVERIFY(QFile::link(elsewhere, preferred));
        } else if (kind == "file") {
            TestSupport::writeFile(preferred, "x");
        } else {
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
            if (kind == "open")
                QCOMPARE(::chmod(path.constData(), 0777), 0);
            else if (::getuid() != 0)
                QSKIP("giving a folder to another user needs root");
            else
                QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }
        program.start();
        QString fresh;
        QTRY_VERIFY_WITH_TIMEOUT(!(fresh = [&] {
            for (const QString &d : QDir(program.tmp()).entryList({QStringLiteral("org.zantor.Astrometry-??????")}, QDir::Dirs))
                if (QDir(program.tmp()).absoluteFilePath(d) != preferred)
                    return QDir(program.tmp()).absoluteFilePath(d);
            return QString();
        }()).isEmpty(), 20000);
        const QString log = fresh + QStringLiteral("/Astrometry");
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started"), 30000, log));
        QVERIFY(program.entries(log).contains("E Temporary folder " + preferred + u' ' + reason + "; using " + fresh + " instead"));
        QCOMPARE(QFileInfo(fresh).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), QFile::Permissions());
        QVERIFY(QDir(elsewhere).isEmpty());
        QVERIFY(program.stop());
    }

    // The log file cannot be made: the program says so and serves all the same.
    void unwritableLogFile()
    {
        ProgramFixture program;
        program.addFakeSolver();
        QCOMPARE(::mkdir(QFile::encodeName(program.privateFolder()).constData(), 0700), 0);
        QVERIFY(QDir().mkpath(program.logFile() + QStringLiteral("/blocked")));
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(program.standardError().contains("IPC listener started"), 30000);
        const QByteArray said = program.standardError();
        QVERIFY2(said.contains("Cannot create the log file " + QFile::encodeName(program.logFile())), said.constData());
        QProcess *client = program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("print"), QStringLiteral("hi")});
        QVERIFY(client->waitForFinished(30000));
        QCOMPARE(client->readAllStandardOutput(), QByteArray("hi\n"));
        QCOMPARE(client->exitCode(), 0);
        delete client;
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(program.stop());
    }

    // Without the group folder the window still opens; the log tells why nothing is served.
    void missingGroupFolder()
    {
        ProgramFixture program(ProgramFixture::withoutGroupFolder);
        program.start();
        // The last of the three entries checked: the ones before it are written by then.
        QVERIFY(program.waitForLog("\tCannot use " + program.groupFolder() + "/request: "));
        const QStringList entries = program.entries();
        QCOMPARE(entries.value(1), QStringLiteral("I IPC listener started"));
        QCOMPARE(entries.value(2), QStringLiteral("E Failed to create named pipe for IPC"));
        QVERIFY(entries.value(3).startsWith("V Cannot use " + program.groupFolder() + "/request: "));
        QVERIFY(!QFileInfo::exists(program.groupFolder()));  // never created by the program
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(program.stop());
        QCOMPARE(program.process().exitCode(), 0);
    }

    // The single instance and the client's way to the service belong to the pipes, whatever the
    // temporary folder: another TMPDIR, or a private folder that another user made first.
    void instanceBelongsToThePipes_data()
    {
        QTest::addColumn<QString>("secondTmp");     // TMPDIR of the second start: "same" or "other"
        QTest::addColumn<bool>("foreignPrivate");   // the usual private folder is another user's
        QTest::newRow("same temporary folder") << "same" << false;
        QTest::newRow("another TMPDIR") << "other" << false;
        QTest::newRow("private folder taken by another user") << "same" << true;
    }

    void instanceBelongsToThePipes()
    {
        QFETCH(QString, secondTmp);
        QFETCH(bool, foreignPrivate);
        ProgramFixture program;
        program.addFakeSolver();
        if (foreignPrivate) {
            if (::getuid() != 0)
                QSKIP("giving a folder to another user needs root");
            const QByteArray path = QFile::encodeName(program.privateFolder());
            QCOMPARE(::mkdir(path.constData(), 0755), 0);
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        }
        program.start();
        QTRY_VERIFY_WITH_TIMEOUT(program.standardError().contains("IPC listener started"), 30000);

        QProcess second;
        QProcessEnvironment env = program.environment();
        if (secondTmp == "other")
            env.insert(QStringLiteral("TMPDIR"), TestSupport::freshFolder(QStringLiteral("othertmp")));
        second.setProcessEnvironment(env);
        second.start(program.bundle() + QStringLiteral("/bin/zantor-astrometry"));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("ZANTOR Astrometry is already running"));

        std::unique_ptr<QProcess> client(program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("print"), QStringLiteral("hi")}));
        QVERIFY(client->waitForFinished(30000));
        QCOMPARE(client->readAllStandardOutput(), QByteArray("hi\n"));
        QCOMPARE(client->exitCode(), 0);
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(program.stop());
        QVERIFY(QFileInfo::exists(program.groupFolder()));
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/request")));
    }

    // Quitting while the solver ignores SIGTERM, prints a lot, and its client keeps the answer
    // open without reading: SIGTERM, SIGKILL after the grace, the end of the run in the log, and
    // the program gone.
    void quitWithStuckClient()
    {
        ProgramFixture program;
        program.addFakeSolver();
        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        const int req = ::open(QFile::encodeName(program.groupFolder() + QStringLiteral("/request")).constData(), O_WRONLY | O_CLOEXEC);
        const int resp = ::open(QFile::encodeName(program.groupFolder() + QStringLiteral("/response")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(req >= 0 && resp >= 0);
        const QByteArray request("fake-solver\nignore-term\nmany\n200000\nsleep\n60000\n<<<EOF>>>\n");
        QCOMPARE(::write(req, request.constData(), size_t(request.size())), ssize_t(request.size()));
        ::close(req);
        QVERIFY(program.waitForLog(QStringLiteral("line 000100000 of the relay")));

        QVERIFY(program.stop());
        QCOMPARE(program.process().exitCode(), 0);
        const QStringList entries = program.entries();
        const qsizetype failed = entries.lastIndexOf(QStringLiteral("E Failed"));
        QVERIFY(failed > 0);
        QCOMPARE(entries.value(failed + 1), QStringLiteral("V fake-solver terminated (status 9)"));
        ::close(resp);
    }

    // A program killed outright takes its solver along at once; what the solver started itself is
    // ended by the next start.
    void killedOutright()
    {
        ProgramFixture program;
        std::unique_ptr<QProcess> client;
        const int sleeper = startSolveWithSleeper(program, client);
        QVERIFY(sleeper > 0);
        const QList<qint64> solvers = childrenOf(program.process().processId());
        QCOMPARE(solvers.size(), 1);

        ::kill(pid_t(program.process().processId()), SIGKILL);
        QVERIFY(program.process().waitForFinished(30000));
        QTRY_VERIFY(::kill(pid_t(solvers.first()), 0) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 30000);
        QVERIFY(client->exitCode() != 0);
        const QStringList runFolders = QDir(program.privateFolder()).entryList({QStringLiteral("run-*")}, QDir::Dirs);
        QCOMPARE(runFolders.size(), 1);  // nobody was left to remove it

        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        QTRY_VERIFY(::kill(sleeper, 0) != 0);
        QVERIFY(program.waitForLog(QStringLiteral("Ended 1 process(es) of a solve that the previous run of the service left behind")));
        QVERIFY(!QFileInfo::exists(program.privateFolder() + u'/' + runFolders.first()));
        QVERIFY(program.stop());
    }

    // A line of 50 MB reaches the client whole, and the program's memory stays bounded.
    void hugeLine()
    {
        ProgramFixture program;
        program.addFakeSolver();
        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        const qint64 before = TestSupport::peakMemoryKb(program.process().processId());
        const int req = ::open(QFile::encodeName(program.groupFolder() + QStringLiteral("/request")).constData(), O_WRONLY | O_CLOEXEC);
        const int resp = ::open(QFile::encodeName(program.groupFolder() + QStringLiteral("/response")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(req >= 0 && resp >= 0);
        const QByteArray request("fake-solver\nlong\n50000000\n<<<EOF>>>\n");
        QCOMPARE(::write(req, request.constData(), size_t(request.size())), ssize_t(request.size()));
        ::close(req);
        qint64 total = 0, xs = 0;
        QByteArray tail;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(resp, buf, sizeof buf)) > 0) {
            total += n;
            xs += std::count(buf, buf + n, 'x');
            tail = (tail + QByteArray(buf, int(n))).right(32);
        }
        ::close(resp);
        QCOMPARE(xs, qint64(50000000));
        QCOMPARE(total, qint64(50000000 + 1 + 10));
        QVERIFY(tail.endsWith("x\n<<<EOF>>>\n"));
        QVERIFY(program.waitForLog(QStringLiteral("of 50000000 bytes kept]")));
#if !defined(__SANITIZE_ADDRESS__)
        const qint64 growth = TestSupport::peakMemoryKb(program.process().processId()) - before;
        QVERIFY2(growth < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 kB").arg(growth)));
#endif
        QVERIFY(program.stop());
    }

    // The solver gets its standard streams and nothing else of the program's: no pipe end, no
    // log file, no lock, whatever the window, the speech engine and the system log have opened.
    void solverInheritsNoDescriptors()
    {
        ProgramFixture program;
        program.addFakeSolver();
        program.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        std::unique_ptr<QProcess> client(program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("fds")}));
        QVERIFY(client->waitForFinished(30000));
        QCOMPARE(client->readAllStandardOutput(), QByteArray("0 1 2\n"));
        QVERIFY(program.stop());
    }

    // Quitting while a solve runs ends the solver and everything it started.
    void quitDuringRun()
    {
        ProgramFixture program;
        std::unique_ptr<QProcess> client;
        const int sleeper = startSolveWithSleeper(program, client);
        QVERIFY(sleeper > 0);
        QVERIFY(program.stop());
        QCOMPARE(program.process().exitCode(), 0);
        QTRY_VERIFY(::kill(sleeper, 0) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, 30000);
        QCOMPARE(client->exitCode(), 74);  // the answer broke off
        QVERIFY(program.entries().contains(QStringLiteral("V fake-solver aborted")));
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/request")));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
