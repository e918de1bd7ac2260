#pragma once

#include <QList>
#include <QString>

#include <optional>

// The index files the engine searches, found as the engine finds them: its configuration file
// beside the solver's real path (../etc/astrometry.cfg) or the system's, its "add_path" folders,
// "autoindex" and "index" lines.
struct IndexCatalog {
    struct IndexFile {
        QString path;
        double quadLow = 0;   // the index's quads span this many arcseconds, at least
        double quadHigh = 0;  // and at most
        qint64 quads = 0;     // how many quads it holds: what searching it costs goes with this
        int starsPerQuad = 4; // 3 for triangles, whose codes match by chance far more often
        qint64 bytes = 0;
    };

    QString configFile;
    QStringList folders;  // the "add_path" folders
    QList<IndexFile> files;
    // The engine's default field widths (degrees) for a job that gives no scale.
    double minWidth = 0.1;
    double maxWidth = 180.0;

    // `engine`: the solver's real path. Nothing when no configuration file can be read. Read again
    // only when the configuration file or one of its folders has changed since the last call.
    static std::optional<IndexCatalog> forEngine(const QString &engine);
    static std::optional<IndexCatalog> read(const QString &configFile);

    qint64 totalBytes() const;
};
