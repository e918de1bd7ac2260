#pragma once

#include "core/MessageType.h"

#include <QList>
#include <QString>

#include <string>
#include <vector>

// Reads the log file's format back, fed in pieces of any size: one entry per line, a kind letter
// (E, I, V), a space, the time stamp, a tab and the text. Keeps the last `keep` entries of the
// kinds it is told to admit, with where each line starts in the file, so that a read-back costs
// the list it fills plus the line at hand, whatever the size of the file or of a line.
// Needs nothing but the bytes: no file, no thread, no clock.
class LogReadBack
{
public:
    struct Entry {
        qint64 offset;    // where the line starts in the stream
        MessageType type;
        QString message;  // the line without its kind letter, the space and surrounding blanks
    };
    // Which kinds are admitted, by MessageType: error, info, verbose.
    struct Kinds {
        bool error = true;
        bool info = true;
        bool verbose = true;
    };

    LogReadBack(qsizetype keep, Kinds kinds);

    void feed(const char *data, qsizetype size);
    // The end of the stream: a last line without a line feed still counts.
    void finish();

    // The bytes taken so far.
    qint64 size() const { return m_offset; }
    // The entries kept, oldest first; complete once finish() has been called.
    QList<Entry> entries() const;
    // Whether any line was admitted at all, kept or not.
    bool admittedAny() const { return m_admitted > 0; }

private:
    enum class Line { start, kept, skipped };
    void endLine();
    void keep();
    bool admits(char kind) const;

    const qsizetype m_keep;
    const Kinds m_kinds;
    qint64 m_offset = 0;
    qint64 m_lineStart = 0;
    Line m_line = Line::start;
    std::string m_current;  // the line at hand, from its kind letter on, while it may be an entry
    // The kept lines as a ring: slots are reused, so a long read-back allocates only at first.
    std::vector<std::string> m_ring;
    std::vector<qint64> m_ringOffsets;
    qsizetype m_next = 0;
    qint64 m_admitted = 0;
};
