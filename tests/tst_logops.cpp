// Read-back, markers, save and clear on the log keeper.
#include "LoggerFixture.h"
#include "logging/LogReadBack.h"

#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The file's entries as the list would show them when every kind is shown: "K text".
QStringList lastFileEntries(const LoggerFixture &f, int count)
{
    QStringList out;
    for (const QByteArray &line : f.fileLines())
        out.append(QString::fromUtf8(line.left(1)) + u' ' + QString::fromUtf8(line.mid(14)));
    // Keeps only the last `count` entries, or all of them when there are fewer: 301 lines with a
    // count of 200 start from index 101.
    return out.mid(std::max<qsizetype>(0, out.size() - count));
}

// The list's entries in the same "K text" form, so they compare directly with the file's; the kind
// letter is the type's raw value taken as a character.
QStringList listEntries(const LoggerFixture &f)
{
    QStringList out;
    for (const Message &m : f.logger->messages()->messages())
        out.append(QChar(rawValue(m.type())) + u' ' + m.text());
    return out;
}

// Compares entries with expected ones, where an expected entry ending in '*' is a prefix.
bool sameEntries(const QStringList &got, const QStringList &expected)
{
    // A length mismatch fails at once, so a prefix pattern can never stand for a missing entry.
    if (got.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        const QString &want = expected[i];
        // "E Cannot create the log file*" accepts any entry beginning with "E Cannot create the
        // log file"; chopped(1) removes only the star, and entries without a star must match
        // exactly.
        if (want.endsWith(u'*') ? !got[i].startsWith(want.chopped(1)) : got[i] != want)
            return false;
    }
    return true;
}

// Every write fails with EFBIG from now until the limit object goes, as on a full disk.
struct FileSizeLimit {
    // The limits in force before, restored by the destructor.
    rlimit old {};
    // SIGXFSZ is ignored first, so going over the limit makes the write fail with EFBIG instead of
    // ending the process; the signal's disposition is not restored afterwards.
    explicit FileSizeLimit(qint64 bytes)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered and the hard limit stays as it was, so the soft limit can
        // be raised back to its old value later.
        const rlimit tight{rlim_t(bytes), old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    // Writes succeed again as soon as the object leaves its scope.
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

// The read-back of a whole text fed in pieces of `piece` bytes: "K message @offset".
QStringList parse(const QByteArray &text, qsizetype piece, LogReadBack::Kinds kinds, qsizetype keep)
{
    // The parser keeps at most `keep` entries, and only of the kinds asked for.
    LogReadBack parser(keep, kinds);
    // The last piece may be shorter: 10 bytes in pieces of 4 are fed as 4, 4 and 2.
    for (qsizetype at = 0; at < text.size(); at += piece)
        parser.feed(text.constData() + at, std::min(piece, text.size() - at));
    // Needed for a last line with no line feed to become an entry.
    parser.finish();
    QStringList out;
    for (const LogReadBack::Entry &e : parser.entries())
        out.append(QChar(rawValue(e.type)) + u' ' + e.message + u'@' + QString::number(e.offset));
    return out;
}

} // namespace

// Tests of the reload from the file, bookmarks, clearing and saving, each starting from cleared
// settings.
class TestLogOperations : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function, so settings stored by one test never carry over to the next.
    void init() { clearSettings(); }

