#pragma once

#include "SpeechBackend.h"

#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>

// Speaks texts and rings the bell on a thread of its own, one request at a time: a second text
// waits until the first has been spoken, a bell asked for while speaking sounds afterwards, and a
// bell asked for while the beep still sounds is dropped. Callers never wait.
class SpeechSynthetizer : public QObject
{
    Q_OBJECT
public:
    using BackendFactory = std::function<std::unique_ptr<SpeechBackend>()>;

    // The factory runs on the speech thread. pollInterval is how often the end of speech is checked.
    explicit SpeechSynthetizer(BackendFactory factory,
                               std::chrono::milliseconds pollInterval = std::chrono::seconds(1));
    ~SpeechSynthetizer() override;

    void speak(const QString &text);
    void beep();

private:
    class Executor;
    QThread m_thread;
    Executor *m_executor;
};
