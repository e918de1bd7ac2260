#pragma once

#include "logging/SpeechBackend.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>

#include <memory>

// Stands in for the voice and the speaker, which a test machine does not have: a text "speaks"
// for speakMs, the beep "sounds" for beepMs. Every call is noted with the time it happened.
struct FakeSpeechLog {
    struct Event {
        QString what;  // "say TEXT" or "beep"
        qint64 at;     // ms since the log was made
    };
    int speakMs = 0;
    int beepMs = 0;
    bool hasBeep = true;

    QElapsedTimer clock;
    mutable QMutex mutex;
    QList<Event> events;

    FakeSpeechLog() { clock.start(); }
    void note(const QString &what)
    {
        QMutexLocker lock(&mutex);
        events.append({what, clock.elapsed()});
    }
    QStringList whats() const
    {
        QMutexLocker lock(&mutex);
        QStringList out;
        for (const Event &e : events)
            out.append(e.what);
        return out;
    }
    QList<Event> all() const
    {
        QMutexLocker lock(&mutex);
        return events;
    }
};

class FakeSpeechBackend : public SpeechBackend
{
public:
    explicit FakeSpeechBackend(std::shared_ptr<FakeSpeechLog> log) : m_log(std::move(log)) {}

    void say(const QString &text) override
    {
        m_log->note(QStringLiteral("say ") + text);
        m_speakingUntil = m_log->clock.elapsed() + m_log->speakMs;
    }
    bool isSpeaking() override { return m_log->clock.elapsed() < m_speakingUntil; }
    bool hasBeep() override { return m_log->hasBeep; }
    bool isBeepPlaying() override { return m_log->clock.elapsed() < m_beepUntil; }
    void playBeep() override
    {
        m_log->note(QStringLiteral("beep"));
        m_beepUntil = m_log->clock.elapsed() + m_log->beepMs;
    }

    static std::function<std::unique_ptr<SpeechBackend>()> factory(std::shared_ptr<FakeSpeechLog> log)
    {
        return [log] { return std::make_unique<FakeSpeechBackend>(log); };
    }

private:
    std::shared_ptr<FakeSpeechLog> m_log;
    qint64 m_speakingUntil = 0;
    qint64 m_beepUntil = 0;
};
