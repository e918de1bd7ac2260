// The program without a window, as on a server or as a user service: no display of any kind, not
// even Qt's offscreen one, and whatever sound device the machine has (on a server, none).
#include "ProgramFixture.h"

#include <memory>
#include <sys/stat.h>

namespace {

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    // Serves a request, keeps its log, refuses a second copy and quits cleanly on SIGTERM, with
    // speech and the bell on: the voice speaks every start and end of a run, and every other
    // entry rings the bell.
    void servesWithoutDisplay()
    {
        ProgramFixture program;
        program.withoutDisplay();
        program.addFakeSolver();
        program.setSetting(QStringLiteral("logger.enableSpeach"), true);
        program.setSetting(QStringLiteral("logger.enableBell"), true);
        program.start({QStringLiteral("--headless")});
        QVERIFY2(program.waitForLog(QStringLiteral("IPC listener started")), program.standardError().constData());

        std::unique_ptr<QProcess> client(program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"),
                                                         QStringLiteral("many"), QStringLiteral("20"),
                                                         QStringLiteral("error"), QStringLiteral("last words"),
                                                         QStringLiteral("print"), QStringLiteral("Field center: (RA,Dec) = (84, -1.5) deg.")}));
        QVERIFY(client->waitForFinished(60000));
        QCOMPARE(client->exitCode(), 0);
        const QByteArray answer = client->readAllStandardOutput();
        QVERIFY(answer.contains("line 000000019 of the relay"));
        QVERIFY(answer.contains("last words"));
        QVERIFY2(program.waitForLog(QStringLiteral("\tDone in ")), qPrintable(program.entries().join(u'\n')));
        const QStringList entries = program.entries();
        QVERIFY(entries.contains(QStringLiteral("I Processing request...")));
        QVERIFY(entries.contains(QStringLiteral("V last words")));

        QProcess second;
        second.setProcessEnvironment(program.environment());
        second.start(program.bundle() + QStringLiteral("/bin/zantor-astrometry"), {QStringLiteral("--headless")});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("ZANTOR Astrometry is already running"));

        QVERIFY(program.stop(SIGTERM));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/request")));
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/response")));
        QVERIFY(exists(program.logFile()));

        // Standard error carries a copy of every entry; anything else there was said by the
        // libraries. A notice once at start-up is fair; the same line again at every word or ring
        // would flood the system log all night.
        QStringList texts;
        for (const QString &line : program.logLines())
            texts.append(line.mid(14));
        QStringList foreign;
        for (const QString &line : QString::fromUtf8(program.standardError()).split(u'\n', Qt::SkipEmptyParts)) {
            if (!texts.contains(line))
                foreign.append(line);
        }
        QStringList once = foreign;
        once.removeDuplicates();
        QVERIFY2(once.size() == foreign.size(), qPrintable(foreign.join(u'\n')));
    }

    // Answers that need no display and start nothing: no log, no pipes.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");  // all of standard output (ending in a line feed), or a part
        QTest::addColumn<QString>("error");   // a part of standard error; empty: nothing there

        QTest::newRow("help") << QStringList{"--help"} << 0 << "--headless  " << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "zantor-astrometry 1.0.0\n" << "";
        QTest::newRow("headless version") << QStringList{"--headless", "-v"} << 0 << "zantor-astrometry 1.0.0\n" << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 64 << ""
                                        << "Unknown option 'frobnicate'";
        QTest::newRow("stray argument") << QStringList{"--headless", "m31.fits"} << 64 << ""
                                        << "unexpected argument 'm31.fits'";
        QTest::newRow("bad port") << QStringList{"--headless", "--web", "99999"} << 64 << ""
                                  << "--web needs [ADDRESS:]PORT";
        QTest::newRow("window without display") << QStringList{} << 1 << "" << "--headless";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, error);

        ProgramFixture program;
        program.withoutDisplay();
        QProcess process;
        process.setProcessEnvironment(program.environment());
        process.start(program.bundle() + QStringLiteral("/bin/zantor-astrometry"), arguments);
        QVERIFY(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == status, qPrintable(QStringLiteral("status %1: %2").arg(process.exitCode()).arg(err)));
        if (output.endsWith(u'\n') || output.isEmpty())
            QCOMPARE(out, output);
        else
            QVERIFY2(out.contains(output), qPrintable(out));
        if (error.isEmpty())
            QCOMPARE(err, QString());
        else
            QVERIFY2(err.contains(error), qPrintable(err));
        QVERIFY(!exists(program.logFile()));
        QVERIFY(!exists(program.groupFolder() + QStringLiteral("/request")));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
