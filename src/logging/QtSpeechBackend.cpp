#include "SpeechBackend.h"

#include <QSoundEffect>
#include <QTextToSpeech>
#include <QUrl>

namespace {

class QtSpeechBackend final : public SpeechBackend
{
public:
    explicit QtSpeechBackend(const QString &beepPath)
    {
        if (!beepPath.isEmpty()) {
            m_beep = std::make_unique<QSoundEffect>();
            m_beep->setSource(QUrl::fromLocalFile(beepPath));
        }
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

    // A file that cannot be read leaves the effect in its Error state: no beep, as when missing.
    bool hasBeep() override { return m_beep && m_beep->status() != QSoundEffect::Error; }
    bool isBeepPlaying() override { return m_beep && m_beep->isPlaying(); }
    void playBeep() override { m_beep->play(); }

private:
    std::unique_ptr<QTextToSpeech> m_voice;
    std::unique_ptr<QSoundEffect> m_beep;
};

} // namespace

std::unique_ptr<SpeechBackend> makeQtSpeechBackend(const QString &beepPath)
{
    return std::make_unique<QtSpeechBackend>(beepPath);
}
