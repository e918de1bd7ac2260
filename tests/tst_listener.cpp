// The request channel over real named pipes: framing, answers, refusals and faults.
#include "ReportRecorder.h"
#include "TestSupport.h"
#include "service/RequestListener.h"
#include "service/RequestReader.h"

#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

ino_t inodeAt(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray readAll(int fd)
{
    QByteArray all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        all.append(buf, n);
    return all;
}

// A listener on a thread of its own, serving a fresh group folder.
struct Service {
    QString folder = TestSupport::freshFolder(QStringLiteral("group"));
    QString request = folder + QStringLiteral("/request");
    QString response = folder + QStringLiteral("/response");
    SolverSlot slot;
    RequestListener::Limits limits;
    ReportRecorder recorder;
    std::unique_ptr<RequestListener> listener;
    std::thread thread;

    SolverSetup setup() const
    {
        SolverSetup s;
        s.libexecDir = TestSupport::fakeLibexec();
        s.workingDirectory = folder;
        s.temporaryDirectory = TestSupport::sandbox() + QStringLiteral("/tmp");
        s.killGrace = std::chrono::seconds(2);
        return s;
    }

    void start()
    {
        listener = std::make_unique<RequestListener>(
            request, response, slot, setup(), recorder.reporter(), limits);
        thread = std::thread([this] { listener->run(); });
    }
    ~Service() { stop(); }
    void stop()
    {
        if (!thread.joinable())
            return;
        while (!listener->hasFinished()) {
            listener->stop();
            ::usleep(10000);
        }
        thread.join();
    }
    bool waitStarted() const
    {
        for (int i = 0; i < 500; ++i) {
            if (recorder.reports().contains(QStringLiteral("I IPC listener started")))
                return true;
            ::usleep(10000);
        }
        return false;
    }

    // A client as the protocol has it: request pipe first, then the response pipe.
    struct Connection {
        int req = -1;
        int resp = -1;
        ~Connection()
        {
            if (req >= 0)
                ::close(req);
            if (resp >= 0)
                ::close(resp);
        }
        // A busy service closes its end without reading: then the write fails, as it may.
        bool send(const QByteArray &bytes) const { return ::write(req, bytes.constData(), bytes.size()) == bytes.size(); }
        void closeRequest()
        {
            ::close(req);
            req = -1;
        }
    };
    std::unique_ptr<Connection> connect() const
    {
        auto c = std::make_unique<Connection>();
        c->req = ::open(QFile::encodeName(request).constData(), O_WRONLY | O_CLOEXEC);
        c->resp = ::open(QFile::encodeName(response).constData(), O_RDONLY | O_CLOEXEC);
        return c;
    }
    // Reads like a real client: in chunks, up to the end marker, then closes at once.
    QByteArray exchange(const QByteArray &bytes) const
    {
        auto c = connect();
        // A big request is written while the answer is read: a refused one is not read to its end.
        std::thread writer([&c, bytes] { c->send(bytes); c->closeRequest(); });
        QByteArray all;
        char buf[4096];
        ssize_t n;
        while (!all.endsWith("<<<EOF>>>\n") && (n = ::read(c->resp, buf, sizeof buf)) > 0)
            all.append(buf, n);
        writer.join();
        return all;
    }
};

} // namespace

