/*
 * Finds the index files the solver will search by reading its configuration file the way the
 * engine does, and describes each file by the scale range and quad count in its FITS primary
 * header. forEngine picks the configuration beside the engine, or else the system one. It keeps
 * the last result in a process-wide cache guarded by a mutex and reads again only when a
 * modification time differs. read takes the files named on index lines first, then, with
 * autoindex, every file in each add_path folder, skipping paths already added and anything that is
 * not an index.
 */
#include "IndexCatalog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <mutex>

extern "C" {
#include <astrometry/anqfits.h>
#include <astrometry/errors.h>
#include <astrometry/qfits_header.h>
}

namespace {

// The scale range and size of an index file, from its primary header; nothing for any other file.
std::optional<IndexCatalog::IndexFile> indexFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return std::nullopt;
    // A file that is no FITS file leaves an error on the library's stack; it is not ours to print.
    errors_start_logging_to_string();
    qfits_header *header = anqfits_get_header2(QFile::encodeName(path).constData(), 0);
    ::free(errors_stop_logging_to_string(""));
    if (!header)
        return std::nullopt;
    IndexCatalog::IndexFile file;
    file.path = info.absoluteFilePath();
    // Radians in the file; arcseconds are what the solver's scales are given in.
    const double arcsecPerRadian = 180.0 / M_PI * 3600.0;
    file.quadLow = qfits_header_getdouble(header, "SCALE_L", -1) * arcsecPerRadian;
    file.quadHigh = qfits_header_getdouble(header, "SCALE_U", -1) * arcsecPerRadian;
    file.quads = qfits_header_getint(header, "NQUADS", 0);
    file.starsPerQuad = qfits_header_getint(header, "DIMQUADS", 4);
    qfits_header_destroy(header);
    file.bytes = info.size();
    // A header lacking SCALE_L or SCALE_U keeps the -1 default, which stays negative after the
    // conversion. It is refused here, along with an empty or reversed range.
    if (file.quadLow <= 0 || file.quadHigh <= file.quadLow)
        return std::nullopt;
    if (file.quads <= 0)
        file.quads = std::max<qint64>(1, file.bytes / 36);  // a quad and its code take about 36 bytes
    return file;
}

} // namespace

std::optional<IndexCatalog> IndexCatalog::forEngine(const QString &engine)
{
    // The engine path is made absolute first, so ../etc resolves from the engine's own folder. A
    // configuration found there wins over the system one.
    const QString beside = QFileInfo(engine).absolutePath() + QStringLiteral("/../etc/astrometry.cfg");
    const QString config = QFileInfo(beside).isFile() ? QFileInfo(beside).absoluteFilePath() : QStringLiteral("/etc/astrometry.cfg");

    // Every job asks; a large set of index files takes a while to read, and it seldom changes.
    static std::mutex mutex;
    static std::optional<IndexCatalog> last;
    static QList<QDateTime> lastStamps;
    const auto stamps = [](const QString &file, const QStringList &folders) {
        QList<QDateTime> out{QFileInfo(file).lastModified()};
        for (const QString &folder : folders)
            out.append(QFileInfo(folder).lastModified());
        return out;
    };
    std::lock_guard lock(mutex);
    // A change to the configuration file, or an entry added to or removed from any add_path
    // folder, alters a modification time and forces a new read. Otherwise the cached catalog is
    // returned as it is.
    if (last && last->configFile == config && stamps(config, last->folders) == lastStamps)
        return last;
    last = read(config);
    // A failed read leaves last empty, so the next call tries again instead of returning the
    // cached nothing.
    lastStamps = last ? stamps(config, last->folders) : QList<QDateTime>();
    return last;
}

std::optional<IndexCatalog> IndexCatalog::read(const QString &configFile)
{
    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    IndexCatalog catalog;
    catalog.configFile = configFile;
    QStringList paths, named;
    bool automatic = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The keyword is the text before the first space. A line without a space gives the whole
        // line as the keyword and an empty rest.
        const qsizetype space = line.indexOf(u' ');
        const QString word = line.left(space);
        const QString rest = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (word == u"add_path")
            paths.append(rest);
        else if (word == u"autoindex")
            automatic = true;
        else if (word == u"index")
            named.append(rest);
        else if (word == u"minwidth" && rest.toDouble() > 0)
            catalog.minWidth = rest.toDouble();
        else if (word == u"maxwidth" && rest.toDouble() > 0)
            catalog.maxWidth = rest.toDouble();
    }
    catalog.folders = paths;
    QStringList seen;
    // seen skips a path already added. A path that turned out not to be an index is not recorded
    // and is examined again if it comes up a second time.
    const auto add = [&](const QString &path) {
        if (seen.contains(path))
            return;
        if (const auto index = indexFile(path)) {
            seen.append(path);
            catalog.files.append(*index);
        }
    };
    for (const QString &name : named) {
        if (name.startsWith(u'/')) {
            add(name);
            continue;
        }
        // A relative name is looked up in the add_path folders in order. The first folder holding
        // it wins, and a name found in none is dropped.
        for (const QString &path : paths) {
            if (QFileInfo(path + u'/' + name).isFile()) {
                add(path + u'/' + name);
                break;
            }
        }
    }
    if (automatic) {
        for (const QString &path : paths) {
            // Files are taken in name order, so the catalog lists them in the same order on every
            // read.
            for (const QFileInfo &entry : QDir(path).entryInfoList(QDir::Files, QDir::Name))
                add(entry.absoluteFilePath());
        }
    }
    return catalog;
}

qint64 IndexCatalog::totalBytes() const
{
    qint64 sum = 0;
    for (const IndexFile &f : files)
        sum += f.bytes;
    return sum;
}
