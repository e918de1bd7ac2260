#pragma once

#include "core/MessageType.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class Logger;
class Message;

// The outcome of the last run, gathered from the entries the service logs as it goes: which image,
// whether it solved, and where it points. It reads every entry the log keeper takes, whatever
// kinds the log shows, so hiding detail never hides the result.
class RunSummary : public QObject
{
    Q_OBJECT
public:
    enum class State { none, solving, solved, failed };

    struct Run {
        State state = State::none;
        QString program;    // the executable the request named
        QString imagePath;  // as the engine read it, or the name a web job was uploaded as
        std::optional<int> sources;
        QString raHms;      // "05:36:00.041"
        QString decDms;     // "-01:29:59.258"
        std::optional<double> raDegrees;
        std::optional<double> decDegrees;
        std::optional<double> fieldWidth;
        std::optional<double> fieldHeight;
        QString fieldUnit;  // "degrees", "arcminutes" or "arcseconds", as the engine says
        std::optional<double> pixelScale;  // arcseconds a pixel
        std::optional<double> rotation;    // degrees east of north that up points to
        QString parity;
        QString duration;   // "7.0 seconds", "850 milliseconds"
        QString failure;    // why it failed, once known
    };

    explicit RunSummary(QObject *parent = nullptr);
    // Follows everything `logger` logs from now on.
    explicit RunSummary(Logger &logger, QObject *parent = nullptr);

    const Run &last() const { return m_run; }
    // One entry, in the order they were logged.
    void take(const QString &text, MessageType type);

signals:
    void changed();

private:
    // `band`: the scale band of the racing solver that printed the line, or empty.
    bool takeRunLine(const QString &line, MessageType type, const QString &band);

    Run m_run;
    QString m_webJobName;           // from "Web job N from ADDR: NAME", for the run that follows
    bool m_imageFromWebJob = false;
    bool m_commandLineNext = false;  // the entry after "Processing request..." is the command line
    bool m_reasonNext = false;       // the entry after "Failed" may say why
    QHash<QString, double> m_bandScales;  // each racing solver's last pixel scale
};