    // Verbose entries logged while hidden come back once shown: the last 200 of the whole file.
    void showVerboseAfterTheFact()
    {
        LoggerFixture f;
        // Verbose entries are hidden by default, so these reach only the file.
        for (int i = 0; i < 300; ++i)
            f.logger->log(QStringLiteral("detail %1").arg(i), MessageType::verbose, false);
        QCOMPARE(f.logger->messages()->size(), 1);  // the banner
        f.logger->setSetting(Logger::Setting::showVerbose, true);
        // The file holds the banner plus 300 entries; the last 200 of those are details 100 to
        // 299, so the banner and details 0 to 99 fall out.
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
        // Enough lines that the reload is still running when the new entries arrive; every third
        // line (i % 3 == 0) is an error.
        for (int i = 0; i < 20000; ++i)
            f.logger->log(QStringLiteral("old %1").arg(i), i % 3 ? MessageType::verbose : MessageType::error, false);
        QSignalSpy done(f.logger.get(), &Logger::reloaded);
        f.logger->reload();
        for (int i = 0; i < 50; ++i)
            f.logger->log(QStringLiteral("new %1").arg(i), MessageType::info, false);
        // Started before the first reload can end, so the first is expected to give way.
        f.logger->reload();
        for (int i = 50; i < 80; ++i)
            f.logger->log(QStringLiteral("new %1").arg(i), MessageType::info, false);
        QVERIFY(done.wait(10000));
        // Gives a late second signal time to arrive and be counted.
        QTest::qWait(200);
        QCOMPARE(done.size(), 1);  // the first one gave way to the second
        QCOMPARE(listEntries(f), lastFileEntries(f, 200));
        QCOMPARE(f.listTexts().last(), QStringLiteral("new 79"));
        // "new 0" matches no other text, since the numbers carry no leading zeros, so this counts
        // copies of that one entry.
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
        // The banner is an info entry too, so only the error remains.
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

    // Lines as a file may hold them, read back: long lines whole, odd lines skipped.
    void readBackLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entries");  // after the banner
        // Puts an entry look-alike "I " at byte 4094 of the file line, counting the 14-byte
        // prefix.
        const QString looksLikeEntry = QString(4094 - 14, u'a') + QStringLiteral("I rest of the line");
        QTest::newRow("5000 bytes, an entry's look inside, one entry") << looksLikeEntry << QStringList{"I " + looksLikeEntry};
        const QString plainLong = QString(300000, u'b');
        QTest::newRow("300000 bytes, whole") << plainLong << QStringList{"I " + plainLong};
        QTest::newRow("trailing blanks go") << QStringLiteral("text   ") << QStringList{"I text"};
        // The file line is then "I " plus the stamp and a tab; the blanks are stripped on
        // read-back, leaving the bare stamp, which the test function matches with a pattern.
        QTest::newRow("empty text: the bare time stamp") << QString() << QStringList{"I *"};
        // The second line carries no prefix, and "Ev" is not a kind letter followed by a space, so
        // it gives no entry.
        QTest::newRow("continuation line is skipped") << QStringLiteral("first\nEverything after a line break") << QStringList{"I first"};
        // A continuation starting with "E " cannot be told apart from an entry, so it is read as
        // one.
        QTest::newRow("continuation that looks like an entry") << QStringLiteral("first\nE  fake") << QStringList{"I first", "E  fake"};
        // A kind letter alone, "I " with nothing after it, empty lines and blanks all give no
        // entry.
        QTest::newRow("kind letter alone is skipped") << QStringLiteral("x\nE\nI \n\n  \nV") << QStringList{"I x"};
    }

