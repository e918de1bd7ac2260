// Real solves: star fields rendered from the Tycho-2 catalogue, solved by the real engine through
// zantor-solve and the running program.
#include "ProgramFixture.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// Angular distance in degrees between two sky positions.
double separation(double ra1, double dec1, double ra2, double dec2)
{
    // Degrees to radians; dividing the angle by r turns it back to degrees.
    const double r = M_PI / 180.0;
    const double c = std::sin(dec1 * r) * std::sin(dec2 * r) + std::cos(dec1 * r) * std::cos(dec2 * r) * std::cos((ra1 - ra2) * r);
    // The clamp stops rounding past ±1 from giving NaN. The result stays in degrees.
    return std::acos(std::clamp(c, -1.0, 1.0)) / r;
}

} // namespace

// Solves through the client against one running program shared by every row.
class TestSolve : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and stopped in cleanupTestCase, so every row's log entries pile
    // up in the same program.
    std::unique_ptr<ProgramFixture> program;
    QString work;

    QString render(const QStringList &arguments)
    {
        // The millisecond timestamp gives each render its own file name in the shared work folder.
        const QString file = work + QStringLiteral("/field-%1.fits").arg(QDateTime::currentMSecsSinceEpoch());
        QProcess p;
        p.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"), arguments + QStringList{"--out", file});
        // A failed or overlong render is only warned about; the path is still returned.
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            qWarning("starfield: %s", p.readAllStandardError().constData());
        return file;
    }

private slots:
    void initTestCase()
    {
        program = std::make_unique<ProgramFixture>();
        program->addRealEngine();
        program->start();
        // The client can connect only once the IPC listener is up.
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
        work = TestSupport::freshFolder(QStringLiteral("solve"));
    }
    void cleanupTestCase()
    {
        QVERIFY(program->stop());
        program.reset();
    }

    void solve_data()
    {
        QTest::addColumn<double>("ra");
        QTest::addColumn<double>("dec");
        QTest::newRow("Orion") << 83.8 << -5.4;
        QTest::newRow("Andromeda") << 10.7 << 41.3;
        // Across RA 0 the solved RA may come back near 0. The separation still stays small, since
        // cos(359.9 − 0.05) equals cos(0.15°).
        QTest::newRow("across RA 0") << 359.9 << 20.0;
    }

    void solve()
    {
        QFETCH(double, ra);
        QFETCH(double, dec);
        const QString image = render({"--ra", QString::number(ra), "--dec", QString::number(dec), "--width-deg", "4"});
        // Log entries before this index belong to earlier rows.
        const qsizetype before = program->entries().size();

        // Arguments before "--" are for the client; those after go to solve-field. The 2–8° width
        // range brackets the rendered 4°.
        QProcess *client = program->client({"--timeout", "300", "--", "--overwrite", "--no-plots", "--dir", work,
                                            "--scale-units", "degwidth", "--scale-low", "2", "--scale-high", "8", image});
        // Waits longer than the client's own 300 s timeout.
        QVERIFY(client->waitForFinished(320000));
        const QString out = QString::fromUtf8(client->readAllStandardOutput());
        QCOMPARE(client->exitCode(), 0);
        delete client;

        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^Field center: \\(RA,Dec\\) = \\(([-0-9.]+), ([-0-9.]+)\\) deg\\.$"),
                               QRegularExpression::MultilineOption).match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        // The centre must be within 0.05°, that is 3 arcminutes.
        QVERIFY2(separation(ra, dec, m.captured(1).toDouble(), m.captured(2).toDouble()) < 0.05, qPrintable(m.captured(0)));

        // This run's own end: an earlier row's "Done in" is in the log already.
        QTRY_VERIFY_WITH_TIMEOUT(!program->entries().mid(before).filter(QRegularExpression(QStringLiteral("^I Done in "))).isEmpty(), 30000);
        const QStringList entries = program->entries().mid(before);
        // The first entry is the request, the second the solve-field command line, and the last
        // must be "Done in".
        QCOMPARE(entries.value(0), QStringLiteral("I Processing request..."));
        QVERIFY(entries.value(1).startsWith(QStringLiteral("V solve-field --overwrite")));
        QCOMPARE(entries.filter(QRegularExpression(QStringLiteral("^I Found \\d+ sources\\.$"))).size(), 1);
        for (const char *field : {"Field center: (RA,Dec)", "Field center: (RA H:M:S", "Field size:", "Field rotation angle:", "Field parity:"})
            QCOMPARE(entries.filter(QStringLiteral("I ") + QLatin1String(field)).size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^I Done in \\d+\\.\\d seconds$")).match(entries.last()).hasMatch(),
                 qPrintable(entries.last()));
        // Everything the engine printed reached the client, line for line.
        for (const QString &e : entries.mid(2, entries.size() - 3)) {
            const QString text = e.mid(2);
            // A "Found" entry is looked for in the output without its leading "Found " word.
            QVERIFY2(out.contains(text.startsWith(QStringLiteral("Found ")) ? text.mid(6) : text), qPrintable(text));
        }
    }

    // Fields the engine cannot solve end as failures.
    void failure_data()
    {
        QTest::addColumn<QStringList>("field");
        QTest::addColumn<QStringList>("hints");
        // A field with no stars at all.
        QTest::newRow("no stars") << QStringList{"--empty"} << QStringList{};
        // A 4° field searched at 40–60° widths with at most 50 objects: no scale can fit.
        QTest::newRow("scale that cannot fit") << QStringList{"--ra", "83.8", "--dec", "-5.4", "--width-deg", "4"}
                                               << QStringList{"--scale-units", "degwidth", "--scale-low", "40", "--scale-high", "60",
                                                              "--objs", "50"};
    }

    void failure()
    {
        QFETCH(QStringList, field);
        QFETCH(QStringList, hints);
        const QString image = render(field);
        const qsizetype before = program->entries().size();
        QProcess *client = program->client(QStringList{"--timeout", "300", "--", "--overwrite", "--no-plots", "--dir", work}
                                           + hints + QStringList{image});
        QVERIFY(client->waitForFinished(320000));
        const QString out = QString::fromUtf8(client->readAllStandardOutput());
        // The client exits with 0 even when the field did not solve.
        QCOMPARE(client->exitCode(), 0);
        delete client;
        QVERIFY2(out.contains(QStringLiteral("Did not solve")), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("Field center:")));
        // A failure logs "E Failed" and never "Done in".
        QTRY_VERIFY(program->entries().mid(before).contains(QStringLiteral("E Failed")));
        QVERIFY(program->entries().mid(before).filter(QStringLiteral("Done in")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSolve)
#include "tst_solve.moc"
