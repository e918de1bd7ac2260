#pragma once

#include "core/MessageType.h"

#include <QColor>
#include <QString>
#include <QUuid>

// One log entry: an 11-character time stamp, a tab, then the text that was logged.
// Immutable; copies share the text, and the id tells entries apart.
class Message
{
public:
    static constexpr int timeStampLength = 11;

    Message(QString message, MessageType type);

    QUuid id() const { return m_id; }
    const QString &message() const { return m_message; }
    MessageType type() const { return m_type; }

    // The presentation halves. An entry read back from a cut-short line has no time stamp:
    // then the whole string is the text.
    QString time() const;
    QString text() const;
    // The kind's colour, or an invalid colour for the view's default text colour.
    QColor color() const;
    // The entry as a line of the log file, without the line feed.
    QString fileLine() const;

private:
    QUuid m_id;
    QString m_message;
    MessageType m_type;
};

// Red and green chosen to read well on light and on dark backgrounds alike.
QColor colorFor(MessageType type);
