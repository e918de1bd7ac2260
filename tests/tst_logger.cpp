// The log keeper: file lines, the shown list, its bound, speech and bell, the settings file.
#include "LoggerFixture.h"
#include "ProgramFixture.h"
#include "logging/Diagnostics.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>

namespace {

// Reads what is there now, waiting at most `ms` for the first byte; false at the end.
bool readSome(int fd, QByteArray &into, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return true;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, n);
    return n != 0;
}

// Checks lines "line N" (N counting up from 0) against the notices of dropped lines between
// them: every line is either there, in order, or counted by the notice at its place. Returns how
// many lines are accounted for, or -1 with `why` set.
qint64 accountedLines(const QByteArray &output, QString &why)
{
    qint64 next = 0, noticed = 0;
    static const QRegularExpression notice(QStringLiteral("^zantor-astrometry: (\\d+) lines? dropped here: "));
    // Whole lines only: a read may end in the middle of one.
    for (const QByteArray &line : output.left(output.lastIndexOf('\n') + 1).split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch m = notice.match(QString::fromUtf8(line));
        if (m.hasMatch()) {
            noticed += m.captured(1).toLongLong();
            continue;
        }
        if (!line.startsWith("line ")) {
            why = QStringLiteral("unexpected line: ") + QString::fromUtf8(line);
            return -1;
        }
        const qint64 number = line.mid(5).toLongLong();
        if (number != next + noticed) {
            why = QStringLiteral("line %1 after line %2 with %3 noticed as dropped").arg(number).arg(next - 1).arg(noticed);
            return -1;
        }
        next = number + 1;
        noticed = 0;
    }
    return next + noticed;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    void fileLineFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<QByteArray>>("lines");  // the stamp as "TT"
        QTest::newRow("error") << "Did not solve" << int(MessageType::error) << QList<QByteArray>{"E TT\tDid not solve"};
        QTest::newRow("info") << "Processing request..." << int(MessageType::info) << QList<QByteArray>{"I TT\tProcessing request..."};
        QTest::newRow("verbose, hidden, still written") << "detail" << int(MessageType::verbose) << QList<QByteArray>{"V TT\tdetail"};
        QTest::newRow("empty text") << "" << int(MessageType::info) << QList<QByteArray>{"I TT\t"};
        QTest::newRow("line break splits the line") << "one\ntwo" << int(MessageType::error) << QList<QByteArray>{"E TT\tone", "two"};
        QTest::newRow("UTF-8") << QString::fromUtf8("\xc3\xa9toile") << int(MessageType::info)
                               << QList<QByteArray>{"I TT\t\xc3\xa9toile"};
    }

    void fileLineFormat()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QList<QByteArray>, lines);
        LoggerFixture f;
        f.logger->log(text, MessageType(type), false);
        QList<QByteArray> got = f.fileLines().mid(1);  // after the banner
        QCOMPARE(got.size(), lines.size());
        const QRegularExpression stamp(QStringLiteral("^([EIV]) ([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9][0-9])\t"));
        const QRegularExpressionMatch m = stamp.match(QString::fromUtf8(got[0]));
        QVERIFY2(m.hasMatch(), got[0].constData());
        got[0].replace(2, 11, "TT");
        QCOMPARE(got, lines);
        // The list entry is the file line without its kind letter and space.
        if (MessageType(type) != MessageType::verbose) {
            const Message &entry = f.logger->messages()->messages().last();
            QCOMPARE(entry.message(), m.captured(2) + u'\t' + text);
            QCOMPARE(entry.time(), m.captured(2));
            QCOMPARE(entry.text(), text);
        }
    }

    void banner()
    {
        LoggerFixture f;
        QCOMPARE(f.fileLines().size(), 1);
        const QString line = QString::fromUtf8(f.fileLines().first());
        QVERIFY2(QRegularExpression(QStringLiteral("^I \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\tZANTOR Astrometry 1\\.0\\.0-\\d+, "
                                                   "Astrometry\\.net engine failed to load, Linux \\d+\\.\\d+\\.\\d+$"))
                     .match(line).hasMatch(), qPrintable(line));
        QVERIFY(f.speech->whats().isEmpty());  // never spoken
    }

    // Which entries enter the list, which are spoken, which ring the bell.
    void recordDecisions_data()
    {
        QTest::addColumn<QList<bool>>("settings");  // showError, showInfo, showVerbose, speech, bell
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("speak");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("sound");  // "say", "beep" or ""

        const int E = int(MessageType::error), I = int(MessageType::info), V = int(MessageType::verbose);
        QTest::newRow("defaults: error listed, silent") << QList<bool>{1, 1, 0, 0, 0} << E << true << true << "";
        QTest::newRow("defaults: verbose hidden") << QList<bool>{1, 1, 0, 0, 0} << V << false << false << "";
        QTest::newRow("speech on, asked: spoken, no bell") << QList<bool>{1, 1, 0, 1, 1} << I << true << true << "say";
        QTest::newRow("speech on, not asked: bell") << QList<bool>{1, 1, 0, 1, 1} << I << false << true << "beep";
        QTest::newRow("speech off, asked: bell") << QList<bool>{1, 1, 0, 0, 1} << E << true << true << "beep";
        QTest::newRow("hidden verbose still rings") << QList<bool>{1, 1, 0, 0, 1} << V << false << false << "beep";
        QTest::newRow("hidden entry still spoken") << QList<bool>{0, 0, 0, 1, 0} << E << true << false << "say";
        QTest::newRow("all filters off") << QList<bool>{0, 0, 0, 0, 0} << I << false << false << "";
        QTest::newRow("only verbose shown") << QList<bool>{0, 0, 1, 0, 0} << V << false << true << "";
        QTest::newRow("only verbose shown, error hidden") << QList<bool>{0, 0, 1, 0, 0} << E << false << false << "";
        QTest::newRow("nothing asked, nothing on") << QList<bool>{1, 1, 1, 0, 0} << I << true << true << "";
    }

    void recordDecisions()
    {
        QFETCH(QList<bool>, settings);
        QFETCH(int, type);
        QFETCH(bool, speak);
        QFETCH(bool, listed);
        QFETCH(QString, sound);
        storeSettings(settings[0], settings[1], settings[2], settings[3], settings[4]);
        LoggerFixture f;
        // The banner itself rings when the bell is on.
        const QStringList banner = settings[4] ? QStringList{"beep"} : QStringList{};
        const qsizetype before = f.logger->messages()->size();
        f.logger->log(QStringLiteral("text one"), MessageType(type), speak);
        QCOMPARE(f.logger->messages()->size(), before + (listed ? 1 : 0));
        QCOMPARE(f.fileLines().size(), 2);  // the file gets everything
        if (sound.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(f.speech->whats(), banner);
        } else {
            // Spoken without its time stamp.
            QTRY_COMPARE(f.speech->whats(), banner + QStringList{sound == "say" ? QStringLiteral("say text one") : sound});
        }
    }

    // The list settles at 200 entries, the newest last, one dropped per entry added.
    void boundedList()
    {
        LoggerFixture f;
        QSignalSpy removed(f.logger->messages(), &QAbstractItemModel::rowsRemoved);
        for (int i = 0; i < 250; ++i)
            f.logger->log(QString::number(i), MessageType::info, false);
        QCOMPARE(f.logger->messages()->size(), qsizetype(Logger::MAX_LINES));
        QCOMPARE(f.listTexts().first(), QStringLiteral("50"));
        QCOMPARE(f.listTexts().last(), QStringLiteral("249"));
        QCOMPARE(removed.size(), 51);  // the banner and entries 0..49
        QCOMPARE(f.fileLines().size(), 251);
    }

    // The first step of a quit: the speech thread ends at once, with the text it was speaking,
    // and nothing is spoken or rung afterwards, whatever is logged.
    void nothingSoundsAfterShutDownSpeech_data()
    {
        QTest::addColumn<QString>("after");  // what happens after the shutdown
        QTest::newRow("an entry to be spoken") << "speak";
        QTest::newRow("an entry that rings") << "bell";
        QTest::newRow("a reload") << "reload";
    }

    void nothingSoundsAfterShutDownSpeech()
    {
        QFETCH(QString, after);
        storeSettings(true, true, true, true, true);
        LoggerFixture f;
        f.speech->speakMs = 3600 * 1000;
        f.logger->log(QStringLiteral("long"), MessageType::info, true);
        const QStringList before{"beep", "say long"};  // the banner's bell, then the text
        QTRY_COMPARE(f.speech->whats(), before);
        QTRY_VERIFY(speechThreadRunning());

        f.logger->shutDownSpeech();
        QTRY_VERIFY(!speechThreadRunning());
        const QStringList ended = before + QStringList{"released"};
        QCOMPARE(f.speech->whats(), ended);

        if (after == "speak")
            f.logger->log(QStringLiteral("after"), MessageType::info, true);
        else if (after == "bell")
            f.logger->log(QStringLiteral("after"), MessageType::error, false);
        else
            f.reloadAndWait();
        if (after != "reload")
            QCOMPARE(f.listTexts().last(), QStringLiteral("after"));  // still logged
        QTest::qWait(100);
        QCOMPARE(f.speech->whats(), ended);
    }

    // Two entries of the same text in the same hundredth are still two entries.
    void sameTextTwice()
    {
        LoggerFixture f;
        f.logger->log(QStringLiteral("x"), MessageType::info, false);
        f.logger->log(QStringLiteral("x"), MessageType::info, false);
        const auto &list = f.logger->messages()->messages();
        QCOMPARE(list.size(), 3);
        QVERIFY(list[1].id() != list[2].id());
    }

    // Settings are read at each use: a change applies to the next entry.
    void settingChangeAppliesToNextEntry()
    {
        LoggerFixture f;
        f.logger->log(QStringLiteral("hidden"), MessageType::verbose, false);
        f.logger->setSetting(Logger::Setting::showVerbose, true);
        f.logger->log(QStringLiteral("shown"), MessageType::verbose, false);
        QCOMPARE(f.listTexts().mid(1), QStringList{"shown"});
        // Persisted in the real settings file.
        const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/ZANTOR/Astrometry.conf");
        QVERIFY2(TestSupport::readFile(file).contains("logger.showVerbose=true"), TestSupport::readFile(file).constData());
    }

    // A settings file written by hand, as the user's own file would be.
    void settingsFromFile()
    {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ZANTOR");
        QDir().mkpath(dir);
        TestSupport::writeFile(dir + QStringLiteral("/Astrometry.conf"), "[General]\nlogger.showError=false\nlogger.showVerbose=true\n");
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry")).sync();
        LoggerFixture f;
        QVERIFY(!f.logger->setting(Logger::Setting::showError));
        QVERIFY(f.logger->setting(Logger::Setting::showInfo));  // not stored: its default
        QVERIFY(f.logger->setting(Logger::Setting::showVerbose));
        QVERIFY(!f.logger->setting(Logger::Setting::enableSpeach));
        QVERIFY(!f.logger->setting(Logger::Setting::enableBell));
        f.logger->log(QStringLiteral("e"), MessageType::error, false);
        f.logger->log(QStringLiteral("v"), MessageType::verbose, false);
        QCOMPARE(f.listTexts().mid(1), QStringList{"v"});
    }

    // A full disk: the entry still reaches the list, the program goes on, the file keeps whole
    // lines, and writing resumes once there is room again.
    void fullDisk()
    {
        LoggerFixture f;
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const rlimit tight{rlim_t(QFileInfo(f.path).size() + 40), old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tight);
        f.logger->log(QString(100, u'x'), MessageType::info, false);
        f.logger->log(QStringLiteral("second"), MessageType::info, false);
        ::setrlimit(RLIMIT_FSIZE, &old);
        f.logger->log(QStringLiteral("after"), MessageType::info, false);

        const QStringList texts = f.listTexts();
        QVERIFY(texts.contains(QString(100, u'x')));
        QVERIFY(texts.contains(QStringLiteral("second")));
        QCOMPARE(texts.filter(QStringLiteral("Cannot write to the log file")).size(), 1);
        const QByteArray file = TestSupport::readFile(f.path);
        QVERIFY(file.endsWith("\tafter\n"));
        for (const QByteArray &line : f.fileLines())
            QVERIFY2(QRegularExpression(QStringLiteral("^[EIV] \\d\\d:")).match(QString::fromUtf8(line)).hasMatch(), line.constData());
    }

    // Reports from other threads arrive in the order each thread made them, none lost, even when
    // they far outrun the UI thread.
    void reportsFromOtherThreads()
    {
        Logger::Options options;
        options.logFilePath = TestSupport::freshFolder(QStringLiteral("log")) + QStringLiteral("/Astrometry");
        options.speech = FakeSpeechBackend::factory(std::make_shared<FakeSpeechLog>());
        options.reportCapacity = 64;
        Logger logger(options);
        std::atomic<int> done = 0;
        std::thread a([&] {
            for (int i = 0; i < 3000; ++i)
                logger.post(QStringLiteral("a %1").arg(i), MessageType::info, false);
            ++done;
        });
        std::thread b([&] {
            for (int i = 0; i < 3000; ++i)
                logger.post(QStringLiteral("b %1").arg(i), MessageType::info, false);
            ++done;
        });
        // Both wait for room now and then, which only this thread's event loop makes.
        QTRY_COMPARE(done.load(), 2);
        a.join();
        b.join();
        QTRY_COMPARE(TestSupport::readFile(options.logFilePath).count('\n'), 6001);
        int nextA = 0, nextB = 0;
        for (const QByteArray &line : TestSupport::readFile(options.logFilePath).split('\n')) {
            const QByteArray text = line.mid(14);
            if (text.startsWith("a "))
                QCOMPARE(text.mid(2).toInt(), nextA++);
            else if (text.startsWith("b "))
                QCOMPARE(text.mid(2).toInt(), nextB++);
        }
        QCOMPARE(nextA, 3000);
        QCOMPARE(nextB, 3000);
    }

    // Copies to standard error never make the reporter wait, whatever reads them or not, and
    // leave the descriptor's open file description as it was. What could not be written is
    // counted, in its place, once standard error takes lines again.
    void diagnosticsNeverWait_data()
    {
        QTest::addColumn<QString>("output");  // "pipe", "socket", "file"
        QTest::addColumn<bool>("drain");      // read only after everything was written, or never
        QTest::newRow("pipe nobody reads yet") << "pipe" << true;
        QTest::newRow("pipe nobody ever reads: shut down") << "pipe" << false;
        QTest::newRow("socket nobody reads yet") << "socket" << true;
        QTest::newRow("socket nobody ever reads: shut down") << "socket" << false;
        QTest::newRow("regular file") << "file" << true;
    }

    void diagnosticsNeverWait()
    {
        QFETCH(QString, output);
        QFETCH(bool, drain);
        int fds[2] = {-1, -1};  // read end, write end
        if (output == "pipe") {
            QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        } else if (output == "socket") {
            QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
        } else {
            const QByteArray path = QFile::encodeName(TestSupport::freshFolder(QStringLiteral("diag")) + QStringLiteral("/stderr"));
            fds[1] = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            fds[0] = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fds[0] >= 0 && fds[1] >= 0);
        }
        const int flags = ::fcntl(fds[1], F_GETFL);
        // More than every buffer on the way holds (the queue, the batch the thread holds, its
        // output, the pipe or the socket): lines are dropped however the threads are scheduled.
        constexpr qint64 total = 100000;
        {
            Diagnostics::Options options;
            options.standardError = fds[1];
            options.systemLog = false;
            options.queueBytes = 16384;
            options.outputBytes = 8192;
            Diagnostics diagnostics(options);
            QCOMPARE(::fcntl(fds[1], F_GETFL), flags);  // others share it: untouched
            // Far more than the pipe and the buffer hold: a write that waited would hang here.
            for (qint64 i = 0; i < total; ++i)
                diagnostics.write("line " + QByteArray::number(i), LOG_INFO);
            QByteArray got;
            QString why;
            if (drain) {
                // Once read, the rest comes, and a notice counts what could not wait.
                QElapsedTimer waited;
                waited.start();
                while (accountedLines(got, why) < total && why.isEmpty() && waited.elapsed() < 30000)
                    readSome(fds[0], got, 100);
                QCOMPARE(accountedLines(got, why), total);
                QVERIFY2(why.isEmpty(), qPrintable(why));
                if (output != "file")
                    QVERIFY(got.contains("dropped here"));
            }
            // Returns although nothing reads: the thread gives up at its bound.
            diagnostics.shutDown();
            if (!drain) {
                // What got through before the end is in order, with nothing missing unsaid.
                ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
                char buffer[65536];
                ssize_t n;
                while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                    got.append(buffer, n);
                QVERIFY2(accountedLines(got, why) >= 0, qPrintable(why));
            }
            // Later lines are still tried, without waiting.
            diagnostics.write("after the end", LOG_INFO);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // The real program with a standard error that nobody reads (a terminal stopped with Ctrl-S, a
    // pipe into a pager): the service and the window go on, the log file has every line, the
    // pipe gets a notice of what it missed once it is read, and a quit does not hang, not even
    // on Qt's own messages.
    void programWithStandardErrorNobodyReads()
    {
        ProgramFixture program;
        program.addFakeSolver();
        const QByteArray fifo = QFile::encodeName(TestSupport::freshFolder(QStringLiteral("fifo")) + QStringLiteral("/stderr"));
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);  // full sooner
        QProcessEnvironment env = program.environment();
        // The shortcuts of the window say when they come and go: Qt messages on the UI thread.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.gui.shortcutmap.debug=true"));
        QProcess &process = program.process();
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QString::fromLocal8Bit(fifo));
        process.setProgram(program.bundle() + QStringLiteral("/bin/zantor-astrometry"));
        process.start();
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));

        // More than every buffer on the way can hold (the queue, the batch the thread holds, its
        // output and the pipe): some lines are dropped, however the threads are scheduled.
        const int lines = 50000;
        const auto solve = [&] {
            std::unique_ptr<QProcess> client(program.client({"--exec", "fake-solver", "--", "many", QString::number(lines)}));
            const bool finished = client->waitForFinished(60000);
            if (!finished)
                client->kill();
            return finished && client->exitCode() == 0 ? client->readAllStandardOutput().count('\n') : -1;
        };
        QCOMPARE(solve(), lines);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(TestSupport::readFile(program.logFile())).count(QStringLiteral("\tline ")), lines, 60000);

        // Read at last: what waited comes, then the notice.
        QByteArray got;
        QElapsedTimer waited;
        waited.start();
        while (!got.contains(" dropped here: standard error was not read in time\n") && waited.elapsed() < 30000)
            readSome(reader, got, 100);
        QVERIFY2(got.contains(" dropped here: standard error was not read in time\n"), got.right(2000).constData());

        // Full again, then a quit: the last copies are given up on, within the bound.
        QCOMPARE(solve(), lines);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(TestSupport::readFile(program.logFile())).count(QStringLiteral("\tline ")), 2 * lines, 60000);
        QVERIFY(program.stop());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        ::close(reader);
    }

    void presentation_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        const QColor red = colorFor(MessageType::error), green = colorFor(MessageType::info);
        QTest::newRow("error") << "14:03:27.55\tDid not solve" << int(MessageType::error) << "14:03:27.55" << "Did not solve" << red;
        QTest::newRow("info") << "14:03:27.55\tok" << int(MessageType::info) << "14:03:27.55" << "ok" << green;
        QTest::newRow("verbose: no colour") << "14:03:27.55\tx" << int(MessageType::verbose) << "14:03:27.55" << "x" << QColor();
        QTest::newRow("empty text") << "14:03:27.55\t" << int(MessageType::info) << "14:03:27.55" << "" << green;
        QTest::newRow("bare stamp read back") << "14:03:27.55" << int(MessageType::info) << "14:03:27.55" << "" << green;
        QTest::newRow("cut short") << "14:03" << int(MessageType::error) << "" << "14:03" << red;
    }

    void presentation()
    {
        QFETCH(QString, message);
        QFETCH(int, type);
        QFETCH(QString, time);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        const Message m(message, MessageType(type));
        QCOMPARE(m.time(), time);
        QCOMPARE(m.text(), text);
        QCOMPARE(m.color(), color);
        // Red and green stay apart from each other and from both plain backgrounds.
        if (color.isValid()) {
            for (const QColor &bg : {QColor(Qt::white), QColor(0x1e, 0x1e, 0x1e)})
                QVERIFY(std::abs(color.lightness() - bg.lightness()) > 60);
        }
    }
};

QTEST_MAIN(TestLogger)
#include "tst_logger.moc"
