// zantor-solve against the running program: answers, failures, waiting, refusals, cancelling, a
// service that dies; and, in this process, how it makes solve-field's paths absolute.
#include "ProgramFixture.h"

#include "client/SolveFieldArguments.h"
#include "client/UniqueFd.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <fcntl.h>
#include <optional>

namespace {

QStringList fake(const QStringList &steps)
{
    return QStringList{QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("--")} + steps;
}

struct Finished {
    int code;
    QByteArray out;
    QByteArray err;
};

Finished finish(QProcess *p)
{
    // A client still running after a minute is a hang: -2, and deleting it ends it.
    const bool ended = p->waitForFinished(60000);
    Finished f{!ended ? -2 : p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAllStandardOutput(),
               p->readAllStandardError()};
    delete p;
    return f;
}

std::vector<std::string> toStd(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

QStringList fromStd(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &s : list)
        out.append(QString::fromStdString(s));
    return out;
}

// Whether the process has the file at `path` open.
bool holdsOpen(qint64 pid, const QString &path)
{
    QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::Files | QDir::System);
    while (it.hasNext()) {
        if (QFile::symLinkTarget(it.next()) == path)
            return true;
    }
    return false;
}

} // namespace

class TestClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramFixture> program;

    void startProgram()
    {
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
    }

    // zantor-solve started in the working folder `folder`.
    QProcess *clientIn(const QString &folder, const QStringList &arguments)
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(program->environment());
        p->setWorkingDirectory(folder);
        p->start(program->bundle() + QStringLiteral("/bin/zantor-solve"), arguments);
        return p;
    }

