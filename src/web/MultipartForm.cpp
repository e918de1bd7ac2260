// GMime's headers name a member "signals", which Qt's headers would turn into a keyword: they come
// first.
#include <gmime/gmime.h>

#include "MultipartForm.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// call_once runs g_mime_init a single time, even when handlers on several threads reach it
// together; the others wait until it is done.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The bytes of a part as they were sent: no transfer decoding, no line-ending conversion.
GMimeStream *contentOf(GMimeObject *part)
{
    if (!GMIME_IS_PART(part))
        return nullptr;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(GMIME_PART(part));
    return wrapper ? g_mime_data_wrapper_get_stream(wrapper) : nullptr;
}

} // namespace

// Holds one reference to the concatenated input stream and one to the parsed root. A MultipartForm
// owns it through unique_ptr, so moves only pass the pointer.
struct MultipartForm::Parts {
    GMimeStream *stream = nullptr;
    GMimeObject *root = nullptr;

    ~Parts()
    {
        // The root is released before the stream it was parsed from.
        if (root)
            g_object_unref(root);
        if (stream)
            g_object_unref(stream);
    }

    // Returns the first top-level part whose Content-Disposition name equals `name` and whose
    // having a filename parameter matches `withFile`. Parts without a disposition are skipped, so
    // a text field and a file field with the same name are told apart.
    GMimeObject *part(const char *name, bool withFile) const
    {
        // fromFile returns a form only when the root is multipart, so this cast holds.
        GMimeMultipart *multipart = GMIME_MULTIPART(root);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            GMimeObject *p = g_mime_multipart_get_part(multipart, i);
            GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(p);
            if (!disposition)
                continue;
            const char *partName = g_mime_content_disposition_get_parameter(disposition, "name");
            const bool hasFile = g_mime_content_disposition_get_parameter(disposition, "filename") != nullptr;
            if (partName && qstrcmp(partName, name) == 0 && hasFile == withFile)
                return p;
        }
        return nullptr;
    }
};

MultipartForm::MultipartForm(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
MultipartForm::~MultipartForm() = default;
MultipartForm::MultipartForm(MultipartForm &&) noexcept = default;
MultipartForm &MultipartForm::operator=(MultipartForm &&) noexcept = default;

std::optional<MultipartForm> MultipartForm::fromFile(const QString &bodyFile, const QByteArray &contentType)
{
    // "Multipart/Form-Data; boundary=abc" passes after trimming and lower-casing, while
    // "multipart/mixed" is refused before any file is opened.
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    initialiseOnce();
    // O_CLOEXEC keeps the descriptor out of any program this process executes.
    const int fd = ::open(QFile::encodeName(bodyFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The body's own header comes from the HTTP request: put it in front, as a message has it.
    const QByteArray header = "Content-Type: " + contentType + "\r\n\r\n";
    // The synthetic header carries the boundary parameter that GMime needs to split the body.
    GMimeStream *head = g_mime_stream_mem_new_with_buffer(header.constData(), size_t(header.size()));
    GMimeStream *body = g_mime_stream_fs_new(fd);  // owns fd
    // From here on, every early return frees the streams through Parts' destructor.
    auto parts = std::make_unique<Parts>();
    parts->stream = g_mime_stream_cat_new();
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(parts->stream), head);
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(parts->stream), body);
    g_object_unref(head);
    g_object_unref(body);

    GMimeParser *parser = g_mime_parser_new_with_stream(parts->stream);
    // A null root or a non-multipart result, for example when the boundary never appears, yields
    // nothing.
    parts->root = g_mime_parser_construct_part(parser, nullptr);
    g_object_unref(parser);
    if (!parts->root || !GMIME_IS_MULTIPART(parts->root))
        return std::nullopt;
    return MultipartForm(std::move(parts));
}

std::optional<QByteArray> MultipartForm::field(const char *name) const
{
    // Only parts without a filename parameter count as fields.
    GMimeStream *content = contentOf(m_parts->part(name, false));
    if (!content)
        return std::nullopt;
    QByteArray value;
    // Rewinds the part's stream so that repeated calls read from its start.
    g_mime_stream_reset(content);
    char buffer[8192];
    ssize_t n;
    // Collecting stops once 16 MiB is held, so the value can exceed that by at most one buffer of
    // 8192 bytes.
    while ((n = g_mime_stream_read(content, buffer, sizeof buffer)) > 0 && value.size() < 16 * 1024 * 1024)
        value.append(buffer, n);
    return value;
}

std::optional<MultipartForm::SavedFile> MultipartForm::saveFile(const char *name, const QString &path) const
{
    GMimeObject *part = m_parts->part(name, true);
    GMimeStream *content = contentOf(part);
    if (!content)
        return std::nullopt;
    QFile out(path);
    // NewOnly fails if the path already exists, so nothing is overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return std::nullopt;
    SavedFile saved;
    // Taken from the filename parameter unchanged; callers must cut it down before use.
    saved.clientName = QString::fromUtf8(
        g_mime_content_disposition_get_parameter(g_mime_object_get_content_disposition(part), "filename"));
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    g_mime_stream_reset(content);
    char buffer[65536];
    ssize_t n;
    while ((n = g_mime_stream_read(content, buffer, sizeof buffer)) > 0) {
        // A short write removes the partial file and returns nothing.
        if (out.write(buffer, n) != n) {
            out.remove();
            return std::nullopt;
        }
        sha1.addData(QByteArrayView(buffer, n));
        saved.size += n;
    }
    // A negative read means a stream error. The size and the hash cover exactly the bytes written,
    // so a 3-byte upload gives size 3 and the SHA-1 of those 3 bytes.
    if (n < 0 || !out.flush()) {
        out.remove();
        return std::nullopt;
    }
    saved.sha1 = sha1.result().toHex();
    return saved;
}
