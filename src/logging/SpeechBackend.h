#pragma once

#include <QString>

#include <memory>

// The voice and the beep player behind the speech component. Created, used and destroyed on the
// speech thread only, so an implementation needs no locking of its own.
class SpeechBackend
{
public:
    virtual ~SpeechBackend() = default;
    virtual void say(const QString &text) = 0;
    virtual bool isSpeaking() = 0;
    virtual bool hasBeep() = 0;
    virtual bool isBeepPlaying() = 0;
    virtual void playBeep() = 0;
};

// The desktop's default speech engine and the bundle's beep.wav (empty path: no beep).
std::unique_ptr<SpeechBackend> makeQtSpeechBackend(const QString &beepPath);
