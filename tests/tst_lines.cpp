// Line reading and writing on pipes, and the names the bundle resolves.
#include "TestSupport.h"
#include "core/AppInfo.h"
#include "logging/StartupBanner.h"
#include "service/PipeLines.h"

#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// Checks PipeLines line reading and writing on real pipes, AppInfo::executableIn against a folder
// built per row, and StartupBanner::kernelVersion on sample release strings.
class TestLines : public QObject
{
    Q_OBJECT

private slots:
    // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process;
    // ignored, the write fails with EPIPE instead, which writeLineToGoneReader relies on.
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }

    void readLine_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each entry is one readLine call, in order; the trailing null entry checks that end of
        // stream gives nothing rather than an empty line.
        QTest::addColumn<QList<QVariant>>("expected");  // a null QVariant is "nothing"

        QTest::newRow("two lines, last without feed") << QByteArray("AB\nC") << QList<QVariant>{"AB", "C", {}};
        QTest::newRow("lone line feed is an empty line") << QByteArray("\n") << QList<QVariant>{"", {}};
        QTest::newRow("immediate end") << QByteArray() << QList<QVariant>{{}};
        QTest::newRow("carriage return is kept") << QByteArray("A\r\n") << QList<QVariant>{"A\r", {}};
        // The bad line yields nothing but is still consumed up to its line feed, so the next call
        // returns "ok".
        QTest::newRow("invalid UTF-8 gives nothing, line consumed")
            << QByteArray("\xff\xfe\nok\n") << QList<QVariant>{{}, "ok", {}};
        QTest::newRow("overlong encoding is invalid") << QByteArray("\xc0\xaf\n") << QList<QVariant>{{}, {}};
        QTest::newRow("UTF-8 text") << QByteArray("Feld \xc3\xbc\n") << QList<QVariant>{QString::fromUtf8("Feld \xc3\xbc"), {}};
        QTest::newRow("empty lines in a row") << QByteArray("\n\nx\n") << QList<QVariant>{"", "", "x", {}};
    }

    void readLine()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QVariant>, expected);
        int fds[2];
        // All bytes are written and the write end closed before reading, so readLine meets end of
        // file after the data instead of blocking.
        QVERIFY(::pipe(fds) == 0);
        QCOMPARE(::write(fds[1], bytes.constData(), bytes.size()), ssize_t(bytes.size()));
        ::close(fds[1]);
        for (const QVariant &want : expected) {
            const std::optional<QString> got = PipeLines::readLine(fds[0]);
            if (want.isNull())
                QVERIFY2(!got, qPrintable(got.value_or(QString())));
            else {
                QVERIFY(got);
                QCOMPARE(*got, want.toString());
            }
        }
        ::close(fds[0]);
    }

    // Nothing beyond the line feed is taken: the next reader of the pipe starts at the next line.
    void readLineLeavesTheRest()
    {
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        QCOMPARE(::write(fds[1], "first\nsecond\n", 13), ssize_t(13));
        ::close(fds[1]);
        QCOMPARE(PipeLines::readLine(fds[0]).value(), QStringLiteral("first"));
        // Of the 13 bytes written, "first\n" takes 6, so exactly the 7 bytes of "second\n" must
        // still be in the pipe.
        char rest[32] = {};
        QCOMPARE(::read(fds[0], rest, sizeof rest), ssize_t(7));
        QCOMPARE(QByteArray(rest), QByteArray("second\n"));
        ::close(fds[0]);
    }

    void writeLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // A null QString still writes a lone line feed.
        QTest::newRow("empty") << QString() << QByteArray("\n");
        QTest::newRow("text") << QStringLiteral("Field parity: pos") << QByteArray("Field parity: pos\n");
        QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << QByteArray("\xc3\xa9t\xc3\xa9\n");
    }

    void writeLine()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        QVERIFY(PipeLines::writeLine(fds[1], text));
        ::close(fds[1]);
        char buf[64] = {};
        // One read is enough: the line fits in 64 bytes and was fully written, and the count it
        // returns sizes the compared array.
        QCOMPARE(QByteArray(buf, int(::read(fds[0], buf, sizeof buf))), bytes);
        ::close(fds[0]);
    }

    // A reader that went away is a failed write, not a dead process.
    void writeLineToGoneReader()
    {
        int fds[2];
        QVERIFY(::pipe(fds) == 0);
        ::close(fds[0]);
        // With the read end already closed, the write fails and writeLine must report false.
        QVERIFY(!PipeLines::writeLine(fds[1], QStringLiteral("anyone there?")));
        ::close(fds[1]);
    }

    // A non-blocking descriptor with a full pipe waits for room instead of losing the line.
    void writeLineWaitsForRoom()
    {
        int fds[2];
        // 200000 bytes exceed a default pipe's capacity, so a non-blocking write end hits a full
        // pipe and writeLine must wait rather than give up.
        QVERIFY(::pipe2(fds, O_NONBLOCK) == 0);
        const QByteArray big(200000, 'x');
        QByteArray received;
        std::thread reader([&] {
            ::fcntl(fds[0], F_SETFL, 0);
            char buf[65536];
            ssize_t n;
            // The loop ends at end of file, which comes only once the main thread closes the write
            // end.
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
                received.append(buf, n);
        });
        QVERIFY(PipeLines::writeLine(fds[1], big));
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
        // The reader must receive the whole text plus one line feed, nothing lost or repeated.
        QCOMPARE(received, big + '\n');
    }

    void executableLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain name") << "fake-solver" << true;
        QTest::newRow("missing") << "no-such-solver" << false;
        QTest::newRow("system command") << "bash" << false;
        QTest::newRow("absolute path") << "/usr/bin/solve-field" << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("three dots") << "..." << false;
        QTest::newRow("subfolder") << "a/b" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not executable") << "plain-file" << false;
        QTest::newRow("folder") << "a-folder" << false;
    }

    void executableLookup()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        // Only fake-solver is linked into this folder; names not placed here, such as bash, must
        // not be found even if they exist elsewhere on the system.
        const QString folder = TestSupport::freshFolder(QStringLiteral("libexec"));
        QVERIFY(QFile::link(TestSupport::fakeLibexec() + QStringLiteral("/fake-solver"), folder + QStringLiteral("/fake-solver")));
        // Per the "not executable" row, this file and the folder below must both be refused
        // despite existing under the looked-up name.
        TestSupport::writeFile(folder + QStringLiteral("/plain-file"), "#!/bin/sh\n");
        QDir(folder).mkdir(QStringLiteral("a-folder"));
        const QString path = AppInfo::executableIn(folder, name);
        QCOMPARE(!path.isEmpty(), found);
        if (found)
            QCOMPARE(path, folder + u'/' + name);
    }

    void kernelVersion_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("version");
        QTest::newRow("Debian") << "6.1.0-18-amd64" << "6.1.0";
        QTest::newRow("patch level") << "6.18.44" << "6.18.44";
        // Missing parts become 0 and any suffix is dropped, so "5.10-rc1" gives "5.10.0"; a
        // release with no leading number gives "0.0.0".
        QTest::newRow("two parts") << "5.10-rc1" << "5.10.0";
        QTest::newRow("leading zeros") << "06.01.007" << "6.1.7";
        QTest::newRow("nonsense") << "custom" << "0.0.0";
    }

    void kernelVersion()
    {
        QFETCH(QString, release);
        QFETCH(QString, version);
        QCOMPARE(StartupBanner::kernelVersion(release), version);
    }
};

QTEST_GUILESS_MAIN(TestLines)
#include "tst_lines.moc"
