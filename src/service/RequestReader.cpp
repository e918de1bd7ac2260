/*
 * Splits arriving bytes at line feeds, keeping a partial line in m_pending between feed() calls,
 * and passes each whole line to takeLine, which checks for the end marker, decodes and counts it.
 * Once the state leaves reading, further bytes are ignored.
 */
#include "RequestReader.h"

#include "core/Protocol.h"

#include <QStringDecoder>

#include <cstring>

RequestReader::State RequestReader::takeLine(const QByteArray &bytes)
{
    // Compared as raw bytes, before decoding; the marker is not kept as a line.
    if (bytes == Protocol::endMarker)
        return m_state = State::complete;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString line = decoder.decode(bytes);
    if (decoder.hasError())
        return m_state = State::malformed;
    // 4096 lines are accepted; a 4097th gives tooLong.
    if (m_lines.size() >= maxLines)
        return m_state = State::tooLong;
    m_lines.append(std::move(line));
    return m_state;
}

RequestReader::State RequestReader::feed(const char *data, qsizetype size)
{
    const char *const end = data + size;
    while (m_state == State::reading && data < end) {
        // Only the new bytes are searched: a long line costs its length once, not once per read.
        const char *feed = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
        const char *stop = feed ? feed : end;
        // The line feed itself does not count toward the line's length.
        if (m_pending.size() + (stop - data) > maxLineBytes)
            return m_state = State::tooLong;
        m_pending.append(data, stop - data);
        if (!feed)
            break;
        data = feed + 1;
        takeLine(std::exchange(m_pending, {}));
    }
    return m_state;
}

RequestReader::State RequestReader::finish()
{
    if (m_state == State::reading && !m_pending.isEmpty())
        takeLine(std::exchange(m_pending, {}));
    // The stream ended without the end marker.
    if (m_state == State::reading)
        m_state = State::malformed;
    return m_state;
}