    void readBackLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, entries);
        LoggerFixture f;
        f.logger->log(text, MessageType::info, false);
        f.reloadAndWait();
        // Drops the banner.
        QStringList got = listEntries(f).mid(1);
        // The stamp changes from run to run, so an empty text is checked by its form instead of by
        // equality.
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

    // The read-back parser alone: whatever the pieces the bytes come in, the same entries, each
    // with where its line starts; only the kinds asked for; only the last ones kept.
    void readBackParser_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<bool>>("kinds");  // error, info, verbose
        QTest::addColumn<int>("keep");
        QTest::addColumn<QStringList>("entries");
        const QList<bool> all{true, true, true};
        // Each line is 4 bytes, so the lines start at 0, 4 and 8.
        QTest::newRow("three kinds") << QByteArray("E 1\nI 2\nV 3\n") << all << 10 << QStringList{"E 1@0", "I 2@4", "V 3@8"};
        QTest::newRow("last line without a feed") << QByteArray("I 1\nE 2") << all << 10 << QStringList{"I 1@0", "E 2@4"};
        QTest::newRow("only errors") << QByteArray("E 1\nI 2\nV 3\nE 4\n") << QList<bool>{true, false, false} << 10
                                     << QStringList{"E 1@0", "E 4@12"};
        QTest::newRow("none asked for") << QByteArray("E 1\nI 2\n") << QList<bool>{false, false, false} << 10 << QStringList{};
        // The info line is filtered out before the bound applies: of "I 1", "I 2" and "I 3", the
        // last two are kept.
        QTest::newRow("the last two kept") << QByteArray("I 1\nI 2\nV x\nI 3\n") << QList<bool>{true, true, false} << 2
                                           << QStringList{"I 2@4", "I 3@12"};
        QTest::newRow("keep none") << QByteArray("I 1\n") << all << 0 << QStringList{};
        // Lower-case letters, W and a doubled letter are rejected; the lines are 4, 4, 4 and 5
        // bytes long, so "E 5" starts at 17.
        QTest::newRow("other letters are not kinds") << QByteArray("e 1\nW 2\ni 3\nEE 4\nE 5\n") << all << 10
                                                     << QStringList{"E 5@17"};
        // Leading blanks, trailing blanks and the carriage return are stripped while the inner
        // double space stays; the offset is where the line starts, not where E stands.
        QTest::newRow("blanks around, carriage return") << QByteArray(" \tE  x \r\n\r\n") << all << 10 << QStringList{"E  x@0"};
        QTest::newRow("empty lines only") << QByteArray("\n\n\n") << all << 10 << QStringList{};
        QTest::newRow("nothing") << QByteArray() << all << 10 << QStringList{};
        const QByteArray huge(100000, 'z');
        QTest::newRow("long line between short ones") << "I a\nV " + huge + "\nE b\n" << all << 10
                                                      << QStringList{"I a@0", "V " + QString::fromLatin1(huge) + "@4",
                                                                     "E b@100007"};
        // Only the skipped 100003-byte line precedes "E b", so its offset is 100003.
        QTest::newRow("long line skipped, not kept") << "V " + huge + "\nE b\n" << QList<bool>{true, true, false} << 10
                                                     << QStringList{"E b@100003"};
        QTest::newRow("UTF-8") << QByteArray("I \xc3\xa9toile\n") << all << 10 << QStringList{QString::fromUtf8("I \xc3\xa9toile@0")};
    }

    void readBackParser()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<bool>, kinds);
        QFETCH(int, keep);
        QFETCH(QStringList, entries);
        // Flags in the order error, info, verbose.
        const LogReadBack::Kinds k{kinds[0], kinds[1], kinds[2]};
        // The same entries must come out of 1-, 2-, 3- and 4096-byte pieces and out of the whole
        // text at once; the max keeps the step above zero.
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(4096), std::max<qsizetype>(1, text.size())})
            QCOMPARE(parse(text, piece, k, keep), entries);
    }

    // Toggling a filter never loses what the window shows: entries the file never took, and what
    // the window held when the file no longer holds it. Nothing appears twice.
    void reloadKeepsEveryShownEntry_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<bool>>("filters");  // shown after the change: error, info, verbose
        QTest::addColumn<QStringList>("entries");  // '*' ends a prefix
        const QList<bool> allShown{true, true, true};
        // The banner's text varies, so it is matched as a prefix.
        const QString banner = QStringLiteral("I ZANTOR Astrometry*");
        // The file sits in a folder that does not exist, so it cannot be created; every entry must
        // survive the reload from the window alone.
        QTest::newRow("log file cannot be created")
            << "no file" << allShown
            << QStringList{banner, "E Cannot create the log file*", "E e1", "I i1", "V v1", "E e2"};
        // The banner is an info entry, so it drops out, while the creation error remains.
        QTest::newRow("log file cannot be created, errors only")
            << "no file" << QList<bool>{true, false, false} << QStringList{"E Cannot create the log file*", "E e1", "E e2"};
        // e1 reaches the file before the limit; i1, v1 and e2 exist only in the window, followed
        // by the write failure, until "after" is written again.
        QTest::newRow("writes failed, then worked again")
            << "full disk" << allShown
            << QStringList{banner, "E e1", "E Cannot write to the log file*", "I i1", "V v1", "E e2", "I after"};
        QTest::newRow("writes failed, info hidden")
            << "full disk" << QList<bool>{true, false, false}
            << QStringList{"E e1", "E Cannot write to the log file*", "E e2"};
        // The window's entries are expected unchanged after the file is unlinked.
        QTest::newRow("file removed: still ours to read") << "removed" << allShown
                                                          << QStringList{banner, "E e1", "I i1", "V v1", "E e2"};
        // A file at the same path holding "not ours" must not appear in the list.
        QTest::newRow("file replaced by another: ours is read") << "replaced" << allShown
                                                                << QStringList{banner, "E e1", "I i1", "V v1", "E e2"};
        // v1 was hidden when logged and the cut lost it from the file, so it is absent; i1 and e2
        // survive through the window.
        QTest::newRow("file cut short: the window is kept") << "truncated" << allShown
                                                            << QStringList{banner, "E e1", "I i1", "E e2"};
        QTest::newRow("file cut short, info hidden") << "truncated" << QList<bool>{true, false, false}
                                                     << QStringList{"E e1", "E e2"};
        QTest::newRow("file emptied: the window is kept") << "emptied" << allShown
                                                          << QStringList{banner, "E e1", "I i1", "E e2"};
        QTest::newRow("file cut short, a reload overtaken by another") << "truncated, twice" << allShown
                                                                       << QStringList{banner, "E e1", "I i1", "E e2"};
        QTest::newRow("writes failed, a reload overtaken by another")
            << "full disk, twice" << allShown
            << QStringList{banner, "E e1", "E Cannot write to the log file*", "I i1", "V v1", "E e2", "I after"};
    }

    void reloadKeepsEveryShownEntry()
    {
        QFETCH(QString, fault);
        QFETCH(QList<bool>, filters);
        QFETCH(QStringList, entries);
        // The suffix is stripped so the same fault branches serve both variants.
        const bool twice = fault.endsWith(QStringLiteral(", twice"));
        fault.remove(QStringLiteral(", twice"));
        const QString folder = TestSupport::freshFolder(QStringLiteral("log"));
        LoggerFixture f(fault == "no file" ? folder + QStringLiteral("/missing/Astrometry") : folder + QStringLiteral("/Astrometry"));
        f.logger->log(QStringLiteral("e1"), MessageType::error, false);
        {
            // The limit exists only for the full disk and ends with the block, so "after" is
            // written again.
            std::optional<FileSizeLimit> full;
            if (fault == "full disk")
                full.emplace(QFileInfo(f.path).size());
            f.logger->log(QStringLiteral("i1"), MessageType::info, false);
            f.logger->log(QStringLiteral("v1"), MessageType::verbose, false);
            f.logger->log(QStringLiteral("e2"), MessageType::error, false);
        }
        if (fault == "full disk")
            f.logger->log(QStringLiteral("after"), MessageType::info, false);
        else if (fault == "removed")
            QVERIFY(QFile::remove(f.path));
        else if (fault == "replaced") {
            QVERIFY(QFile::remove(f.path));
            // The replacement is a valid entry in the file's format, so only where it comes from
            // sets it apart.
            TestSupport::writeFile(f.path, "E 00:00:00.00\tnot ours\n");
        } else if (fault == "truncated")
            QVERIFY(QFile::resize(f.path, QFileInfo(f.path).size() / 2));
        else if (fault == "emptied")
            QVERIFY(QFile::resize(f.path, 0));

        f.logger->setSetting(Logger::Setting::showError, filters[0]);
        f.logger->setSetting(Logger::Setting::showInfo, filters[1]);
        f.logger->setSetting(Logger::Setting::showVerbose, filters[2]);
        if (twice)
            f.logger->reload();  // as when two filters are toggled in quick succession
        f.reloadAndWait();
        // On failure, prints the entries joined with "|".
        QVERIFY2(sameEntries(listEntries(f), entries), qPrintable(listEntries(f).join(u'|')));
        // And once more: a reload of a reload is the same.
        f.reloadAndWait();
        QVERIFY2(sameEntries(listEntries(f), entries), qPrintable(listEntries(f).join(u'|')));
    }

    // With the bell on, a reload rings once, not once per entry.
    void reloadRingsOnce()
    {
        // Error and info shown, verbose hidden, speech off, bell on.
        storeSettings(true, true, false, false, true);
        LoggerFixture f;
        QTRY_COMPARE(f.speech->whats(), QStringList{"beep"});  // the banner
        f.speech->beepMs = 0;
        f.logger->reload();
        QTRY_COMPARE(f.speech->whats(), (QStringList{"beep", "beep"}));
        // Leaves time for any extra ring from the reload to show up.
        QTest::qWait(100);
        QCOMPARE(f.speech->whats().size(), 2);
    }

    // Markers: numbered across clears, always in the file, in the list when info is shown.
    void markers()
    {
        LoggerFixture f;
        // Each bookmark ends in 90 hyphens.
        const QString hyphens(90, u'-');
        f.logger->setSetting(Logger::Setting::showInfo, false);
        f.logger->addBookmark();
        // QTRY because the bookmark line may not be in the file at once.
        QTRY_COMPARE(f.fileLines().size(), 2);
        QVERIFY(f.fileLines().last().endsWith("\tBookmark #1 " + hyphens.toLatin1()));
        // Info is hidden, so the bookmark is only in the file until the reload below.
        QCOMPARE(f.listTexts().filter(QStringLiteral("Bookmark")).size(), 0);
        f.logger->setSetting(Logger::Setting::showInfo, true);
        f.reloadAndWait();
        QCOMPARE(f.listTexts().last(), "Bookmark #1 " + hyphens);

        f.logger->trashLog();
        f.logger->addBookmark();
        // After clearing, the bookmark is the only line and the numbering goes on at #2.
        QTRY_COMPARE(f.fileLines().size(), 1);
        QVERIFY(f.fileLines().first().startsWith("I "));
        QVERIFY(f.fileLines().first().endsWith("\tBookmark #2 " + hyphens.toLatin1()));
    }

    // Clearing: an empty file at the same place, an empty list, and nothing logged afterwards lost.
    void trash()
    {
        // Verbose shown, speech and bell off.
        storeSettings(true, true, true, false, false);
        LoggerFixture f;
        for (int i = 0; i < 10; ++i)
            f.logger->log(QStringLiteral("before %1").arg(i), MessageType::verbose, false);
        f.logger->trashLog();
        // The file and the list are empty at once, without waiting.
        QCOMPARE(QFileInfo(f.path).size(), 0);
        QCOMPARE(f.logger->messages()->size(), 0);
        f.logger->log(QStringLiteral("after"), MessageType::info, false);
        // An entry posted from the UI thread, which must also survive the clear.
        f.logger->post(QStringLiteral("posted"), MessageType::error, false);
        QSignalSpy done(f.logger.get(), &Logger::reloaded);
        // Passes whether the reloaded signal arrives during the wait or has already been caught by
        // the spy.
        QVERIFY(done.wait(10000) || !done.isEmpty());
        QTRY_COMPARE(f.fileLines().size(), 2);
        QVERIFY(f.fileLines()[0].endsWith("\tafter"));
        QVERIFY(f.fileLines()[1].endsWith("\tposted"));
        QTRY_COMPARE(f.listTexts(), (QStringList{"after", "posted"}));
        // Clearing leaves the settings as they were.
        QVERIFY(f.logger->setting(Logger::Setting::showVerbose));
    }

    void save_data()
    {
        QTest::addColumn<QString>("target");  // "existing", "fresh", "no folder", "folder", "cancel"
        QTest::newRow("new file") << "fresh";
        QTest::newRow("existing file is replaced, its mode kept") << "existing";
        QTest::newRow("folder missing") << "no folder";
        QTest::newRow("target is a folder") << "folder";
        QTest::newRow("cancelled") << "cancel";
    }

    void save()
    {
        QFETCH(QString, target);
        LoggerFixture f;
        f.logger->setSetting(Logger::Setting::showError, false);
        f.logger->setSetting(Logger::Setting::showInfo, false);
        // Hidden in the list yet still in the file, so the save copies the file, not the list.
        f.logger->log(QStringLiteral("hidden but saved"), MessageType::verbose, false);
        const QString folder = TestSupport::freshFolder(QStringLiteral("saved"));
        QString path = folder + QStringLiteral("/night.log");
        if (target == "existing") {
            TestSupport::writeFile(path, "precious\n");
            // Sets mode 0640, which the saved file must keep.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        } else if (target == "no folder") {
            path = folder + QStringLiteral("/missing/night.log");
        } else if (target == "folder") {
            QVERIFY(QDir(folder).mkdir(QStringLiteral("night.log")));
        }
        QString proposed;
        // The dialog stub records the proposed name; an empty return value stands for a cancel.
        f.logger->setSaveDialog([&](const QString &name) {
            proposed = name;
            return target == "cancel" ? QString() : path;
        });
        // The expected contents, read before the save.
        const QByteArray log = TestSupport::readFile(f.path);
        f.logger->saveLog();
        QTRY_VERIFY(!proposed.isEmpty());
        // "Astrometry-" followed by exactly ten digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^Astrometry-\\d{10}$")).match(proposed).hasMatch(), qPrintable(proposed));
        // No temporary file is ever left beside the target.
        const auto names = [&] {
            // Hidden and system entries are listed too, so a left-over temporary file would show.
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        };
        if (target == "fresh" || target == "existing") {
            QCOMPARE(TestSupport::readFile(path), log);
            QCOMPARE(names(), QStringList{"night.log"});
            if (target == "existing")
                QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
            QTest::qWait(100);
            // Only the banner and the verbose entry: no error line was added.
            QCOMPARE(f.fileLines().size(), 2);  // no error
        } else if (target == "cancel") {
            QTest::qWait(100);
            QCOMPARE(f.fileLines().size(), 2);
            QVERIFY(names().isEmpty());
        } else {
            // Not silent: an error entry names the file and the reason.
            QTRY_COMPARE(f.fileLines().size(), 3);
            const QString entry = QString::fromUtf8(f.fileLines().last());
            QVERIFY2(entry.startsWith(u'E') && entry.contains("Could not save the log to " + path + ": "), qPrintable(entry));
            // A folder target stays a lone folder; for a missing folder nothing is created.
            QCOMPARE(names(), target == "folder" ? QStringList{"night.log"} : QStringList{});
            QVERIFY(target == "folder" ? QFileInfo(path).isDir() : !QFileInfo::exists(path));
        }
    }
};

// Makes the application object and runs every private slot as a test.
QTEST_MAIN(TestLogOperations)
#include "tst_logops.moc"
