// One solver run: classification, the completion report, the relay to the client, cancelling.
#include "ReportRecorder.h"
#include "TestSupport.h"
#include "service/SolverRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// The client's side of a run: the read end of the response pipe, drained on a thread of its own
// (unless told not to read). The service's end is non-blocking, as the listener makes it.
struct Client {
    // Index 0 is the read end that the test drains. Index 1 is the write end passed to process()
    // as the client's descriptor. Both stay -1 until pipe2 succeeds.
    int fds[2] = {-1, -1};
    // Only the reader thread writes this. finish() reads it after joining that thread, so no lock
    // is needed.
    QByteArray received;
    // This stays unjoinable when the Client is built with reads false, which is why finish()
    // checks joinable before joining.
    std::thread reader;

    // With reads false nothing drains the pipe, so once the kernel's pipe buffer is full the
    // service's writes would fail with EAGAIN; the stuck-client tests rely on that.
    explicit Client(bool reads = true)
    {
        // O_CLOEXEC keeps both ends of the pipe out of the solver process that the run starts.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("pipe");
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        if (reads)
            reader = std::thread([this] {
            char buf[65536];
            ssize_t n;
            // The loop ends at end of file, which read returns only once every write end is
            // closed, or on an error.
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                received.append(buf, n);
        });
    }
    // Call after the run: closes the write end and waits for everything to arrive.
    QByteArray finish()
    {
        ::close(fds[1]);
        // Joining before fds[0] is closed keeps the thread from reading a descriptor that is
        // already closed.
        if (reader.joinable())
            reader.join();
        ::close(fds[0]);
        // The thread has ended, so this is everything the service wrote.
        return received;
    }
};

// Each test builds its settings here. The static work folder is made once per process, so every
// call returns the same workingDirectory; the "runs in the group folder" row relies on this when
// it calls setup() twice.
SolverSetup setup()
{
    static const QString work = TestSupport::freshFolder(QStringLiteral("work"));
    SolverSetup s;
    s.libexecDir = TestSupport::fakeLibexec();
    s.workingDirectory = work;
    s.temporaryDirectory = TestSupport::sandbox() + QStringLiteral("/tmp");
    // This is the grace period between SIGTERM and the forced kill. The tests whose solver ignores
    // SIGTERM take at least this long.
    s.killGrace = std::chrono::seconds(2);
    return s;
}

} // namespace

