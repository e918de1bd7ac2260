// The request framing, fed whatever a client may write: it must never crash, never keep more
// than its limits, and come to the same end whether the bytes arrive at once or in pieces.
// The first byte of an input chooses the size of the pieces; the rest is the stream.
#include "service/RequestReader.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);

    RequestReader whole;
    whole.feed(bytes, length);
    whole.finish();

    RequestReader pieces;
    for (qsizetype at = 0; at < length && pieces.state() == RequestReader::State::reading; at += piece)
        pieces.feed(bytes + at, std::min(piece, length - at));
    pieces.finish();

    check(whole.state() != RequestReader::State::reading);  // finish() always decides
    check(whole.state() == pieces.state());
    check(whole.lines() == pieces.lines());
    check(whole.lines().size() <= RequestReader::maxLines);
    for (const QString &line : whole.lines())
        check(line.toUtf8().size() <= RequestReader::maxLineBytes);
    return 0;
}
