#include "SpeechSynthetizer.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <deque>

// Lives on the speech thread. Requests arrive as queued calls and wait in a queue of their own:
// while a text is spoken, the wait for its end runs a local event loop (the voice needs one), and
// a request delivered meanwhile must not start before the current one has returned.
class SpeechSynthetizer::Executor : public QObject
{
public:
    Executor(BackendFactory factory, std::chrono::milliseconds pollInterval)
        : m_factory(std::move(factory)), m_pollInterval(pollInterval)
    {
    }

    void enqueue(std::function<void(SpeechBackend &)> job)
    {
        // A request still on its way when the quit began: not even the voice is made for it.
        if (stopping)
            return;
        m_jobs.push_back(std::move(job));
        if (m_running)
            return;
        m_running = true;
        if (!m_backend)
            m_backend = m_factory();
        while (!m_jobs.empty() && !stopping) {
            auto next = std::move(m_jobs.front());
            m_jobs.pop_front();
            next(*m_backend);
        }
        m_running = false;
    }

    void speak(SpeechBackend &backend, const QString &text)
    {
        backend.say(text);
        while (!stopping && backend.isSpeaking()) {
            QEventLoop loop;
            QTimer::singleShot(m_pollInterval, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    static void beep(SpeechBackend &backend)
    {
        if (backend.hasBeep() && !backend.isBeepPlaying())
            backend.playBeep();
    }

    void releaseBackend() { m_backend.reset(); }

    std::atomic<bool> stopping = false;

private:
    BackendFactory m_factory;
    std::chrono::milliseconds m_pollInterval;
    std::unique_ptr<SpeechBackend> m_backend;
    std::deque<std::function<void(SpeechBackend &)>> m_jobs;
    bool m_running = false;
};

SpeechSynthetizer::SpeechSynthetizer(BackendFactory factory, std::chrono::milliseconds pollInterval)
    : m_executor(new Executor(std::move(factory), pollInterval))
{
    m_thread.setObjectName(QStringLiteral("speech"));
    m_executor->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_executor, [this] { m_executor->releaseBackend(); });
    m_thread.start();
}

SpeechSynthetizer::~SpeechSynthetizer()
{
    m_executor->stopping = true;
    m_thread.quit();
    m_thread.wait();
    delete m_executor;
}

void SpeechSynthetizer::speak(const QString &text)
{
    QMetaObject::invokeMethod(m_executor, [e = m_executor, text] {
        e->enqueue([e, text](SpeechBackend &b) { e->speak(b, text); });
    }, Qt::QueuedConnection);
}

void SpeechSynthetizer::beep()
{
    QMetaObject::invokeMethod(m_executor, [e = m_executor] {
        e->enqueue(&Executor::beep);
    }, Qt::QueuedConnection);
}
