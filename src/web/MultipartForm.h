#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A multipart/form-data body, split into its parts by GMime. Clients write these bodies with
// varying care (bare line feeds around the boundaries, quoted boundaries, raw quotes in file
// names); GMime reads them the way mail readers must, leniently, and keeps the bytes of each part
// exactly. The body is read from a file, so a large upload never has to sit in memory.
class MultipartForm
{
public:
    ~MultipartForm();
    MultipartForm(MultipartForm &&) noexcept;
    MultipartForm &operator=(MultipartForm &&) noexcept;

    // Nothing when the body is not a multipart form.
    static std::optional<MultipartForm> fromFile(const QString &bodyFile, const QByteArray &contentType);

    // The value of a field (a part without a file name), or nothing.
    std::optional<QByteArray> field(const char *name) const;

    struct SavedFile {
        QString clientName;  // the file name the client gave, as it gave it
        qint64 size = 0;
        QByteArray sha1;     // hex, of the bytes as received
    };
    // Copies the file part named `name` to `path`; nothing when there is no such part or the
    // copy fails.
    std::optional<SavedFile> saveFile(const char *name, const QString &path) const;

private:
    struct Parts;
    explicit MultipartForm(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};
