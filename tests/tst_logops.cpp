// Read-back, markers, save and clear on the log keeper.
#include "LoggerFixture.h"

#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// The file's entries as the list would show them when every kind is shown: "K text".
QStringList lastFileEntries(const LoggerFixture &f, int count)
{
    QStringList out;
    for (const QByteArray &line : f.fileLines())
        out.append(QString::fromUtf8(line.left(1)) + u' ' + QString::fromUtf8(line.mid(14)));
    return out.mid(std::max<qsizetype>(0, out.size() - count));
}

QStringList listEntries(const LoggerFixture &f)
{
    QStringList out;
    for (const Message &m : f.logger->messages()->messages())
        out.append(QChar(rawValue(m.type())) + u' ' + m.text());
    return out;
}

} // namespace

class TestLogOperations : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearSettings(); }

    // Verbose entries logged while hidden come back once shown: the last 200 of the whole file.
    void showVerboseAfterTheFact()
    {
        LoggerFixture f;
        for (int i = 0; i < 300; ++i)
            f.logger->log(QStringLiteral("detail %1").arg(i), MessageType::verbose, false);
        QCOMPARE(f.logger->messages()->size(), 1);  // the banner
        f.logger->setSetting(Logger::Setting::showVerbose, true);
        f.reloadAndWait();
        QCOMPARE(listEntries(f), lastFileEntries(f, 200));
        QCOMPARE(f.listTexts().first(), QStringLiteral("detail 100"));
        // Read back entries are new entries.
        QVERIFY(f.logger->messages()->messages().first().id() != QUuid());
    }

    // Entries logged while a reload runs appear once, after the older ones; a second reload
    // started at once ends the same.
    void reloadRacesWithNewEntries()
    {
        LoggerFixture f;
        f.logger->setSetting(Logger::Setting::showVerbose, true);
        for (int i = 0; i < 20000; ++i)
            f.logger->log(QStringLiteral("old %1").arg(i), i % 3 ? MessageType::verbose : MessageType::error, false);
        QSignalSpy done(f.logger.get(), &Logger::reloaded);
        f.logger->reload();
        for (int i = 0; i < 50; ++i)
            f.logger->log(QStringLiteral("new %1").arg(i), MessageType::info, false);
        f.logger->reload();
        for (int i = 50; i < 80; ++i)
            f.logger->log(QStringLiteral("new %1").arg(i), MessageType::info, false);
        QVERIFY(done.wait(10000));
        QTest::qWait(200);
        QCOMPARE(done.size(), 1);  // the first one gave way to the second
        QCOMPARE(listEntries(f), lastFileEntries(f, 200));
        QCOMPARE(f.listTexts().last(), QStringLiteral("new 79"));
        QCOMPARE(f.listTexts().filter(QStringLiteral("new 0")).size(), 1);

        f.reloadAndWait();
        QCOMPARE(listEntries(f), lastFileEntries(f, 200));
    }

    // The filters apply to what is read back.
    void reloadFilters()
    {
        LoggerFixture f;
        f.logger->log(QStringLiteral("e"), MessageType::error, false);
        f.logger->log(QStringLiteral("i"), MessageType::info, false);
        f.logger->log(QStringLiteral("v"), MessageType::verbose, false);
        f.logger->setSetting(Logger::Setting::showInfo, false);
        f.reloadAndWait();
        QCOMPARE(listEntries(f), QStringList{"E e"});
        f.logger->setSetting(Logger::Setting::showError, false);
        f.reloadAndWait();
        QVERIFY(listEntries(f).isEmpty());
        f.logger->setSetting(Logger::Setting::showVerbose, true);
        f.reloadAndWait();
        QCOMPARE(listEntries(f), QStringList{"V v"});
    }

    // Lines as a file may hold them, read back: long lines in pieces, odd lines skipped.
    void readBackLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");  // after the banner
        const QString longText = QString(4094 - 14, u'a') + QStringLiteral("I rest of the line");
        QTest::newRow("5000 bytes: first 4094, then the rest as a line of its own")
            << longText << QStringList{"I " + QString(4094 - 14, u'a'), "I rest of the line"};
        const QString plainLong = QString(5000, u'b');
        QTest::newRow("remainder without a kind letter is skipped") << plainLong << QStringList{"I " + QString(4094 - 14, u'b')};
        QTest::newRow("trailing blanks go") << QStringLiteral("text   ") << QStringList{"I text"};
        QTest::newRow("empty text: the bare time stamp") << QString() << QStringList{"I *"};
        QTest::newRow("continuation line is skipped") << QStringLiteral("first\nEverything after a line break") << QStringList{"I first"};
        QTest::newRow("continuation that looks like an entry") << QStringLiteral("first\nE  fake") << QStringList{"I first", "E  fake"};
        QTest::newRow("kind letter alone is skipped") << QStringLiteral("x\nE\nI \n\n  \nV") << QStringList{"I x"};
    }

    void readBackLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        LoggerFixture f;
        f.logger->log(text, MessageType::info, false);
        f.reloadAndWait();
        QStringList got = listEntries(f).mid(1);
        if (entries == QStringList{"I *"}) {
            QCOMPARE(got.size(), 1);
            const Message &entry = f.logger->messages()->messages().last();
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d$")).match(entry.message()).hasMatch(),
                     qPrintable(entry.message()));
            QCOMPARE(entry.text(), QString());
            return;
        }
        QCOMPARE(got, entries);
    }

    // With the bell on, a reload rings once, not once per entry.
    void reloadRingsOnce()
    {
        storeSettings(true, true, false, false, true);
        LoggerFixture f;
        QTRY_COMPARE(f.speech->whats(), QStringList{"beep"});  // the banner
        f.speech->beepMs = 0;
        f.logger->reload();
        QTRY_COMPARE(f.speech->whats(), (QStringList{"beep", "beep"}));
        QTest::qWait(100);
        QCOMPARE(f.speech->whats().size(), 2);
    }

    // Markers: numbered across clears, always in the file, in the list when info is shown.
    void markers()
    {
        LoggerFixture f;
        const QString hyphens(90, u'-');
        f.logger->setSetting(Logger::Setting::showInfo, false);
        f.logger->addBookmark();
        QTRY_COMPARE(f.fileLines().size(), 2);
        QVERIFY(f.fileLines().last().endsWith("\tBookmark #1 " + hyphens.toLatin1()));
        QCOMPARE(f.listTexts().filter(QStringLiteral("Bookmark")).size(), 0);
        f.logger->setSetting(Logger::Setting::showInfo, true);
        f.reloadAndWait();
        QCOMPARE(f.listTexts().last(), "Bookmark #1 " + hyphens);

        f.logger->trashLog();
        f.logger->addBookmark();
        QTRY_COMPARE(f.fileLines().size(), 1);
        QVERIFY(f.fileLines().first().startsWith("I "));
        QVERIFY(f.fileLines().first().endsWith("\tBookmark #2 " + hyphens.toLatin1()));
    }

    // Clearing: an empty file at the same place, an empty list, and nothing logged afterwards lost.
    void trash()
    {
        storeSettings(true, true, true, false, false);
        LoggerFixture f;
        for (int i = 0; i < 10; ++i)
            f.logger->log(QStringLiteral("before %1").arg(i), MessageType::verbose, false);
        f.logger->trashLog();
        QCOMPARE(QFileInfo(f.path).size(), 0);
        QCOMPARE(f.logger->messages()->size(), 0);
        f.logger->log(QStringLiteral("after"), MessageType::info, false);
        f.logger->post(QStringLiteral("posted"), MessageType::error, false);
        QSignalSpy done(f.logger.get(), &Logger::reloaded);
        QVERIFY(done.wait(10000) || !done.isEmpty());
        QTRY_COMPARE(f.fileLines().size(), 2);
        QVERIFY(f.fileLines()[0].endsWith("\tafter"));
        QVERIFY(f.fileLines()[1].endsWith("\tposted"));
        QTRY_COMPARE(f.listTexts(), (QStringList{"after", "posted"}));
        QVERIFY(f.logger->setting(Logger::Setting::showVerbose));
    }

    void save_data()
    {
        QTest::addColumn<QString>("target");  // "existing", "fresh", "no folder", "cancel"
        QTest::newRow("new file") << "fresh";
        QTest::newRow("existing file is never replaced") << "existing";
        QTest::newRow("folder missing") << "no folder";
        QTest::newRow("cancelled") << "cancel";
    }

    void save()
    {
        QFETCH(QString, target);
        LoggerFixture f;
        f.logger->setSetting(Logger::Setting::showError, false);
        f.logger->setSetting(Logger::Setting::showInfo, false);
        f.logger->log(QStringLiteral("hidden but saved"), MessageType::verbose, false);
        const QString folder = TestSupport::freshFolder(QStringLiteral("saved"));
        QString path = folder + QStringLiteral("/night.log");
        if (target == "existing")
            TestSupport::writeFile(path, "precious\n");
        else if (target == "no folder")
            path = folder + QStringLiteral("/missing/night.log");
        QString proposed;
        f.logger->setSaveDialog([&](const QString &name) {
            proposed = name;
            return target == "cancel" ? QString() : path;
        });
        const QByteArray log = TestSupport::readFile(f.path);
        f.logger->saveLog();
        QTRY_VERIFY(!proposed.isEmpty());
        QVERIFY2(QRegularExpression(QStringLiteral("^Astrometry-\\d{10}$")).match(proposed).hasMatch(), qPrintable(proposed));
        QTest::qWait(100);
        const QList<QByteArray> lines = f.fileLines();
        if (target == "fresh") {
            QCOMPARE(TestSupport::readFile(path), log);
            QCOMPARE(lines.size(), 2);
        } else if (target == "cancel") {
            QCOMPARE(lines.size(), 2);
            QVERIFY(QDir(folder).isEmpty());
        } else {
            // Not silent: an error entry names the file and the reason.
            QTRY_COMPARE(f.fileLines().size(), 3);
            const QString entry = QString::fromUtf8(f.fileLines().last());
            QVERIFY2(entry.startsWith(u'E') && entry.contains("Could not save the log to " + path + ": "), qPrintable(entry));
            if (target == "existing")
                QCOMPARE(TestSupport::readFile(path), QByteArray("precious\n"));
            else
                QVERIFY(!QFileInfo::exists(path));
        }
    }
};

QTEST_MAIN(TestLogOperations)
#include "tst_logops.moc"
