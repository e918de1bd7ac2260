#include "LogReadBack.h"

#include <cstring>

namespace {

// Blanks that may surround an entry; a line feed ends the line instead.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A line much shorter than the room it left behind gives that room back, so that one long line
// does not stay in memory after it has gone by.
void assignTight(std::string &slot, const std::string &line)
{
    if (slot.capacity() > 2 * line.size() + 4096)
        slot = std::string(line);
    else
        slot.assign(line);
}

} // namespace

LogReadBack::LogReadBack(qsizetype keep, Kinds kinds)
    : m_keep(std::max<qsizetype>(0, keep)), m_kinds(kinds)
{
}

bool LogReadBack::admits(char kind) const
{
    switch (kind) {
    case rawValue(MessageType::error): return m_kinds.error;
    case rawValue(MessageType::info): return m_kinds.info;
    case rawValue(MessageType::verbose): return m_kinds.verbose;
    default: return false;
    }
}

void LogReadBack::feed(const char *data, qsizetype size)
{
    const char *p = data;
    const char *const end = data + size;
    while (p < end) {
        if (m_line == Line::start) {
            while (p < end && isBlank(*p))
                ++p;
            if (p == end)
                break;
            // Whether the line can be an entry shows at its first letter: the others are passed
            // over without being kept, however long they are.
            if (*p != '\n')
                m_line = admits(*p) ? Line::kept : Line::skipped;
        }
        const char *feed = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = feed ? feed : end;
        if (m_line == Line::kept)
            m_current.append(p, size_t(stop - p));
        if (!feed)
            break;
        p = feed + 1;
        endLine();
        m_lineStart = m_offset + (p - data);
    }
    m_offset += size;
}

void LogReadBack::finish()
{
    endLine();
    m_lineStart = m_offset;
}

void LogReadBack::endLine()
{
    if (m_line == Line::kept) {
        std::size_t n = m_current.size();
        while (n > 0 && isBlank(m_current[n - 1]))
            --n;
        m_current.resize(n);
        // A kind letter alone, or one not followed by a space, is no entry: a continuation of a
        // text that had a line break in it.
        if (n >= 3 && m_current[1] == ' ') {
            ++m_admitted;
            keep();
        }
        if (m_current.capacity() > 65536)
            m_current = std::string();
        else
            m_current.clear();
    }
    m_line = Line::start;
}

void LogReadBack::keep()
{
    if (m_keep == 0)
        return;
    if (qsizetype(m_ring.size()) < m_keep) {
        m_ring.push_back(m_current);
        m_ringOffsets.push_back(m_lineStart);
    } else {
        assignTight(m_ring[size_t(m_next)], m_current);
        m_ringOffsets[size_t(m_next)] = m_lineStart;
    }
    m_next = (m_next + 1) % m_keep;
}

QList<LogReadBack::Entry> LogReadBack::entries() const
{
    QList<Entry> out;
    const qsizetype n = qsizetype(m_ring.size());
    out.reserve(n);
    // Before the ring is full its oldest slot is the first; after, the one written next.
    const qsizetype first = n < m_keep ? 0 : m_next;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype slot = (first + i) % n;
        const std::string &line = m_ring[size_t(slot)];
        out.append({m_ringOffsets[size_t(slot)], *messageTypeFromRaw(QChar::fromLatin1(line[0])),
                    QString::fromUtf8(line.data() + 2, qsizetype(line.size()) - 2)});
    }
    return out;
}
