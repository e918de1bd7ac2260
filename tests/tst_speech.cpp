// The order in which texts are spoken and the bell rings, driven through a stand-in voice.
#include "FakeSpeech.h"
#include "logging/SpeechSynthetizer.h"

#include <QTest>

using namespace std::chrono_literals;

class TestSpeech : public QObject
{
    Q_OBJECT

private slots:
    // Whatever is asked for while a text is spoken (a second text, a bell) starts only once the
    // text has been spoken to its end, noticed within one check interval.
    void waitsForSpeech_data()
    {
        QTest::addColumn<bool>("bell");
        QTest::addColumn<QString>("second");
        QTest::newRow("second text") << false << "say second";
        QTest::newRow("bell") << true << "beep";
    }

    void waitsForSpeech()
    {
        QFETCH(bool, bell);
        QFETCH(QString, second);
        auto log = std::make_shared<FakeSpeechLog>();
        log->speakMs = 300;
        SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
        speech.speak(QStringLiteral("first"));
        bell ? speech.beep() : speech.speak(QStringLiteral("second"));
        QTRY_COMPARE(log->whats(), (QStringList{"say first", second}));
        const auto events = log->all();
        QVERIFY(events[1].at - events[0].at >= 300);
    }

    // A bell asked for while the beep still sounds is dropped; once it has ended, the next rings.
    void bellWhileBeepingIsDropped()
    {
        auto log = std::make_shared<FakeSpeechLog>();
        log->beepMs = 400;
        SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
        speech.beep();
        speech.beep();
        speech.beep();
        QTRY_COMPARE(log->whats(), QStringList{"beep"});
        QTest::qWait(500);
        QCOMPARE(log->whats(), QStringList{"beep"});
        speech.beep();
        QTRY_COMPARE(log->whats(), (QStringList{"beep", "beep"}));
    }

    // Without a beep sound bells are silent; speech still works.
    void noBeepSound()
    {
        auto log = std::make_shared<FakeSpeechLog>();
        log->hasBeep = false;
        SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
        speech.beep();
        speech.speak(QStringLiteral("still here"));
        QTRY_COMPARE(log->whats(), QStringList{"say still here"});
        QTest::qWait(100);
        QCOMPARE(log->whats(), QStringList{"say still here"});
    }

    // The callers never wait, whatever is being spoken.
    void callersNeverWait()
    {
        auto log = std::make_shared<FakeSpeechLog>();
        log->speakMs = 2000;
        SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 5; ++i)
            speech.speak(QString::number(i));
        QVERIFY(t.elapsed() < 1000);
        QTRY_COMPARE(log->whats(), QStringList{"say 0"});
    }

    // The real backend with a file that is not audio: no beep, and nothing crashes.
    void realBackendWithBrokenSound()
    {
        const QString path = QDir::tempPath() + QStringLiteral("/not-a.wav");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not audio");
        f.close();
        SpeechSynthetizer speech([path] { return makeQtSpeechBackend(path); }, 50ms);
        speech.beep();
        QTest::qWait(200);
    }
};

QTEST_GUILESS_MAIN(TestSpeech)
#include "tst_speech.moc"