// Each slot drives the real SolverRun against fake-solver in the fake libexec folder. As the
// expected answers show, its arguments act as a list of steps such as print, exit, signal and
// sleep.
class TestSolverRun : public QObject
{
    Q_OBJECT

private slots:
    // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with EPIPE instead of
    // ending the test process. The client-gone tests need this.
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }

    void classify_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("effect");
        using E = SolverRun::Effect;
        const int err = int(MessageType::error), inf = int(MessageType::info), ver = int(MessageType::verbose);
        // The empty line is the only row that is not reported. For it, classify() compares just
        // reported and effect, not text or type.
        QTest::newRow("empty") << "" << false << "" << ver << int(E::none);
        QTest::newRow("did not solve") << "Did not solve (or no WCS file was written)." << true
                                       << "Did not solve (or no WCS file was written)." << err << int(E::clear);
        // Only the form with its full stop is rewritten to "Found 139 sources." and marks a
        // result. Without the full stop, the next row keeps the line verbatim as verbose detail
        // with no effect.
        QTest::newRow("sources") << "simplexy: found 139 sources." << true << "Found 139 sources." << inf << int(E::set);
        QTest::newRow("sources without full stop") << "simplexy: found 139 sources" << true
                                                   << "simplexy: found 139 sources" << ver << int(E::none);
        QTest::newRow("center") << "Field center: (RA,Dec) = (10.7, 41.3) deg." << true
                                << "Field center: (RA,Dec) = (10.7, 41.3) deg." << inf << int(E::set);
        QTest::newRow("size") << "Field size: 3.99 x 3.99 degrees" << true << "Field size: 3.99 x 3.99 degrees" << inf << int(E::set);
        QTest::newRow("rotation") << "Field rotation angle: up is -0.1 degrees E of N" << true
                                  << "Field rotation angle: up is -0.1 degrees E of N" << inf << int(E::set);
        QTest::newRow("parity") << "Field parity: pos" << true << "Field parity: pos" << inf << int(E::set);
        // A result must begin at column zero with exactly these words. This row, "case matters"
        // and "indented" all fall through to verbose with no effect.
        QTest::newRow("per-index miss is only detail") << "Field 1 did not solve (index 16)." << true
                                                      << "Field 1 did not solve (index 16)." << ver << int(E::none);
        QTest::newRow("case matters") << "field center: x" << true << "field center: x" << ver << int(E::none);
        QTest::newRow("indented") << " Field parity: pos" << true << " Field parity: pos" << ver << int(E::none);
        QTest::newRow("anything else") << "Solving..." << true << "Solving..." << ver << int(E::none);
    }

    void classify()
    {
        QFETCH(QString, line);
        QFETCH(bool, reported);
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(int, effect);
        // classify is static, so no run or setup is needed to test it.
        const SolverRun::Classification c = SolverRun::classify(line);
        QCOMPARE(c.reported, reported);
        QCOMPARE(int(c.effect), effect);
        if (reported) {
            QCOMPARE(c.text, text);
            QCOMPARE(int(c.type), type);
        }
    }

    // Below one second the text gives whole milliseconds; from one second on it gives seconds with
    // one decimal, rounded half away from zero. For example, 0.1235 s is 123.5 ms and gives 124,
    // 0.9996 s is 999.6 ms and gives 1000 while staying in milliseconds, and 9.96 s gives 10.0.
    void completion_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("4.26 s") << 4.26 << "Done in 4.3 seconds";
        QTest::newRow("4.25 s rounds half away") << 4.25 << "Done in 4.3 seconds";
        QTest::newRow("exactly 1 s") << 1.0 << "Done in 1.0 seconds";
        QTest::newRow("0.5 s") << 0.5 << "Done in 500 milliseconds";
        QTest::newRow("0.9996 s") << 0.9996 << "Done in 1000 milliseconds";
        QTest::newRow("half a millisecond rounds up") << 0.1235 << "Done in 124 milliseconds";
        QTest::newRow("long") << 125.04 << "Done in 125.0 seconds";
        QTest::newRow("9.96 s") << 9.96 << "Done in 10.0 seconds";
    }

    void completion()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(SolverRun::completionText(seconds), text);
    }

    // What the log and the client see for whole runs of a stand-in solver.
    void run_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("reports");  // after "Processing request..." and the command line
        QTest::addColumn<QString>("failure");      // what the client is told: empty when the run exited 0

        // The blank line reaches the client but produces no report. Each result line gives an info
        // report, and the run closes with Done.
        QTest::newRow("solved")
            << "fake-solver"
            << QStringList{"print", "simplexy: found 12 sources.", "print", "", "print", "Field center: (RA,Dec) = (1, 2) deg.",
                           "print", "Field size: 4 x 4 degrees", "print", "Field rotation angle: up is 0 degrees E of N",
                           "print", "Field parity: pos"}
            << QByteArray("simplexy: found 12 sources.\n\nField center: (RA,Dec) = (1, 2) deg.\nField size: 4 x 4 degrees\n"
                          "Field rotation angle: up is 0 degrees E of N\nField parity: pos\n")
            << QStringList{"I Found 12 sources.", "I Field center: (RA,Dec) = (1, 2) deg.", "I Field size: 4 x 4 degrees",
                           "I Field rotation angle: up is 0 degrees E of N", "I Field parity: pos", "I Done in * milliseconds"} << QString();
        // A clear after set lines ends the run with Failed, yet failure stays empty because the
        // solver exited 0.
        QTest::newRow("solved, then did not solve")
            << "fake-solver" << QStringList{"print", "simplexy: found 3 sources.", "print", "Did not solve (or no WCS file was written)."}
            << QByteArray("simplexy: found 3 sources.\nDid not solve (or no WCS file was written).\n")
            << QStringList{"I Found 3 sources.", "E Did not solve (or no WCS file was written).", "E Failed"} << QString();
        // A run with no result line at all also ends with Failed while its failure stays empty.
        QTest::newRow("no result line") << "fake-solver" << QStringList{"print", "Solving..."} << QByteArray("Solving...\n")
                                        << QStringList{"V Solving...", "E Failed"} << QString();
        // A non-zero exit fills failure and adds a verbose line with the status after Failed.
        QTest::newRow("exit status 2")
            << "fake-solver" << QStringList{"print", "Field parity: pos", "exit", "2"} << QByteArray("Field parity: pos\n")
            << QStringList{"I Field parity: pos", "E Failed", "V fake-solver terminated (status 2)"} << QStringLiteral("fake-solver exited with status 2");
        // Exit status 15 is logged as aborted, like the SIGTERM row below, while the failure text
        // still says "exited".
        QTest::newRow("exit code 15 reads as aborted") << "fake-solver" << QStringList{"exit", "15"} << QByteArray()
                                                       << QStringList{"E Failed", "V fake-solver aborted"} << QStringLiteral("fake-solver exited with status 15");
        QTest::newRow("ended by SIGTERM") << "fake-solver" << QStringList{"print", "x", "signal", "15"} << QByteArray("x\n")
                                          << QStringList{"V x", "E Failed", "V fake-solver aborted"} << QStringLiteral("fake-solver ended by signal 15");
        // Other signals are logged as terminated, with the signal number given as the status. The
        // failure text says "ended by signal".
        QTest::newRow("ended by SIGSEGV") << "fake-solver" << QStringList{"signal", "11"} << QByteArray()
                                          << QStringList{"E Failed", "V fake-solver terminated (status 11)"} << QStringLiteral("fake-solver ended by signal 11");
        // Standard error reaches both the client and the log, interleaved with standard output in
        // the order written.
        QTest::newRow("standard error is merged, in order")
            << "fake-solver" << QStringList{"print", "out", "error", "err", "print", "out again"}
            << QByteArray("out\nerr\nout again\n") << QStringList{"V out", "V err", "V out again", "E Failed"} << QString();
        // The client gets the raw bytes. The log line shows a replacement character where a byte
        // was not UTF-8.
        QTest::newRow("bytes that are not UTF-8 reach the client unchanged")
            << "fake-solver" << QStringList{"raw", "41ff420a", "print", "Field parity: pos"}
            << QByteArray("A\xff" "B\nField parity: pos\n")
            << QStringList{QString::fromUtf8("V A\xef\xbf\xbd" "B"), "I Field parity: pos", "I Done in * milliseconds"} << QString();
        // A final line without a line feed gets one added in the answer.
        QTest::newRow("last line without a line feed") << "fake-solver" << QStringList{"raw", "5a5a"} << QByteArray("ZZ\n")
                                                       << QStringList{"V ZZ", "E Failed"} << QString();
        // Only the line feed ends a line, so a carriage return before it stays in the logged text.
        QTest::newRow("carriage returns are kept") << "fake-solver" << QStringList{"raw", "610d0a"} << QByteArray("a\r\n")
                                                   << QStringList{"V a\r", "E Failed"} << QString();
        QTest::newRow("runs in the group folder") << "fake-solver" << QStringList{"pwd"}
                                                  << (QFile::encodeName(setup().workingDirectory) + '\n')
                                                  << QStringList{"V " + setup().workingDirectory, "E Failed"} << QString();
        // An unknown name starts nothing: the answer is empty, and failure names the requested
        // executable.
        QTest::newRow("not found") << "no-such-solver" << QStringList{"a"} << QByteArray()
                                   << QStringList{"E Failed", "V no-such-solver not found among the executables in "
                                                                  + TestSupport::fakeLibexec()}
                                   << "no-such-solver is not an executable of this service";
        // A name containing a path separator is refused the same way as an unknown name, even
        // though the file it points to exists.
        QTest::newRow("path separator is not found") << "../libexec/fake-solver" << QStringList() << QByteArray()
                                                     << QStringList{"E Failed", "V ../libexec/fake-solver not found among the executables in "
                                                                                    + TestSupport::fakeLibexec()}
                                                     << "../libexec/fake-solver is not an executable of this service";
    }

    void run()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, reports);
        QFETCH(QString, failure);

        ReportRecorder recorder;
        const SolverSetup s = setup();
        Client client;
        // SolverRun is a temporary here: process() runs the solver to its end and only then
        // returns the Outcome.
        const SolverRun::Outcome outcome = SolverRun(s, recorder.reporter()).process(name, arguments, client.fds[1]);
        // finish() closes the write end and joins the reader, so this compares every byte the
        // service relayed.
        QCOMPARE(client.finish(), answer);
        QCOMPARE(outcome.failure, failure);
        QVERIFY(!outcome.clientGone && !outcome.stopped);

        // Every run's reports start with the progress line and the command line, with the name and
        // arguments joined by single spaces.
        QStringList expected{QStringLiteral("I Processing request..."), "V " + (QStringList(name) + arguments).join(u' ')};
        expected += reports;
        const QStringList got = recorder.reports();
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            // escape turns each "*" into "\*", which is then replaced by [0-9]+. So "I Done in *
            // milliseconds" matches "I Done in 57 milliseconds", and the anchoring rejects any
            // extra text.
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(expected[i]).replace(QStringLiteral("\\*"), QStringLiteral("[0-9]+"))));
            QVERIFY2(pattern.match(got[i]).hasMatch(), qPrintable(got[i] + " != " + expected[i]));
        }
        // Progress and outcome are spoken; solver lines are not.
        for (const QString &spoken : recorder.spoken())
            QVERIFY(spoken == "Processing request..." || spoken == "Failed" || spoken.startsWith("Done in "));
    }

    // The pause after the output ends is part of the time, and a run longer than a second is
    // reported in seconds.
    void timing()
    {
        ReportRecorder recorder;
        Client client;
        // The sleep step keeps the solver alive for about a second after its last line. The check
        // below accepts only 1.1 to 1.9 seconds.
        SolverRun(setup(), recorder.reporter()).process(QStringLiteral("fake-solver"),
                                                        {"print", "Field parity: pos", "sleep", "1000"}, client.fds[1]);
        client.finish();
        QVERIFY(QRegularExpression(QStringLiteral("^I Done in 1\\.[1-9] seconds$")).match(recorder.reports().last()).hasMatch());

        recorder.clear();
        Client quick;
        SolverRun(setup(), recorder.reporter()).process(QStringLiteral("fake-solver"), {"print", "Field parity: pos"}, quick.fds[1]);
        quick.finish();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^I Done in (\\d+) milliseconds$")).match(recorder.reports().last());
        QVERIFY(m.hasMatch());
        // Even a run that prints one line and exits at once must report at least 100 ms. This
        // rests on the pause after the output's end being counted.
        QVERIFY(m.captured(1).toInt() >= 100);
    }

    // A client that closes its end while the solver is silent cancels the run: SIGTERM to the
    // whole process group, so the solver's own children go too.
    void clientGoneWhileSilent()
    {
        ReportRecorder recorder;
        // This uses a bare pipe instead of Client, because the reader must close its end after the
        // first line rather than drain to the end.
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        std::thread closer([&] {
            char buf[256];
            // Closing the read end right after this read is what the run sees as the client
            // leaving.
            ssize_t n = ::read(fds[0], buf, sizeof buf);  // the first line: the sleeper's pid
            const QByteArray line(buf, int(std::max<ssize_t>(n, 0)));
            // The pid is taken as the second space-separated word of the first line, trimmed of
            // its line feed. A failed read leaves the line empty, toInt gives 0, and the
            // sleeperPid check fails.
            sleeperPid = line.split(' ').value(1).trimmed().toInt();
            ::close(fds[0]);
        });
        QElapsedTimer t;
        t.start();
        // Without cancelling, the 60000 ms sleep would hold the run for a minute, while the
        // elapsed check allows at most 30 seconds.
        SolverRun(setup(), recorder.reporter()).process(QStringLiteral("fake-solver"), {"spawn-sleeper", "sleep", "60000"}, fds[1]);
        closer.join();
        ::close(fds[1]);
        QVERIFY(t.elapsed() < 30000);
        // These are the last two reports: the SIGTERM sent on cancelling is logged as aborted.
        QCOMPARE(recorder.reports().mid(recorder.reports().size() - 2),
                 (QStringList{"E Failed", "V fake-solver aborted"}));
        QVERIFY(sleeperPid > 0);
        // kill with signal 0 only tests whether the pid still exists, and QTRY_VERIFY retries
        // until it does not.
        QTRY_VERIFY(::kill(sleeperPid, 0) != 0);  // reaped by init: it was ended with the group
    }

    // A solver that ignores SIGTERM is killed after the grace period; nothing hangs.
    void clientGoneSolverIgnoresTerm()
    {
        ReportRecorder recorder;
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        std::thread closer([&] {
            char buf[16];
            // This blocks until the solver's first output, by which time the ignore-term step has
            // already run. Closing the read end then cancels the run.
            [[maybe_unused]] ssize_t n = ::read(fds[0], buf, sizeof buf);  // it ignores SIGTERM by now
            ::close(fds[0]);
        });
        SolverRun(setup(), recorder.reporter()).process(QStringLiteral("fake-solver"),
                                                        {"ignore-term", "print", "x", "sleep", "60000"}, fds[1]);
        closer.join();
        ::close(fds[1]);
        // Status 9 comes from the forced kill after killGrace, because SIGTERM was ignored.
        QCOMPARE(recorder.reports().mid(recorder.reports().size() - 2),
                 (QStringList{"E Failed", "V fake-solver terminated (status 9)"}));
    }

    // The wake descriptor (the program quitting) ends a run in progress.
    void wakeEndsRun()
    {
        ReportRecorder recorder;
        Client client;
        // The eventfd counter starts at 0, and the run receives the descriptor as the third
        // constructor argument.
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        std::thread waker([&] {
            ::usleep(300000);
            // eventfd takes 8-byte writes. Adding 1 makes the descriptor readable, which the run
            // takes as the order to end.
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
        });
        SolverRun(setup(), recorder.reporter(), wake).process(QStringLiteral("fake-solver"), {"sleep", "60000"}, client.fds[1]);
        waker.join();
        client.finish();
        ::close(wake);
        // The wake ends the solver the same way as SIGTERM, so it is logged as aborted.
        QCOMPARE(recorder.reports().last(), QStringLiteral("V fake-solver aborted"));
    }

    // Each run has a TMP of its own inside the private folder, its only environment variable,
    // and nothing of it is left once the run is over, however it ended.
    void runFolder_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("clientLeaves");
        // The env step prints TMP as the first line. The tmpfile step prints the path of a file it
        // leaves behind in that folder.
        QTest::newRow("ends normally") << QStringList{"env", "tmpfile"} << false;
        QTest::newRow("fails") << QStringList{"env", "tmpfile", "exit", "3"} << false;
        QTest::newRow("cancelled by the client") << QStringList{"env", "tmpfile", "sleep", "60000"} << true;
    }

    void runFolder()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, clientLeaves);
        SolverSetup s = setup();
        // Each row gets a fresh private folder, so the emptiness check at the end sees only this
        // run's traces.
        s.temporaryDirectory = TestSupport::freshFolder(QStringLiteral("private"));
        ReportRecorder recorder;
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        QByteArray received;
        std::thread reader([&] {
            char buf[4096];
            ssize_t n;
            // Reading stops after the line ending in "leftover". In the cancelled row the solver
            // is still sleeping at that point.
            while (!received.contains("leftover\n") && (n = ::read(fds[0], buf, sizeof buf)) > 0)
                received.append(buf, n);
            // Closing here, while the run is still going, cancels it. In the other rows the read
            // end stays open until process() has returned.
            if (clientLeaves)
                ::close(fds[0]);
        });
        SolverRun(s, recorder.reporter()).process(QStringLiteral("fake-solver"), steps, fds[1]);
        reader.join();
        ::close(fds[1]);
        if (!clientLeaves)
            ::close(fds[0]);

        const QList<QByteArray> lines = received.split('\n');
        QCOMPARE(lines.value(0).left(4), QByteArray("TMP="));
        const QString tmp = QFile::decodeName(lines.value(0).mid(4));
        // Each run folder sits directly in temporaryDirectory, with a name starting with "run-".
        QVERIFY2(tmp.startsWith(s.temporaryDirectory + QStringLiteral("/run-")), qPrintable(tmp));
        QCOMPARE(lines.value(1), QFile::encodeName(tmp) + "/tmp.fits.leftover");
        // This is checked after process() returns: in all three rows, the run folder and the file
        // left in it must be gone.
        QVERIFY(!QFileInfo::exists(tmp));
        QVERIFY(QDir(s.temporaryDirectory).isEmpty());
    }

    // A line of any length reaches the client whole; the log keeps its beginning, marked as cut.
    void longLine()
    {
        ReportRecorder recorder;
        Client client;
        SolverRun(setup(), recorder.reporter()).process(QStringLiteral("fake-solver"),
                                                        {"long", "3000000", "print", "after"}, client.fds[1]);
        const QByteArray answer = client.finish();
        // 3,000,000 x's plus the line feed plus the six bytes of "after\n" make 3,000,007 bytes.
        QCOMPARE(answer.size(), 3000000 + 1 + 6);
        QCOMPARE(answer.count('x'), 3000000);
        QVERIFY(answer.endsWith("x\nafter\n"));
        const QStringList reports = recorder.reports();
        // Index 2 is the first solver line, after the progress and command-line reports.
        const QString cut = reports.value(2);
        // The log keeps exactly logLineLimit characters, then a marker saying how much of the
        // 3,000,000 bytes was kept.
        QVERIFY2(cut.startsWith("V " + QString(SolverRun::logLineLimit, u'x') + QStringLiteral(" … [line cut: ")), qPrintable(cut.left(40)));
        QVERIFY(cut.endsWith(QStringLiteral("of 3000000 bytes kept]")));
        QVERIFY(cut.size() < SolverRun::logLineLimit + 100);
        QCOMPARE(reports.value(3), QStringLiteral("V after"));
    }

    // The solver reads nothing of ours: its standard input is empty, whatever the service's is.
    void standardInputIsEmpty()
    {
        // held[1] stays open during the run, so a read of held[0] would block for good rather than
        // return end of file.
        int held[2];
        QVERIFY(::pipe2(held, O_CLOEXEC) == 0);
        // saved keeps the test's own standard input so it can be restored after the run.
        const int saved = ::dup(STDIN_FILENO);
        QVERIFY(::dup2(held[0], STDIN_FILENO) == STDIN_FILENO);  // a terminal that never types
        ReportRecorder recorder;
        Client client;
        SolverRun(setup(), recorder.reporter()).process(QStringLiteral("fake-solver"), {"stdin"}, client.fds[1]);
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        ::close(held[0]);
        ::close(held[1]);
        // The stdin step prints how many bytes it read. Zero shows the solver got end of file at
        // once instead of the held pipe.
        QCOMPARE(client.finish(), QByteArray("stdin 0 bytes\n"));
    }

    // A client that does not read cannot hold the run, or the service, for ever: the run is
    // cancelled once too much waits for it, or once the rest has waited too long.
    void stuckClient_data()
    {
        QTest::addColumn<QStringList>("steps");
        // 200000 lines at 68 bytes each, as counted in slowClient, come to about 13.6 MB. That is
        // far over the 1 MiB backlog while the solver keeps sleeping.
        QTest::newRow("more than the backlog holds") << QStringList{"many", "200000", "sleep", "60000"};
        // 4000 lines come to about 272 KB: under the backlog, but more than a default Linux pipe
        // holds. So after the solver exits, the rest waits past the 500 ms stall limit.
        QTest::newRow("the rest after the end") << QStringList{"many", "4000"};
    }

    void stuckClient()
    {
        QFETCH(QStringList, steps);
        SolverSetup s = setup();
        // Small limits let both rows end within a second or so.
        s.clientBacklogLimit = 1024 * 1024;
        s.clientStallLimit = std::chrono::milliseconds(500);
        ReportRecorder recorder;
        // Nothing reads, so the pipe fills and the rest of the output has to wait in the service's
        // backlog.
        Client client(false);
        const SolverRun::Outcome outcome = SolverRun(s, recorder.reporter()).process(QStringLiteral("fake-solver"), steps, client.fds[1]);
        client.finish();
        QVERIFY(outcome.clientGone);
        const QStringList reports = recorder.reports();
        QVERIFY(reports.contains(QStringLiteral("V The client stopped reading the answer; the run is cancelled")));
        QVERIFY(reports.contains(QStringLiteral("E Failed")));
    }

    // A client slower than the solver loses nothing: the solver waits for it, memory stays bounded,
    // and the run is not taken for stuck while the client keeps taking.
    void slowClient()
    {
        SolverSetup s = setup();
        // A 64 KiB backlog is far below the roughly 2 MB this solver prints, so the count below
        // holds only if the solver is held back rather than its output dropped.
        s.clientBacklogLimit = 64 * 1024;
        s.clientStallLimit = std::chrono::seconds(2);
        ReportRecorder recorder;
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        qint64 received = 0;
        std::thread reader([&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
                received += n;
                ::usleep(200);  // far slower than the solver prints
            }
        });
        const SolverRun::Outcome outcome =
            SolverRun(s, recorder.reporter()).process(QStringLiteral("fake-solver"), {"many", "30000", "print", "Field parity: pos"}, fds[1]);
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
        QVERIFY(!outcome.clientGone);
        // 30000 × 68 is 2,040,000 bytes, and "Field parity: pos\n" adds 18, for 2,040,018 in all.
        QCOMPARE(received, qint64(30000) * 68 + 18);  // 68 bytes a line, then "Field parity: pos\n"
        QVERIFY(recorder.reports().last().startsWith(QStringLiteral("I Done in ")));
    }

    // Quitting while the client reads nothing and the solver ignores SIGTERM: nothing waits on
    // the client, the solver is killed after the grace period, and the end is reported.
    void wakeWithStuckClient()
    {
        ReportRecorder recorder;
        // With no reader and 20000 lines printed before the sleep, the run has a full pipe and a
        // backlog when the wake comes.
        Client client(false);
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        std::thread waker([&] {
            ::usleep(500000);
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
        });
        // The 500 ms delay lets the output pile up before the wake. Because of ignore-term, only
        // the forced kill after killGrace can end the solver.
        const SolverRun::Outcome outcome = SolverRun(setup(), recorder.reporter(), wake)
                                               .process(QStringLiteral("fake-solver"), {"ignore-term", "many", "20000", "sleep", "60000"}, client.fds[1]);
        waker.join();
        client.finish();
        ::close(wake);
        // A run ended by the wake descriptor is marked stopped rather than clientGone.
        QVERIFY(outcome.stopped);
        QCOMPARE(recorder.reports().mid(recorder.reports().size() - 2),
                 (QStringList{"E Failed", "V fake-solver terminated (status 9)"}));
    }

private:
    // The closer thread in clientGoneWhileSilent sets this, and it is read only after that thread
    // is joined.
    int sleeperPid = 0;
};

// QTEST_GUILESS_MAIN builds a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSolverRun)
#include "tst_solverrun.moc"
