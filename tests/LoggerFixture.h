#pragma once

#include "FakeSpeech.h"
#include "TestSupport.h"
#include "logging/Logger.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// A log keeper of its own for one test: its own log file (or the path given), no engine, a
// stand-in voice. The start-up entries (the banner, a notice) are logged before the test begins.
struct LoggerFixture {
    std::shared_ptr<FakeSpeechLog> speech = std::make_shared<FakeSpeechLog>();
    QString path;
    std::unique_ptr<Logger> logger;

    explicit LoggerFixture(const QString &logPath = {})
        : path(logPath.isEmpty() ? TestSupport::freshFolder(QStringLiteral("log")) + QStringLiteral("/Astrometry") : logPath)
    {
        Logger::Options options;
        options.logFilePath = path;
        options.speech = FakeSpeechBackend::factory(speech);
        options.speechPollInterval = std::chrono::milliseconds(20);
        logger = std::make_unique<Logger>(options);
        logger->flushReports();
    }

    QList<QByteArray> fileLines() const
    {
        QList<QByteArray> lines = TestSupport::readFile(path).split('\n');
        lines.removeLast();  // after the last line feed
        return lines;
    }
    QStringList listTexts() const
    {
        QStringList texts;
        for (const Message &m : logger->messages()->messages())
            texts.append(m.text());
        return texts;
    }
    void reloadAndWait()
    {
        QSignalSpy done(logger.get(), &Logger::reloaded);
        logger->reload();
        QVERIFY(done.wait(10000));
    }
};

// Settings as the user left them: written to the real settings file before the keeper reads them.
inline void storeSettings(bool showError, bool showInfo, bool showVerbose, bool speech, bool bell)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry"));
    s.clear();
    s.setValue(QStringLiteral("logger.showError"), showError);
    s.setValue(QStringLiteral("logger.showInfo"), showInfo);
    s.setValue(QStringLiteral("logger.showVerbose"), showVerbose);
    s.setValue(QStringLiteral("logger.enableSpeach"), speech);
    s.setValue(QStringLiteral("logger.enableBell"), bell);
    s.sync();
}

inline void clearSettings()
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ZANTOR"), QStringLiteral("Astrometry"));
    s.clear();
    s.sync();
}
