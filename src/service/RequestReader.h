#pragma once

#include "core/Protocol.h"

#include <QByteArray>
#include <QStringList>

// Frames one request as it arrives in pieces: UTF-8 lines, each ended by a line feed (a carriage
// return before it belongs to the line), closed by the end marker. Bounded: a line or a request
// over the limits ends the reading, so a client cannot make the service hold unbounded memory.
class RequestReader
{
public:
    enum class State {
        reading,    // more bytes wanted
        complete,   // the end marker arrived; lines() holds the request
        malformed,  // bytes that are not UTF-8, or the stream ended before the end marker
        tooLong,    // a line or the whole request is over its limit
    };
    // Far below what could hurt: the request is dropped beyond them.
    static constexpr qsizetype maxLineBytes = Protocol::maxRequestLineBytes;
    static constexpr qsizetype maxLines = 4096;

    // Takes the next bytes; what comes after the end marker is ignored.
    State feed(const char *data, qsizetype size);
    // The end of the stream: a last line without a line feed still counts.
    State finish();

    State state() const { return m_state; }
    // The executable name and its arguments (the end marker not included), once complete.
    const QStringList &lines() const { return m_lines; }

private:
    State takeLine(const QByteArray &bytes);

    State m_state = State::reading;
    QByteArray m_pending;
    QStringList m_lines;
};
