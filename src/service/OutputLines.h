#pragma once

#include <QByteArray>

#include <cstring>
#include <utility>

// Splits what a run prints into lines for the log. Only the first `keep` bytes of a line are held:
// a line of any length costs bounded memory, and each byte is looked at once.
class OutputLines
{
public:
    explicit OutputLines(qsizetype keep) : m_keep(keep) {}

    // line(head, length): head is the line's first bytes (at most `keep`), length its full size,
    // both without the line feed.
    template<typename F>
    void feed(const char *data, qsizetype size, F &&line)
    {
        const char *const end = data + size;
        while (data < end) {
            const char *feed = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
            const char *stop = feed ? feed : end;
            take(data, stop - data);
            if (!feed)
                return;
            line(std::as_const(m_head), m_length);
            m_head.clear();
            m_length = 0;
            m_open = false;
            data = feed + 1;
        }
    }

    // The end of the output: a last line without a line feed still counts.
    template<typename F>
    void finish(F &&line)
    {
        if (m_open)
            line(std::as_const(m_head), m_length);
        m_head.clear();
        m_length = 0;
        m_open = false;
    }

    // Whether the output so far ends inside a line (no line feed after its last byte).
    bool insideLine() const { return m_open; }

private:
    void take(const char *data, qsizetype size)
    {
        if (size == 0)
            return;
        m_open = true;
        if (m_head.size() < m_keep)
            m_head.append(data, std::min(size, m_keep - m_head.size()));
        m_length += size;
    }

    const qsizetype m_keep;
    QByteArray m_head;
    qsizetype m_length = 0;
    bool m_open = false;
};
