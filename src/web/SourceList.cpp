/*
 * Writes the x and y coordinates as a source-list FITS table through the engine's xylist writer,
 * with no flux or background columns, then returns the SHA-1 of the written file in hex. Any
 * failure removes the file and returns nothing.
 */
#include "SourceList.h"

#include <QCryptographicHash>
#include <QFile>

extern "C" {
#include <astrometry/xylist.h>
}

namespace SourceList {

std::optional<QByteArray> write(const QString &path, const QList<double> &x, const QList<double> &y)
{
    xylist_t *list = xylist_open_for_writing(QFile::encodeName(path).constData());
    if (!list)
        return std::nullopt;
    xylist_set_include_flux(list, FALSE);
    xylist_set_include_background(list, FALSE);
    bool ok = xylist_write_primary_header(list) == 0 && xylist_write_header(list) == 0;
    // Rows follow x's length; y must have at least as many entries.
    for (qsizetype i = 0; ok && i < x.size(); ++i)
        ok = xylist_write_one_row_data(list, x[i], y[i], 0, 0) == 0;
    ok = ok && xylist_fix_header(list) == 0;
    // Close runs even after an earlier step failed, and its own result also counts.
    ok = xylist_close(list) == 0 && ok;
    QFile file(path);
    if (!ok || !file.open(QIODevice::ReadOnly)) {
        QFile::remove(path);
        return std::nullopt;
    }
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(&file);
    return sha1.result().toHex();
}

} // namespace SourceList
