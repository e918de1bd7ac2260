#include "SpeechBackend.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTextToSpeech>
#include <QUrl>

namespace {

class QtSpeechBackend final : public SpeechBackend
{
public:
    explicit QtSpeechBackend(const QString &beepPath)
        : m_beepPath(beepPath)
    {
    }

    void say(const QString &text) override
    {
        // The engine is made on first use: a machine without speech pays nothing at start-up.
        if (!m_voice)
            m_voice = std::make_unique<QTextToSpeech>();
        m_voice->say(text);
    }

    bool isSpeaking() override
    {
        return m_voice && m_voice->state() == QTextToSpeech::Speaking;
    }

    bool hasBeep() override
    {
        if (m_beepPath.isEmpty())
            return false;
        // The effect is made for the sound device of the moment, and made again when that changes.
        // Without one (a server, a service started before the sound server) there is nothing to
        // ring: an effect made anyway would have Qt warn and then stay broken for the night.
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        if (output.isNull())
            return false;
        if (!m_beep || m_beep->audioDevice() != output) {
            m_beep = std::make_unique<QSoundEffect>(output);
            m_beep->setSource(QUrl::fromLocalFile(m_beepPath));  // a ring while it loads sounds once loaded
        }
        // A file that cannot be read leaves the effect in its Error state: no beep, as when missing.
        return m_beep->status() != QSoundEffect::Error;
    }
    bool isBeepPlaying() override { return m_beep && m_beep->isPlaying(); }
    void playBeep() override { m_beep->play(); }

private:
    const QString m_beepPath;
    std::unique_ptr<QTextToSpeech> m_voice;
    std::unique_ptr<QSoundEffect> m_beep;
};

} // namespace

std::unique_ptr<SpeechBackend> makeQtSpeechBackend(const QString &beepPath)
{
    return std::make_unique<QtSpeechBackend>(beepPath);
}
