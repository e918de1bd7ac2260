// The order in which texts are spoken and the bell rings, driven through a stand-in voice.
#include "FakeSpeech.h"
#include "TestSupport.h"
#include "logging/SpeechSynthetizer.h"

#include <QAudioDevice>
#include <QMediaDevices>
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
        log->beepMs = 3600 * 1000;  // until cut short below
        SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
        speech.beep();
        speech.beep();
        speech.beep();
        QTRY_COMPARE(log->whats(), QStringList{"beep"});
        QTest::qWait(100);
        QCOMPARE(log->whats(), QStringList{"beep"});
        log->cutSoundsShort();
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

    // The callers never wait, whatever is being spoken: with a text that takes an hour, the
    // calls return and the first text is under way.
    void callersNeverWait()
    {
        auto log = std::make_shared<FakeSpeechLog>();
        log->speakMs = 3600 * 1000;
        SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
        for (int i = 0; i < 5; ++i)
            speech.speak(QString::number(i));
        speech.beep();
        QTRY_COMPARE(log->whats(), QStringList{"say 0"});
    }

    // Ending the component ends its thread and its sound at once, whatever it was doing, and
    // what was still asked for is never spoken or rung.
    void endsForGood_data()
    {
        QTest::addColumn<QString>("doing");  // "speaking", "ringing", "idle"
        QTest::newRow("in the middle of a text") << "speaking";
        QTest::newRow("while the beep sounds") << "ringing";
        QTest::newRow("idle") << "idle";
    }

    void endsForGood()
    {
        QFETCH(QString, doing);
        auto log = std::make_shared<FakeSpeechLog>();
        log->speakMs = 3600 * 1000;
        log->beepMs = 3600 * 1000;
        QStringList before;
        {
            SpeechSynthetizer speech(FakeSpeechBackend::factory(log), 50ms);
            QTRY_VERIFY(speechThreadRunning());
            if (doing == "speaking") {
                speech.speak(QStringLiteral("long"));
                before = {"say long"};
            } else if (doing == "ringing") {
                speech.beep();
                before = {"beep"};
            }
            QTRY_COMPARE(log->whats(), before);
            if (doing == "speaking") {
                // Waiting behind the long text when the end comes.
                speech.speak(QStringLiteral("never"));
                speech.beep();
                QTest::qWait(100);
            }
        }
        // Gone, not merely told to go (the system may take a moment to clear it from its list).
        QTRY_VERIFY(!speechThreadRunning());
        QStringList after = before;
        if (!before.isEmpty())
            after.append(QStringLiteral("released"));
        QCOMPARE(log->whats(), after);
    }

    // The real backend with the bundled beep: where there is a sound device it loads and plays;
    // where there is none it offers no beep, quietly (an effect made anyway would stay broken).
    // Without a file there is no beep to ring either way.
    void realBeep_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("rings");
        const bool device = !QMediaDevices::defaultAudioOutput().isNull();
        QTest::newRow(device ? "bundled beep, sound device" : "bundled beep, no sound device")
            << TestSupport::buildDir() + QStringLiteral("/share/zantor-astrometry/beep.wav") << device;
        QTest::newRow("missing file") << TestSupport::freshFolder(QStringLiteral("sound")) + QStringLiteral("/beep.wav") << false;
        QTest::newRow("no file") << QString() << false;
    }

    void realBeep()
    {
        QFETCH(QString, path);
        QFETCH(bool, rings);
        const std::unique_ptr<SpeechBackend> backend = makeQtSpeechBackend(path);
        if (rings) {
            QVERIFY(backend->hasBeep());
            backend->playBeep();
            QTRY_VERIFY(backend->isBeepPlaying());
        } else {
            QTRY_VERIFY(!backend->hasBeep());
        }
    }
};

QTEST_GUILESS_MAIN(TestSpeech)
#include "tst_speech.moc"
