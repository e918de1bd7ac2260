/*
 * Builds and splits log entries. Each entry gets a fresh random id when made. Its stored string
 * splits into time stamp and text only when it starts with a stamp. It becomes a file line by
 * putting its kind's raw value, as one character and a space, before that string.
 */
#include "Message.h"

Message::Message(QString message, MessageType type)
    : m_id(QUuid::createUuid())
    , m_message(std::move(message))
    , m_type(type)
{
}

static bool hasTimeStamp(const QString &message)
{
    // A read-back entry whose text was empty comes back as the bare time stamp, without the tab.
    const qsizetype n = Message::timeStampLength;
    // With a stamp length of 11, an 11-character string is a bare stamp, and a longer one counts
    // as stamped only if its twelfth character is a tab. Anything else is all text.
    return message.size() >= n && (message.size() == n || message.at(n) == u'\t');
}

QString Message::time() const
{
    return hasTimeStamp(m_message) ? m_message.left(timeStampLength) : QString();
}

QString Message::text() const
{
    return hasTimeStamp(m_message) ? m_message.mid(timeStampLength + 1) : m_message;
}

QColor Message::color() const
{
    return colorFor(m_type);
}

QString Message::fileLine() const
{
    return QChar(rawValue(m_type)) + u' ' + m_message;
}

QColor colorFor(MessageType type)
{
    switch (type) {
    case MessageType::error: return QColor(0xE5, 0x39, 0x35);
    case MessageType::info: return QColor(0x2E, 0xA0, 0x43);
    case MessageType::verbose: break;
    }
    return {};
}