private slots:
    void init()
    {
        program = std::make_unique<ProgramFixture>();
        program->addFakeSolver();
    }
    void cleanup() { program.reset(); }

    void notRunning()
    {
        const Finished f = finish(program->client(fake({"print", "x"})));
        QCOMPARE(f.code, 69);
        QVERIFY(f.err.contains("not running"));
        QVERIFY(f.out.isEmpty());
    }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: zantor-solve");
        QTest::newRow("--exec without its value") << QStringList{"--exec"} << 64 << QByteArray("--exec needs a value");
        QTest::newRow("line break in an argument") << QStringList{"--", "a\nb"} << 64 << QByteArray("line break");
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        startProgram();
        const Finished f = finish(program->client(arguments));
        QCOMPARE(f.code, code);
        QVERIFY2((f.out + f.err).contains(said), (f.out + f.err).constData());
        QVERIFY(!program->entries().contains(QStringLiteral("I Processing request...")));
    }

    // The service takes UTF-8 only and would drop such a request unanswered: the client says why.
    void argumentNotUtf8()
    {
        startProgram();
        auto *p = new QProcess;
        p->setProcessEnvironment(program->environment());
        p->start(QStringLiteral("/bin/bash"), {"-c", "exec \"$0\" --exec fake-solver -- print \"$(printf 'caf\\351')\"",
                                               program->bundle() + QStringLiteral("/bin/zantor-solve")});
        const Finished f = finish(p);
        QCOMPARE(f.code, 64);
        QVERIFY2(f.err.contains("not UTF-8"), f.err.constData());
    }

    // Only a finite number of seconds above 0 and up to a million is a time-out; the run below
    // takes a moment, so a figure that wrapped to a few milliseconds would cut it short.
    void timeout_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<bool>("accepted");
        for (const char *wrong : {"nan", "inf", "-inf", "-1", "0", "1e7", "1000000.5", "4294967.3", "abc", "soon", "5s", ""})
            QTest::addRow("%s", *wrong ? wrong : "empty") << QString::fromLatin1(wrong) << false;
        for (const char *right : {"600", "1e6", "0.75e3", "1000000"})
            QTest::addRow("%s", right) << QString::fromLatin1(right) << true;
    }

    void timeout()
    {
        QFETCH(QString, seconds);
        QFETCH(bool, accepted);
        startProgram();
        const Finished f = finish(program->client(QStringList{"--timeout", seconds} + fake({"sleep", "300", "print", "done"})));
        if (accepted) {
            QCOMPARE(f.code, 0);
            QCOMPARE(f.out, QByteArray("done\n"));
        } else {
            QCOMPARE(f.code, 64);
            QVERIFY2(f.err.contains("--timeout needs a number of seconds above 0 and at most 1000000"), f.err.constData());
            QVERIFY(f.out.isEmpty());
            QVERIFY(!program->entries().contains(QStringLiteral("I Processing request...")));
        }
    }

    // Every line as printed, in order, then exit 0; the service's own reports stay in its log.
    void answer()
    {
        startProgram();
        const Finished f = finish(program->client(fake({"print", "one", "print", "", "error", "two", "print", "  three  "})));
        QCOMPARE(f.code, 0);
        QCOMPARE(f.out, QByteArray("one\n\ntwo\n  three  \n"));
        QVERIFY(program->waitForLog(QStringLiteral("Failed")));
    }

    // A solver's line of any length reaches standard output unchanged, and the client holds
    // only a bounded part of it, however long it is.
    void hugeLine()
    {
        startProgram();
        QProcess *p = program->client(fake({"long", "50000000", "print", "after"}));
        qint64 total = 0, xs = 0, peakKb = 0;
        QByteArray tail;
        const auto take = [&](const QByteArray &got) {
            total += got.size();
            xs += got.count('x');
            tail = (tail + got).right(16);
        };
        connect(p, &QProcess::readyReadStandardOutput, p, [&] {
            take(p->readAllStandardOutput());
            peakKb = std::max(peakKb, TestSupport::peakMemoryKb(p->processId()));
        });
        const Finished f = finish(p);
        take(f.out);
        QCOMPARE(f.code, 0);
        QCOMPARE(xs, qint64(50000000));
        QCOMPARE(total, qint64(50000000 + 1 + 6));
        QVERIFY(tail.endsWith("x\nafter\n"));
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(peakKb > 0 && peakKb < 32 * 1024, qPrintable(QStringLiteral("the client's peak memory was %1 kB").arg(peakKb)));
#endif
    }

    // A run the service could not carry out ends with status 1 and the service's reason on
    // standard error, after the solver's own lines; a run that exited 0 ends with 0 whatever it
    // printed, even a line that looks like the service's.
    void outcome_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("unknown executable")
            << QStringList{"--exec", "no-such-solver", "--", "x"} << 1 << QByteArray()
            << QByteArray("zantor-solve: the service could not run the request: no-such-solver is not an executable of this service\n");
        QTest::newRow("exit status 2") << fake({"print", "before", "exit", "2"}) << 1 << QByteArray("before\n")
                                       << QByteArray("could not run the request: fake-solver exited with status 2\n");
        QTest::newRow("ended by a signal") << fake({"print", "before", "signal", QString::number(SIGUSR1)}) << 1
                                           << QByteArray("before\n")
                                           << QStringLiteral("could not run the request: fake-solver ended by signal %1\n")
                                                  .arg(SIGUSR1).toUtf8();
        QStringList many = fake({});
        for (int i = 0; i < 5000; ++i)
            many.append(QStringLiteral("x"));
        QTest::newRow("request too long") << many << 1 << QByteArray()
                                          << QByteArray("could not run the request: the request is too long\n");
        QTest::newRow("exit status 0") << fake({"print", "done"}) << 0 << QByteArray("done\n") << QByteArray();
        QTest::newRow("the solver's own look-alike line")
            << fake({"print", "message: Failed: not the service", "print", "after"}) << 0
            << QByteArray("message: Failed: not the service\nafter\n") << QByteArray();
    }

    void outcome()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, said);
        startProgram();
        const Finished f = finish(program->client(arguments));
        QCOMPARE(f.code, code);
        QCOMPARE(f.out, out);
        if (said.isEmpty())
            QVERIFY2(!f.err.contains("could not run"), f.err.constData());
        else
            QVERIFY2(f.err.endsWith(said), f.err.constData());
    }

    // solve-field runs in the group folder: a relative path of the client's reaches it absolute.
    // Here the bundle's solve-field is the stand-in, which prints what it is given.
    void relativePaths_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out");  // %1: the client's working folder
        QTest::newRow("image") << QStringList{"--", "print", "m31.fits"} << "%1/m31.fits\n";
        QTest::newRow("option value") << QStringList{"print", "-Dsolved"} << "-D%1/solved\n";
        QTest::newRow("another executable")
            << QStringList{"--exec", "fake-solver", "--", "print", "m31.fits"} << "m31.fits\n";
    }

    void relativePaths()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        program->linkExecutable(QStringLiteral("solve-field"), TestSupport::fakeLibexec() + QStringLiteral("/fake-solver"));
        const QString images = TestSupport::freshFolder(QStringLiteral("images"));
        TestSupport::writeFile(images + QStringLiteral("/m31.fits"), "SIMPLE");
        startProgram();
        const Finished f = finish(clientIn(images, arguments));
        QCOMPARE(f.code, 0);
        QCOMPARE(QString::fromUtf8(f.out), QString(out).replace(QStringLiteral("%1"), images));
    }

    // The same with the real solve-field: an image and an output folder given relative to the
    // client's folder, as typed at a prompt, and the results land there, under the --out name.
    void realSolveWithRelativePaths()
    {
        program->addRealEngine();
        const QString images = TestSupport::freshFolder(QStringLiteral("night"));
        QProcess render;
        render.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"),
                     {"--ra", "83.8", "--dec", "-5.4", "--width-deg", "4", "--out", images + QStringLiteral("/orion.fits")});
        QVERIFY(render.waitForFinished(120000));
        QCOMPARE(render.exitCode(), 0);
        startProgram();
        const Finished f = finish(clientIn(images, {"--timeout", "300", "--", "--overwrite", "--no-plots", "--scale-units",
                                                    "degwidth", "--scale-low", "2", "--scale-high", "8", "--dir",
                                                    "solved", "--out", "belt", "orion.fits"}));
        QCOMPARE(f.code, 0);
        QVERIFY2(f.out.contains("Field center: (RA,Dec)"), f.out.constData());
        QVERIFY(QFileInfo::exists(images + QStringLiteral("/solved/belt.wcs")));
        QVERIFY(!QFileInfo::exists(program->groupFolder() + QStringLiteral("/solved")));
    }

    void absolutePaths_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("sent");  // %1: the working folder
        const auto row = [](const char *name, const QStringList &arguments, const QStringList &sent) {
            QTest::newRow(name) << arguments << sent;
        };
        row("existing file", {"m31.fits"}, {"%1/m31.fits"});
        row("existing folder", {"images"}, {"%1/images"});
        row("missing file", {"m33.fits"}, {"m33.fits"});
        row("absolute file", {"/data/m31.fits"}, {"/data/m31.fits"});
        row("URL, even one that is also a path here", {"http://example.org/m31.fits"}, {"http://example.org/m31.fits"});
        row("among options", {"--overwrite", "m31.fits", "-p"}, {"--overwrite", "%1/m31.fits", "-p"});
        row("--opt value", {"--dir", "out"}, {"--dir", "%1/out"});
        row("--opt=value", {"--dir=out"}, {"--dir=%1/out"});
        row("-X value", {"-D", "out"}, {"-D", "%1/out"});
        row("-Xvalue", {"-Dout"}, {"-D%1/out"});
        row("flags clustered before -X", {"-pOW", "out.wcs", "m31.fits"}, {"-pOW", "%1/out.wcs", "%1/m31.fits"});
        row("flags clustered before -Xvalue", {"-pOWout.wcs"}, {"-pOW%1/out.wcs"});
        row("abbreviated long name", {"--new-f", "new.fits"}, {"--new-f", "%1/new.fits"});
        row("parent folder, lexically", {"--temp-dir", "../scratch"}, {"--temp-dir", "%1/../scratch"});
        row("each path option", {"-b", "a", "--config", "b", "--plot-bg", "c", "-Z", "d", "-i", "e", "-n", "f", "-U", "g",
                                 "--axy", "h", "-C", "i", "-S", "j", "-I", "k", "-M", "l", "-R", "m", "-j", "n", "-B", "o",
                                 "-P", "p", "-k", "q", "-V", "r", "--predistort", "s", "--source-extractor-config", "t",
                                 "-m", "u"},
            {"-b", "%1/a", "--config", "%1/b", "--plot-bg", "%1/c", "-Z", "%1/d", "-i", "%1/e", "-n", "%1/f", "-U", "%1/g",
             "--axy", "%1/h", "-C", "%1/i", "-S", "%1/j", "-I", "%1/k", "-M", "%1/l", "-R", "%1/m", "-j", "%1/n", "-B",
             "%1/o", "-P", "%1/p", "-k", "%1/q", "-V", "%1/r", "--predistort", "%1/s", "--source-extractor-config", "%1/t",
             "-m", "%1/u"});
        // "2" names a file here too: a value is never taken for an operand.
        row("values that are not paths", {"--scale-low", "2", "-L", "2", "-H2", "--scale-high=2", "2"},
            {"--scale-low", "2", "-L", "2", "-H2", "--scale-high=2", "%1/2"});
        row("--out is a base name", {"--out", "m31.fits", "-o", "m31.fits", "-om31.fits", "--out=m31.fits"},
            {"--out", "m31.fits", "-o", "m31.fits", "-om31.fits", "--out=m31.fits"});
        row("--source-extractor-path is a command", {"--source-extractor-path", "images"},
            {"--source-extractor-path", "images"});
        row("output name patterns", {"--wcs", "%s.wcs", "-N%s-new.fits"}, {"--wcs", "%s.wcs", "-N%s-new.fits"});
        row("none and -", {"--new-fits", "none", "-W", "-", "--corr=none"}, {"--new-fits", "none", "-W", "-", "--corr=none"});
        row("a value that looks like an option", {"--dir", "--", "m31.fits"}, {"--dir", "%1/--", "%1/m31.fits"});
        row("-- ends the options", {"--", "-pO", "--dir"}, {"--", "%1/-pO", "--dir"});
        row("without --, flags", {"-pO"}, {"-pO"});
    }

    void absolutePaths()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, sent);
        const QString folder = TestSupport::freshFolder(QStringLiteral("cwd"));
        for (const char *file : {"m31.fits", "2", "-pO", "http:/example.org/m31.fits"}) {
            QDir().mkpath(QFileInfo(folder + u'/' + QLatin1String(file)).path());
            TestSupport::writeFile(folder + u'/' + QLatin1String(file), "SIMPLE");
        }
        QDir().mkpath(folder + QStringLiteral("/images"));
        QStringList expected;
        for (const QString &s : sent)
            expected.append(s.contains(QStringLiteral("%1")) ? s.arg(folder) : s);

        const auto result = SolveFieldArguments(folder.toStdString()).withAbsolutePaths(toStd(arguments));
        QVERIFY(result);
        QCOMPARE(fromStd(*result), expected);
    }

    // With its working folder gone, the client cannot make a relative path absolute: it says so
    // rather than send a path that would mean a file of the group folder.
    void absolutePathsWithoutFolder()
    {
        std::string unresolved;
        QVERIFY(!SolveFieldArguments({}).withAbsolutePaths({"--overwrite", "--dir", "out"}, &unresolved));
        QCOMPARE(unresolved, std::string("out"));
        QVERIFY(SolveFieldArguments({}).withAbsolutePaths({"--dir", "/tmp/out", "http://example.org/m31.fits"}));
    }

    // The options table is the installed solve-field's: the same names, the same values taken.
    void optionsAreSolveFields()
    {
        for (const SolveFieldArguments::Option &o : SolveFieldArguments::options()) {
            QStringList forms{QStringLiteral("--") + QString::fromLatin1(o.longName.data(), qsizetype(o.longName.size()))};
            if (o.shortName)
                forms.append(QStringLiteral("-") + QLatin1Char(o.shortName));
            for (const QString &form : forms) {
                QProcess p;
                p.setStandardInputFile(QProcess::nullDevice());
                p.start(QStringLiteral(ZANTOR_SOLVE_FIELD), {form});
                QVERIFY(p.waitForFinished(30000));
                const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
                QVERIFY2(!said.contains("unrecognized option") && !said.contains("invalid option") && !said.contains("ambiguous"),
                         qPrintable(form));
                const bool takesValue = said.contains("requires an argument");
                QVERIFY2(takesValue == (o.value != SolveFieldArguments::Value::none), qPrintable(form));
            }
        }
    }

    // Clients started together each get their own answer, one after the other.
    void clientsTakeTurns()
    {
        startProgram();
        QList<QProcess *> clients;
        for (int i = 0; i < 5; ++i)
            clients.append(program->client(fake({"print", QStringLiteral("client %1").arg(i), "sleep", "100",
                                                 "print", QStringLiteral("client %1 again").arg(i)})));
        for (int i = 0; i < clients.size(); ++i) {
            const Finished f = finish(clients[i]);
            QCOMPARE(f.code, 0);
            QCOMPARE(f.out, QStringLiteral("client %1\nclient %1 again\n").arg(i).toUtf8());
        }
        // The turns are taken through the lock in the group folder, private to the user.
        const QFileInfo lock(program->groupFolder() + QStringLiteral("/Astrometry.clients.lock"));
        QVERIFY(lock.isFile());
        QCOMPARE(int(lock.permissions() & 0x0077), 0);
    }

    // While a long run is served: --no-wait gives up; a waiting client says so and is served
    // as soon as the run is over (here: cancelled once the waiting client has said so).
    void busyService()
    {
        startProgram();
        QProcess *longRun = program->client(fake({"print", "started", "sleep", "60000"}));
        QTRY_VERIFY_WITH_TIMEOUT(program->entries().contains(QStringLiteral("V started")), 30000);

        const Finished refused = finish(program->client(QStringList{"--no-wait"} + fake({"print", "x"})));
        QCOMPARE(refused.code, 75);
        QVERIFY(refused.err.contains("busy"));

        QProcess *waiting = program->client(fake({"print", "mine"}));
        QByteArray waitingErr;
        QTRY_VERIFY_WITH_TIMEOUT((waitingErr += waiting->readAllStandardError()).contains("waiting"), 30000);
        ::kill(pid_t(longRun->processId()), SIGINT);
        const Finished first = finish(longRun);
        QCOMPARE(first.code, 130);
        QCOMPARE(first.out, QByteArray("started\n"));

        const Finished waited = finish(waiting);
        QCOMPARE(waited.code, 0);
        QCOMPARE(waited.out, QByteArray("mine\n"));
    }

    // Time running out, Ctrl-C, and nobody reading the client's output any more all close the
    // pipes, and the service ends the run.
    void cancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::newRow("timeout") << "timeout" << 124;
        QTest::newRow("Ctrl-C") << "interrupt" << 130;
        QTest::newRow("output closed") << "output" << 128 + SIGPIPE;
    }

    void cancel()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        startProgram();
        const QStringList steps = fake({"print", "started", "sleep", "300", "print", "more", "sleep", "60000"});
        QProcess *client = nullptr;
        if (how == "output") {
            // The reader is `head -n 1`, as on a command line: it goes after the first line.
            client = new QProcess;
            client->setProcessEnvironment(program->environment());
            client->start(QStringLiteral("/bin/bash"),
                          QStringList{"-c", "\"$0\" \"$@\" | head -n 1; exit ${PIPESTATUS[0]}",
                                      program->bundle() + QStringLiteral("/bin/zantor-solve")} + steps);
        } else {
            client = program->client(how == "timeout" ? QStringList{"--timeout", "1.5"} + steps : steps);
        }
        if (how == "interrupt") {
            QTRY_VERIFY_WITH_TIMEOUT(program->entries().contains(QStringLiteral("V started")), 30000);
            ::kill(pid_t(client->processId()), SIGINT);
        }
        const Finished f = finish(client);
        QCOMPARE(f.code, code);
        QCOMPARE(f.out, how == "timeout" ? QByteArray("started\nmore\n") : QByteArray("started\n"));
        QVERIFY(program->waitForLog(QStringLiteral("fake-solver aborted")));
        const QStringList entries = program->entries();
        QCOMPARE(entries.mid(entries.size() - 2), (QStringList{"E Failed", "V fake-solver aborted"}));
        // The service is free again.
        QCOMPARE(finish(program->client(fake({"print", "next"}))).out, QByteArray("next\n"));
    }

    // The service dies while a client waits: the client notices and ends, with 69 when nothing
    // of the answer had come yet and 74 when the answer broke off; afterwards a client says that
    // nothing is running (the dead service's lock does not count).
    void serviceDies_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("before it opens the response pipe") << "stopped" << 69 << QByteArray();
        QTest::newRow("before the first line") << "silent" << 69 << QByteArray();
        QTest::newRow("in the middle of the answer") << "started" << 74 << QByteArray("started\n");
    }

    void serviceDies()
    {
        QFETCH(QString, when);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        startProgram();
        QProcess *client = nullptr;
        UniqueFd requestEnd;
        if (when == "stopped") {
            // The state just after the service's open of the request pipe has returned: the
            // service stopped, the pipe's reading end held (here by the test), so the client gets
            // in and sends its request, and nobody opens the response pipe.
            ::kill(pid_t(program->process().processId()), SIGSTOP);
            const QByteArray request = QFile::encodeName(program->groupFolder() + QStringLiteral("/request"));
            requestEnd.reset(::open(request.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            QVERIFY(requestEnd.valid());
            client = program->client(fake({"print", "x"}));
            const QString response = program->groupFolder() + QStringLiteral("/response");
            QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(client->processId(), response), 30000);
        } else if (when == "silent") {
            client = program->client(fake({"sleep", "60000"}));
            QTRY_VERIFY_WITH_TIMEOUT(program->entries().contains(QStringLiteral("V fake-solver sleep 60000")), 30000);
        } else {
            client = program->client(fake({"print", "started", "sleep", "60000"}));
            QTRY_VERIFY_WITH_TIMEOUT(program->entries().contains(QStringLiteral("V started")), 30000);
        }
        QVERIFY(program->stop(SIGKILL));
        const Finished f = finish(client);
        QCOMPARE(f.code, code);
        QCOMPARE(f.out, out);
        QVERIFY2(f.err.contains(code == 69 ? "service stopped" : "broke off"), f.err.constData());
        QCOMPARE(finish(program->client(fake({"print", "x"}))).code, 69);
    }
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
