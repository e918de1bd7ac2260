// zantor-solve against the running program: answers, waiting, refusals, cancelling.
#include "ProgramFixture.h"

#include <QRegularExpression>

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
    p->waitForFinished(60000);
    Finished f{p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1, p->readAllStandardOutput(),
               p->readAllStandardError()};
    delete p;
    return f;
}

} // namespace

class TestClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramFixture> program;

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
        QTest::newRow("bad timeout") << QStringList{"--timeout", "soon"} << 64 << QByteArray("--timeout needs");
        QTest::newRow("line break in an argument") << QStringList{"--", "a\nb"} << 64 << QByteArray("line break");
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
        const Finished f = finish(program->client(arguments));
        QCOMPARE(f.code, code);
        QVERIFY2((f.out + f.err).contains(said), (f.out + f.err).constData());
    }

    // Every line as printed, in order, then exit 0; the service's own reports stay in its log.
    void answer()
    {
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
        const Finished f = finish(program->client(fake({"print", "one", "print", "", "error", "two", "print", "  three  "})));
        QCOMPARE(f.code, 0);
        QCOMPARE(f.out, QByteArray("one\n\ntwo\n  three  \n"));
        QVERIFY(program->waitForLog(QStringLiteral("Failed")));
    }

    // Clients started together each get their own answer, one after the other.
    void clientsTakeTurns()
    {
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
        QList<QProcess *> clients;
        for (int i = 0; i < 5; ++i)
            clients.append(program->client(fake({"print", QStringLiteral("client %1").arg(i), "sleep", "100",
                                                 "print", QStringLiteral("client %1 again").arg(i)})));
        for (int i = 0; i < clients.size(); ++i) {
            const Finished f = finish(clients[i]);
            QCOMPARE(f.code, 0);
            QCOMPARE(f.out, QStringLiteral("client %1\nclient %1 again\n").arg(i).toUtf8());
        }
    }

    // While a long run is served: a waiting client says so and is served next; --no-wait gives up.
    void busyService()
    {
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
        QProcess *longRun = program->client(fake({"print", "started", "sleep", "2000", "print", "finished"}));
        QTRY_VERIFY_WITH_TIMEOUT(program->entries().contains(QStringLiteral("V started")), 30000);

        const Finished refused = finish(program->client(QStringList{"--no-wait"} + fake({"print", "x"})));
        QCOMPARE(refused.code, 75);
        QVERIFY(refused.err.contains("busy"));

        const Finished waited = finish(program->client(fake({"print", "mine"})));
        QCOMPARE(waited.code, 0);
        QCOMPARE(waited.out, QByteArray("mine\n"));
        QVERIFY(waited.err.contains("waiting"));

        const Finished first = finish(longRun);
        QCOMPARE(first.out, QByteArray("started\nfinished\n"));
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
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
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

    // The service dies in the middle of an answer: the client says it broke off, and afterwards
    // that nothing is running (the dead service's lock does not count).
    void serviceDies()
    {
        program->start();
        QVERIFY(program->waitForLog(QStringLiteral("IPC listener started")));
        QProcess *client = program->client(fake({"print", "started", "sleep", "60000"}));
        QTRY_VERIFY_WITH_TIMEOUT(program->entries().contains(QStringLiteral("V started")), 30000);
        QVERIFY(program->stop(SIGKILL));
        const Finished f = finish(client);
        QCOMPARE(f.code, 74);
        QCOMPARE(f.out, QByteArray("started\n"));
        QCOMPARE(finish(program->client(fake({"print", "x"}))).code, 69);
    }
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