class TestListener : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("commandLine");  // empty: the request is not run

        QTest::newRow("name only") << QByteArray("fake-solver\n<<<EOF>>>\n") << QByteArray("<<<EOF>>>\n") << "fake-solver";
        QTest::newRow("arguments verbatim")
            << QByteArray("fake-solver\nprint\na  b \"c\"\n<<<EOF>>>\n") << QByteArray("a  b \"c\"\n<<<EOF>>>\n")
            << "fake-solver print a  b \"c\"";
        QTest::newRow("empty line is an empty argument") << QByteArray("fake-solver\nprint\n\n<<<EOF>>>\n")
                                                         << QByteArray("\n<<<EOF>>>\n") << "fake-solver print ";
        QTest::newRow("carriage return stays in the argument")
            << QByteArray("fake-solver\nprint\nx\r\n<<<EOF>>>\n") << QByteArray("x\r\n<<<EOF>>>\n") << "fake-solver print x\r";
        QTest::newRow("marker with carriage return is no marker")
            << QByteArray("fake-solver\n<<<EOF>>>\r\n") << QByteArray() << QString();
        QTest::newRow("last line without line feed, then closed") << QByteArray("fake-solver\n<<<EOF>>>") << QByteArray("<<<EOF>>>\n")
                                                                    << "fake-solver";
        QTest::newRow("closed before the marker") << QByteArray("fake-solver\nprint\nx\n") << QByteArray() << QString();
        QTest::newRow("not UTF-8") << QByteArray("fake-solver\nprint\n\xff\n<<<EOF>>>\n") << QByteArray() << QString();
        QTest::newRow("marker first") << QByteArray("<<<EOF>>>\n")
                                      << QByteArray("message: Failed: the request names no executable\n<<<EOF>>>\n") << QString();
        QTest::newRow("unknown executable") << QByteArray("bash\n-c\nid\n<<<EOF>>>\n")
                                            << QByteArray("message: Failed: bash is not an executable of this service\n<<<EOF>>>\n")
                                            << "bash -c id";
        QTest::newRow("run that fails") << QByteArray("fake-solver\nprint\nx\nexit\n2\n<<<EOF>>>\n")
                                        << QByteArray("x\nmessage: Failed: fake-solver exited with status 2\n<<<EOF>>>\n")
                                        << "fake-solver print x exit 2";
        QTest::newRow("run that crashes") << QByteArray("fake-solver\nraw\n7a\nsignal\n11\n<<<EOF>>>\n")
                                          << QByteArray("z\nmessage: Failed: fake-solver ended by signal 11\n<<<EOF>>>\n")
                                          << "fake-solver raw 7a signal 11";
        QTest::newRow("line over the limit") << QByteArray("fake-solver\nprint\n" + QByteArray(RequestReader::maxLineBytes + 1, 'a') + "\n<<<EOF>>>\n")
                                             << QByteArray("message: Failed: the request is too long\n<<<EOF>>>\n") << QString();
        QTest::newRow("too many lines") << QByteArray("fake-solver\n" + QByteArray("a\n").repeated(RequestReader::maxLines) + "<<<EOF>>>\n")
                                        << QByteArray("message: Failed: the request is too long\n<<<EOF>>>\n") << QString();
    }

    void framing()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QString, commandLine);
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        QCOMPARE(service.exchange(request), answer);
        // The listener goes on: the next client is served.
        QCOMPARE(service.exchange("fake-solver\nprint\nnext\n<<<EOF>>>\n"), QByteArray("next\n<<<EOF>>>\n"));
        QVERIFY(!service.slot.isBusy());
        const QStringList reports = service.recorder.reports();
        QCOMPARE(reports.count(QStringLiteral("I Processing request...")), commandLine.isNull() ? 1 : 2);
        if (!commandLine.isNull())
            QVERIFY2(reports.contains("V " + commandLine), qPrintable(reports.join(u'|')));
    }

    void pipesAreCreatedPrivate()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        for (const QString &path : {service.request, service.response}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
    }

    // Pipes left by an earlier run (or by the older program, which made them 0666) are replaced
    // with private ones, and an open one is named in the log.
    void existingPipesAreReplaced_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("private") << 0600;
        QTest::newRow("open to everyone") << 0666;
        QTest::newRow("open to the group") << 0620;
    }

    void existingPipesAreReplaced()
    {
        QFETCH(int, mode);
        Service service;
        for (const QString &path : {service.request, service.response}) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        }
        service.start();
        QVERIFY(service.waitStarted());
        for (const QString &path : {service.request, service.response}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
            const QString notice = "V " + path + " was open to other users (mode " + QString::number(mode, 8).rightJustified(4, u'0')
                                   + "); made it private (0600)";
            QCOMPARE(service.recorder.reports().contains(notice), mode != 0600);
        }
        QCOMPARE(service.exchange("fake-solver\nprint\nok\n<<<EOF>>>\n"), QByteArray("ok\n<<<EOF>>>\n"));
    }

    // A pipe of ours opened up behind the service's back is made private again at its next open.
    void pipeOpenedUpMeanwhile()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        QCOMPARE(::chmod(QFile::encodeName(service.request).constData(), 0666), 0);
        QCOMPARE(service.exchange("fake-solver\nprint\nok\n<<<EOF>>>\n"), QByteArray("ok\n<<<EOF>>>\n"));
        QTRY_VERIFY(service.recorder.reports().contains("V " + service.request + " was open to other users (mode 0666); made it private (0600)"));
        // The pipe the next client finds is private too.
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(service.request).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void refusedPaths_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("regular file") << "file" << "it is not a named pipe";
        QTest::newRow("link to a pipe") << "link" << "it is not a named pipe";
        QTest::newRow("folder missing") << "missing" << "No such file or directory";
        QTest::newRow("another user's pipe") << "foreign" << "it belongs to another user";
    }

    void refusedPaths()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        Service service;
        const QByteArray request = QFile::encodeName(service.request);
        if (what == "file") {
            TestSupport::writeFile(service.request, "not a pipe");
        } else if (what == "link") {
            const QString target = service.folder + QStringLiteral("/elsewhere");
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            QVERIFY(QFile::link(target, service.request));
        } else if (what == "missing") {
            QVERIFY(QDir(service.folder).removeRecursively());
        } else if (what == "foreign") {
            QCOMPARE(::mkfifo(request.constData(), 0600), 0);
            if (::getuid() != 0)
                QSKIP("giving a pipe to another user needs root");
            QCOMPARE(::chown(request.constData(), 65534, 65534), 0);
        }
        service.start();
        QTRY_VERIFY(service.listener->hasFinished());
        const QStringList reports = service.recorder.reports();
        QCOMPARE(reports.value(0), QStringLiteral("I IPC listener started"));
        QCOMPARE(reports.value(1), QStringLiteral("E Failed to create named pipe for IPC"));
        QCOMPARE(reports.value(2), "V Cannot use " + service.request + ": " + reason);
        QCOMPARE(reports.size(), 3);
        if (what == "file")
            QCOMPARE(TestSupport::readFile(service.request), QByteArray("not a pipe"));
    }

    // Set from elsewhere while a client is accepted: the busy reply, and the request is not read.
    void busyReply()
    {
        Service service;
        QVERIFY(service.slot.tryAcquire());
        service.start();
        QVERIFY(service.waitStarted());
        QCOMPARE(service.exchange("fake-solver\nprint\nx\n<<<EOF>>>\n"), QByteArray("message: Solver is busy\n<<<EOF>>>\n"));
        QVERIFY(service.slot.isBusy());
        QVERIFY(!service.recorder.reports().contains(QStringLiteral("I Processing request...")));
    }

    // A second client that arrives during a run waits its turn and gets only its own answer.
    void clientsTakeTurns()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        QByteArray first, second;
        std::thread a([&] { first = service.exchange("fake-solver\nsleep\n500\nprint\nfirst\n<<<EOF>>>\n"); });
        QTRY_VERIFY(service.slot.isBusy());
        std::thread b([&] { second = service.exchange("fake-solver\nprint\nsecond\n<<<EOF>>>\n"); });
        a.join();
        b.join();
        QCOMPARE(first, QByteArray("first\n<<<EOF>>>\n"));
        QCOMPARE(second, QByteArray("second\n<<<EOF>>>\n"));
        QVERIFY(!service.recorder.reports().contains(QStringLiteral("V message: Solver is busy")));
    }

    // Clients one right after the other: each gets its own complete answer, never a line of the
    // one before, although each reads in chunks.
    void clientsBackToBack()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        for (int i = 0; i < 30; ++i) {
            const QByteArray n = QByteArray::number(i);
            QCOMPARE(service.exchange("fake-solver\nprint\n" + n + "\nprint\n" + n + "\n<<<EOF>>>\n"),
                     n + "\n" + n + "\n<<<EOF>>>\n");
        }
    }

    // A client that reads up to the end of the stream instead of the marker gets it too.
    void readerUntilEndOfStream()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        auto c = service.connect();
        QVERIFY(c->send("fake-solver\nprint\nx\n<<<EOF>>>\n"));
        c->closeRequest();
        QCOMPARE(readAll(c->resp), QByteArray("x\n<<<EOF>>>\n"));
    }

    // Leaving in the middle of the answer cancels the run; the next client is served.
    void clientLeavesMidAnswer()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        {
            auto c = service.connect();
            QVERIFY(c->send("fake-solver\nprint\nstarted\nsleep\n60000\n<<<EOF>>>\n"));
            char buf[8];
            QCOMPARE(::read(c->resp, buf, sizeof buf), ssize_t(8));
        }
        QTRY_VERIFY(service.recorder.reports().contains(QStringLiteral("V fake-solver aborted")));
        QCOMPARE(service.recorder.reports().filter(QStringLiteral("E Failed")).size(), 1);
        QCOMPARE(service.exchange("fake-solver\nprint\nafter\n<<<EOF>>>\n"), QByteArray("after\n<<<EOF>>>\n"));
    }

    // Stopping the listener (the program quitting) ends a solve in progress and its children.
    void stopDuringRun()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        auto c = service.connect();
        QVERIFY(c->send("fake-solver\nspawn-sleeper\nsleep\n60000\n<<<EOF>>>\n"));
        c->closeRequest();
        char buf[64] = {};
        QVERIFY(::read(c->resp, buf, sizeof buf - 1) > 0);
        const int sleeper = QByteArray(buf).split(' ').value(1).trimmed().toInt();
        QVERIFY(sleeper > 0);
        service.stop();
        QCOMPARE(readAll(c->resp), QByteArray());  // no end marker: the service is going away
        QTRY_VERIFY(::kill(sleeper, 0) != 0);
        QVERIFY(service.recorder.reports().contains(QStringLiteral("V fake-solver aborted")));
    }

    // A client that stalls (no end marker, or no open of the response pipe) is dropped after a
    // bound; a client arriving meanwhile is never joined to it and gets its own answer.
    void stalledClient_data()
    {
        QTest::addColumn<bool>("opensResponse");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("report");
        QTest::newRow("no end marker") << true << QByteArray("fake-solver\nprint\nfirst\n")
                                       << "V A client sent no complete request within 0.4 seconds; the request is dropped";
        QTest::newRow("nothing at all") << true << QByteArray()
                                        << "V A client sent no complete request within 0.4 seconds; the request is dropped";
        QTest::newRow("no open of the response pipe") << false << QByteArray("fake-solver\nprint\nfirst\n<<<EOF>>>\n")
                                                      << "V A client did not open the response pipe within 0.4 seconds; its request is dropped";
    }

    void stalledClient()
    {
        QFETCH(bool, opensResponse);
        QFETCH(QByteArray, sent);
        QFETCH(QString, report);
        Service service;
        service.limits.request = std::chrono::milliseconds(400);
        service.limits.responseOpen = std::chrono::milliseconds(400);
        service.start();
        QVERIFY(service.waitStarted());

        Service::Connection stalled;
        stalled.req = ::open(QFile::encodeName(service.request).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(stalled.req >= 0);
        if (opensResponse)
            stalled.resp = ::open(QFile::encodeName(service.response).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(sent.isEmpty() || stalled.send(sent));
        // The other client comes while this one stalls, once the listener has put a fresh pipe at
        // the path (a client in the very same instant would still get in: the protocol's limit).
        struct stat held {};
        QCOMPARE(::fstat(stalled.req, &held), 0);
        QTRY_VERIFY(inodeAt(service.request) != held.st_ino);

        QByteArray second;
        std::thread other([&] { second = service.exchange("fake-solver\nprint\nsecond\n<<<EOF>>>\n"); });
        other.join();
        QCOMPARE(second, QByteArray("second\n<<<EOF>>>\n"));
        QVERIFY(service.recorder.reports().contains(report));
        QVERIFY(!service.recorder.reports().contains(QStringLiteral("V first")));
        if (opensResponse) {
            char buf[64];
            QCOMPARE(::read(stalled.resp, buf, sizeof buf), ssize_t(0));  // dropped: no answer at all
        }
    }

    // A client that keeps the response pipe open after its answer (reading to the end of the
    // stream, or not at all) never sees a byte of the next client's answer.
    void lingeringReader()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        auto lingering = service.connect();
        QVERIFY(lingering->send("fake-solver\nprint\nmine\n<<<EOF>>>\n"));
        lingering->closeRequest();
        QByteArray mine;
        char buf[4096];
        ssize_t n;
        while (!mine.endsWith("<<<EOF>>>\n") && (n = ::read(lingering->resp, buf, sizeof buf)) > 0)
            mine.append(buf, n);
        QCOMPARE(mine, QByteArray("mine\n<<<EOF>>>\n"));

        for (int i = 0; i < 5; ++i)
            QCOMPARE(service.exchange("fake-solver\nprint\nnext\n<<<EOF>>>\n"), QByteArray("next\n<<<EOF>>>\n"));
        QCOMPARE(readAll(lingering->resp), QByteArray());
    }

    // Stopping frees a listener that waits for a client in either open.
    void stopWhileWaiting()
    {
        Service service;
        service.start();
        QVERIFY(service.waitStarted());
        service.stop();
        QVERIFY(service.listener->hasFinished());

        Service half;
        half.start();
        QVERIFY(half.waitStarted());
        const int req = ::open(QFile::encodeName(half.request).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(req >= 0);  // the listener now waits in its open of the response pipe
        half.stop();
        ::close(req);
        QVERIFY(half.listener->hasFinished());
    }
};

QTEST_GUILESS_MAIN(TestListener)
#include "tst_listener.moc"
