#pragma once

#include "logging/SpeechBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QStringList>

#include <atomic>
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
    // Ends whatever is being spoken or rung now, as if its time were up.
    void cutSoundsShort() { ++cuts; }
    std::atomic<int> cuts = 0;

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
    // The voice and the speaker go with it: whatever they were doing ends here.
    ~FakeSpeechBackend() override { m_log->note(QStringLiteral("released")); }

    void say(const QString &text) override
    {
        m_log->note(QStringLiteral("say ") + text);
        m_speakingUntil = m_log->clock.elapsed() + m_log->speakMs;
        m_speakingCuts = m_log->cuts;
    }
    bool isSpeaking() override { return m_log->cuts == m_speakingCuts && m_log->clock.elapsed() < m_speakingUntil; }
    bool hasBeep() override { return m_log->hasBeep; }
    bool isBeepPlaying() override { return m_log->cuts == m_beepCuts && m_log->clock.elapsed() < m_beepUntil; }
    void playBeep() override
    {
        m_log->note(QStringLiteral("beep"));
        m_beepUntil = m_log->clock.elapsed() + m_log->beepMs;
        m_beepCuts = m_log->cuts;
    }

    static std::function<std::unique_ptr<SpeechBackend>()> factory(std::shared_ptr<FakeSpeechLog> log)
    {
        return [log] { return std::make_unique<FakeSpeechBackend>(log); };
    }

private:
    std::shared_ptr<FakeSpeechLog> m_log;
    qint64 m_speakingUntil = 0;
    qint64 m_beepUntil = 0;
    int m_speakingCuts = 0;
    int m_beepCuts = 0;
};

// Whether a thread named "speech" runs in this process, as the system sees it.
inline bool speechThreadRunning()
{
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "speech")
            return true;
    }
    return false;
}
