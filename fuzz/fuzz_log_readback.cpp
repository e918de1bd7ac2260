// The log read-back, fed whatever a log file may hold: it must never crash, and must find the
// same entries whether the bytes come at once or in pieces, and the same as a plain reading of
// the whole text line by line. The first byte chooses the kinds admitted and how many entries
// are kept, the second the size of the pieces; the rest is the file.
#include "logging/LogReadBack.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool admitted(char kind, const LogReadBack::Kinds &kinds)
{
    return (kind == 'E' && kinds.error) || (kind == 'I' && kinds.info) || (kind == 'V' && kinds.verbose);
}

// The format read the simple way: the whole text in memory, split at line feeds.
QList<LogReadBack::Entry> plainReading(std::string_view text, const LogReadBack::Kinds &kinds, qsizetype keep)
{
    QList<LogReadBack::Entry> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.size() >= 3 && line[1] == ' ' && admitted(line[0], kinds)) {
            out.append({qint64(start), *messageTypeFromRaw(QChar::fromLatin1(line[0])),
                        QString::fromUtf8(line.data() + 2, qsizetype(line.size()) - 2)});
        }
        start = end + 1;
    }
    return out.mid(std::max<qsizetype>(0, out.size() - keep));
}

bool same(const QList<LogReadBack::Entry> &a, const QList<LogReadBack::Entry> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].offset != b[i].offset || a[i].type != b[i].type || a[i].message != b[i].message)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const LogReadBack::Kinds kinds{bool(data[0] & 1), bool(data[0] & 2), bool(data[0] & 4)};
    const qsizetype keep = (data[0] >> 3) % 5;  // 0 to 4: the ring fills and turns over
    const qsizetype piece = data[1] % 32 + 1;
    const std::string_view text(reinterpret_cast<const char *>(data + 2), size - 2);

    LogReadBack whole(keep, kinds);
    whole.feed(text.data(), qsizetype(text.size()));
    whole.finish();

    LogReadBack pieces(keep, kinds);
    for (std::size_t at = 0; at < text.size(); at += std::size_t(piece))
        pieces.feed(text.data() + at, std::min<qsizetype>(piece, qsizetype(text.size() - at)));
    pieces.finish();

    const QList<LogReadBack::Entry> entries = whole.entries();
    check(whole.size() == qint64(text.size()));
    check(entries.size() <= keep);
    check(same(entries, pieces.entries()));
    check(same(entries, plainReading(text, kinds, keep)));
    return 0;
}
