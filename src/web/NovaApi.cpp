/*
 * Serves an astrometry job API over httplib on top of JobStore and JobRunner. A client logs in
 * with the API key to get a session, sends an image or a source list under that session to create
 * a job, then polls the status, submission, info and calibration routes and downloads result files
 * by job number. A pre-routing hook takes multipart bodies away from httplib's parser, so upload()
 * stages them to a file and MultipartForm splits them; other bodies are read as url-encoded forms
 * holding request-json. Job routes answer only the address that submitted the job, and errors are
 * JSON objects with "status":"error", mostly sent as HTTP 200.
 */
#include "NovaApi.h"

#include "JobRunner.h"
#include "JobStore.h"
#include "MultipartForm.h"
#include "SourceList.h"
#include "WebJob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <httplib.h>
#include <sys/stat.h>

namespace {

// httplib reads multipart bodies with a parser that wants CR LF everywhere, and one of the clients
// we serve (the Astrometry.net project's own) ends its boundaries with bare line feeds. Upload
// bodies are therefore taken in raw, under this header, and split by GMime.
constexpr char formTypeHeader[] = "X-Zantor-Form-Type";

// nova answers with JSON sent as text/plain; no client looks at the type.
void sendJson(httplib::Response &res, const QJsonObject &object, int status = 200)
{
    // With sendError's default of 200, most error answers are HTTP 200, and only the JSON status
    // field marks them.
    res.status = status;
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    res.set_content(body.constData(), size_t(body.size()), "text/plain");
}

void sendError(httplib::Response &res, const QString &message, int status = 200)
{
    sendJson(res, {{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("errormessage"), message}}, status);
}

// Python's str() of a datetime, as nova's timestamps read: "2024-01-01 12:00:00.123456".
QString novaTime(const QDateTime &t)
{
    if (!t.isValid())
        return QStringLiteral("None");
    const QDateTime local = t.toLocalTime();
    const int ms = local.time().msec();
    // Milliseconds are written as six digits of microseconds and left out when zero: 123 ms gives
    // ".123000", and 0 ms gives no fraction. The time is shown in local time.
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + (ms ? QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0')) : QString());
}

QByteArray header(const httplib::Request &req, const char *name)
{
    // httplib returns an empty string for a missing header, so a missing header gives an empty
    // array.
    return QByteArray::fromStdString(req.get_header_value(name));
}

QByteArray queryOf(const httplib::Request &req)
{
    // Uses the raw target, so the query stays percent-encoded; without a '?' the result is empty.
    const QByteArray target = QByteArray::fromStdString(req.target);
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

// The "request-json" form field of a url-encoded body (or of the query). StellarSolver sends
// its login body unencoded ("request-json={...}"): a raw JSON object is taken as it stands, since
// a form decoder would turn its "+" into spaces and cut it at "&".
QByteArray formJson(const QByteArray &body, const QByteArray &query)
{
    // rawStart is 14 bytes long, and mid(13) keeps its opening brace:
    // request-json={"session":"a+b"} yields {"session":"a+b"} with the plus intact.
    static const QByteArray rawStart = "request-json={";
    if (body.startsWith(rawStart))
        return body.mid(rawStart.size() - 1);
    // The body is tried before the query; the first one that holds request-json wins.
    for (const QByteArray &form : {body, query}) {
        QByteArray f = form;
        // QUrlQuery percent-decodes but keeps '+', so pluses become spaces first; a literal plus
        // must therefore arrive as %2B.
        f.replace('+', ' ');  // QUrlQuery leaves the form's "+" alone
        const QUrlQuery fields(QString::fromUtf8(f));
        if (fields.hasQueryItem(QStringLiteral("request-json")))
            return fields.queryItemValue(QStringLiteral("request-json"), QUrl::FullyDecoded).toUtf8();
    }
    // The empty result is answered "no json" by parseRequestJson.
    return {};
}

// nova's messages for a missing or broken request-json.
std::optional<QJsonObject> parseRequestJson(const QByteArray &raw, httplib::Response &res)
{
    // A body of only whitespace counts as missing.
    if (raw.trimmed().isEmpty()) {
        sendError(res, QStringLiteral("no json"));
        return std::nullopt;
    }
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // At most 200 bytes of the bad input are echoed back.
        sendError(res, QStringLiteral("failed to parse JSON: \"%1\"").arg(QString::fromUtf8(raw.left(200))));
        return std::nullopt;
    }
    return doc.object();
}

// The image kinds nova flips "up" for, by their first bytes, never by the client's file name.
bool isPicture(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Only the first 8 bytes are read; a shorter or unreadable file is not a picture.
    const QByteArray head = f.read(8);
    return head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG\r\n\x1A\n") || head.startsWith("GIF8");
}

// A FITS file whose data is a table: a source list, solved with the field size the client gives.
bool isFitsTable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reads up to 64 blocks of 2880 bytes, which is 184320 bytes. The file must start with a
    // primary header, and a BINTABLE extension header must appear within that span.
    const QByteArray head = f.read(64 * 2880);
    return head.startsWith("SIMPLE  =") && head.contains("XTENSION= 'BINTABLE'");
}

// The last piece of a client's file name, for show only: it is never used as a path.
QString displayName(const QString &clientName)
{
    QString name = clientName;
    // Cuts after the last slash or backslash, so "C:\img\m31.jpg" gives "m31.jpg". With neither
    // present, both searches give -1 and mid(0) keeps the whole name. NUL characters are then
    // removed and the result is capped at 255 characters.
    name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
    name.remove(QChar(0));
    return name.left(255);
}

// A folder that goes when the request is over: the staging place of an upload's raw body.
class Staging
{
public:
    // The path lies in the store's folder and is "incoming-" plus a random 64-bit number in base
    // 36, at most 13 characters.
    explicit Staging(const QString &parent)
        : m_path(parent + QStringLiteral("/incoming-") + QString::number(QRandomGenerator::system()->generate64(), 36))
    {
    }
    // Runs when the request's handler returns, whether or not anything was written to the path.
    ~Staging() { QFile::remove(m_path); }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace

NovaApi::NovaApi(JobStore &store, JobRunner &runner, const WebSettings &settings)
    : m_store(store), m_runner(runner), m_settings(settings)
{
}

void NovaApi::install(httplib::Server &server)
{
    // Runs before httplib reads the body, so the change of Content-Type decides how the body is
    // read.
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        // httplib hands the handlers a view of a request object it made itself, not a constant
        // one: changing its headers here, before the body is read, is safe.
        auto &request = const_cast<httplib::Request &>(req);
        // Erased first, so a client that sends this header itself cannot have its body taken as a
        // multipart form.
        request.headers.erase(formTypeHeader);  // only ever ours
        const std::string type = req.get_header_value("Content-Type");
        // The original type, boundary included, moves unchanged under the private header, and the
        // body is then labelled octet-stream so that httplib hands it raw to the content reader.
        if (QByteArray::fromStdString(type).trimmed().toLower().startsWith("multipart/")) {
            request.headers.erase("Content-Type");
            request.headers.emplace(formTypeHeader, type);
            request.headers.emplace("Content-Type", "application/octet-stream");
        }
        // Unhandled lets normal routing go on.
        return httplib::Server::HandlerResponse::Unhandled;
    });

    using namespace httplib;
    // Trailing slashes are optional and doubled slashes harmless, as clients build paths both ways.
    const auto both = [&server](const std::string &pattern, const Server::Handler &handler) {
        server.Get(pattern, handler);
        server.Post(pattern, handler);
    };
    server.Post(R"(/+api/+login/*)", [this](const Request &q, Response &r) { login(q, r); });
    // This form of handler gets a ContentReader, so the upload is streamed by upload() instead of
    // being buffered by httplib.
    server.Post(R"(/+api/+upload/*)",
                [this](const Request &q, Response &r, const ContentReader &reader) { upload(q, r, reader); });
    server.Post(R"(/+api/+url_upload/*)", [this](const Request &q, Response &r) { urlUpload(q, r); });
    both(R"(/+api/+submissions/+(\d+)/*)", [this](const Request &q, Response &r) { submission(q, r); });
    both(R"(/+api/+jobs/+(\d+)/*)", [this](const Request &q, Response &r) { jobStatus(q, r); });
    both(R"(/+api/+jobs/+(\d+)/+calibration/*)", [this](const Request &q, Response &r) { jobCalibration(q, r); });
    both(R"(/+api/+jobs/+(\d+)/+info/*)", [this](const Request &q, Response &r) { jobInfo(q, r); });
    both(R"(/+api/+jobs/+(\d+)/+tags/*)", [this](const Request &q, Response &r) { jobTags(q, r, "tags"); });
    both(R"(/+api/+jobs/+(\d+)/+machine_tags/*)", [this](const Request &q, Response &r) { jobTags(q, r, "tags"); });
    both(R"(/+api/+jobs/+(\d+)/+objects_in_field/*)", [this](const Request &q, Response &r) { jobTags(q, r, "objects_in_field"); });
    // The first capture group is the kind of file and the second is the job id.
    both(R"(/+(wcs_file|new_fits_file|rdls_file|axy_file|corr_file)/+(\d+)/*)", [this](const Request &q, Response &r) { jobFile(q, r); });
    both(R"(/+joblog/+(\d+)/*)", [this](const Request &q, Response &r) { jobLog(q, r); });
    // Fills in only bodies left empty, so answers a handler already wrote, such as "no such job"
    // with 404, are kept.
    server.set_error_handler([](const Request &, Response &res) {
        if (res.body.empty())
            sendError(res, res.status == 404 ? QStringLiteral("no such page") : QStringLiteral("request refused"), res.status);
    });
}

bool NovaApi::checkSession(const QJsonObject &json, httplib::Response &res)
{
    // A session that is present but not a string becomes an empty string through toString(), which
    // hasSession() refuses.
    const QJsonValue session = json.value(QStringLiteral("session"));
    if (session.isUndefined() || session.isNull()) {
        sendError(res, QStringLiteral("no \"session\" in JSON."));
        return false;
    }
    if (!m_store.hasSession(session.toString())) {
        // The echoed key is cut to 64 characters.
        sendError(res, QStringLiteral("no session with key \"%1\"").arg(session.toString().left(64)));
        return false;
    }
    return true;
}

void NovaApi::login(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<QJsonObject> json =
        parseRequestJson(formJson(QByteArray::fromStdString(req.body), queryOf(req)), res);
    if (!json)
        return;
    const QJsonValue key = json->value(QStringLiteral("apikey"));
    if (key.isUndefined() || key.isNull()) {
        sendError(res, QStringLiteral("need \"apikey\""));
        return;
    }
    // Compared as digests, byte by byte to the end: the time taken says nothing of the key.
    const QByteArray given = QCryptographicHash::hash(key.toString().toUtf8(), QCryptographicHash::Sha256);
    const QByteArray expected = QCryptographicHash::hash(m_settings.apiKey.toUtf8(), QCryptographicHash::Sha256);
    // Both sides are SHA-256 digests of 32 bytes, so the loop has the same length whatever the key
    // lengths; every differing bit is ORed in, and the result is zero only when all bytes match.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    // An empty configured key refuses every login, even an empty given key whose digest would
    // match.
    if (m_settings.apiKey.isEmpty() || difference != 0) {
        sendError(res, QStringLiteral("bad apikey"));
        return;
    }
    // Every successful login creates a new session.
    sendJson(res, {{QStringLiteral("status"), QStringLiteral("success")},
                   {QStringLiteral("message"), QStringLiteral("authenticated user: ")},
                   {QStringLiteral("session"), m_store.newSession()}});
}

void NovaApi::urlUpload(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<QJsonObject> json =
        parseRequestJson(formJson(QByteArray::fromStdString(req.body), queryOf(req)), res);
    if (!json || !checkSession(*json, res))
        return;
    // astroquery sends a source list here, with no address to fetch: that is an upload.
    if (json->contains(QStringLiteral("x")) && !json->contains(QStringLiteral("url"))) {
        // A body such as {"session":…,"x":[…],"y":[…]} becomes a job from the numbers alone;
        // createJob relies on hasSourceList() for that.
        createJob(req, res, *json, nullptr);
        return;
    }
    sendError(res, QStringLiteral("this service downloads nothing: upload the image itself (with astroquery, "
                                  "force_image_upload=True)"));
}

void NovaApi::upload(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
{
    // The value is non-empty only when the pre-routing hook moved a multipart type here.
    const QByteArray formType = header(req, formTypeHeader);
    // The staging path is made for every upload, but a file is opened only for multipart bodies.
    const Staging staging(m_store.folder());
    QFile body(staging.path());
    QByteArray form;  // a url-encoded body (a source list sent as numbers)
    // NewOnly fails if the random name already exists instead of appending to another upload's
    // body.
    if (!formType.isEmpty() && !body.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        sendError(res, QStringLiteral("the service cannot store the upload"), 500);
        return;
    }
    // A sender that is too slow is cut off: it would hold a connection for good.
    QElapsedTimer clock;
    clock.start();
    bool tooSlow = false;
    bool writeFailed = false;
    // The reader returns false when the callback stops it or when httplib cannot finish reading.
    const bool whole = reader([&](const char *data, size_t length) {
        // uploadTime is in seconds and elapsed() is in milliseconds: a limit of 300 s cuts the
        // upload off at the first chunk after 300000 ms.
        if (clock.elapsed() > qint64(m_settings.uploadTime.count()) * 1000) {
            tooSlow = true;
            return false;
        }
        // Url-encoded bodies are kept in memory; multipart bodies go to the staging file.
        if (formType.isEmpty()) {
            form.append(data, qsizetype(length));
        } else if (body.write(data, qint64(length)) != qint64(length)) {
            writeFailed = true;
            return false;
        }
        return true;
    });
    // Closing flushes Qt's buffer before GMime reads the file.
    body.close();
    if (!whole) {
        // 408 for a slow sender and 507 for a failed write; otherwise any status httplib already
        // set is kept, and a lower one becomes 400.
        if (tooSlow)
            sendError(res, QStringLiteral("the upload took longer than %1 seconds").arg(m_settings.uploadTime.count()), 408);
        else if (writeFailed)
            sendError(res, QStringLiteral("the service cannot store the upload"), 507);
        else if (res.status < 400)
            res.status = 400;  // httplib has said why (413 for a body over the limit) or the client left
        return;
    }

    std::optional<MultipartForm> multipart;
    QByteArray rawJson;
    if (!formType.isEmpty()) {
        // Passes the original multipart type taken from the private header, since its boundary is
        // needed to split the body.
        multipart = MultipartForm::fromFile(staging.path(), formType);
        if (!multipart) {
            sendError(res, QStringLiteral("the multipart body cannot be read"), 400);
            return;
        }
        // A form without a request-json field gives an empty value, which is answered "no json".
        rawJson = multipart->field("request-json").value_or(QByteArray());
    } else {
        rawJson = formJson(form, queryOf(req));
    }
    const std::optional<QJsonObject> json = parseRequestJson(rawJson, res);
    if (!json || !checkSession(*json, res))
        return;
    // The form is passed for its file part, and null for url-encoded bodies.
    createJob(req, res, *json, multipart ? &*multipart : nullptr);
}

void NovaApi::createJob(const httplib::Request &req, httplib::Response &res, const QJsonObject &json, const MultipartForm *multipart)
{
    // The options are checked before anything touches the disk.
    const JobOptions::Parsed parsed = JobOptions::fromJson(json);
    if (!parsed.options) {
        sendError(res, parsed.error);
        return;
    }

    // Pruning first lets expired or oversized finished jobs make room; a result still above the
    // limit means the space is held by jobs that have not finished.
    if (m_runner.prune() > m_settings.diskLimit) {
        sendError(res, QStringLiteral("the web door's disk space (%1 MB) is full of jobs still waiting; try again later")
                           .arg(m_settings.diskLimit / (1024 * 1024)), 507);
        return;
    }
    WebJob job;
    // The number is taken even if the job is abandoned below; it is never handed out again.
    job.id = m_store.nextId();
    job.submitted = QDateTime::currentDateTime();
    // Stored so that visibleJob() can later show the job only to this address.
    job.peer = QString::fromStdString(req.remote_addr);
    job.options = *parsed.options;
    const QString folder = m_store.jobFolder(job.id);
    if (!QDir().mkpath(folder)) {
        sendError(res, QStringLiteral("the service cannot store the upload"), 507);
        return;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Deletes the whole job folder before any record is put, so an abandoned job leaves nothing in
    // the store.
    const auto abandon = [&](const QString &message, int status) {
        QDir(folder).removeRecursively();
        sendError(res, message, status);
    };

    // A source list given in the JSON wins over any uploaded file.
    if (job.options.hasSourceList()) {
        // nova takes the list over a file sent with it.
        const std::optional<QByteArray> hash = SourceList::write(folder + QStringLiteral("/sources.xyls"), job.options.x, job.options.y);
        // SourceList::write's result is stored as the job's file hash.
        if (!hash)
            return abandon(QStringLiteral("the service cannot store the source list"), 507);
        job.sourceList = true;
        job.originalName = QStringLiteral("json-xy");
        job.fileHash = QString::fromLatin1(*hash);
    } else if (multipart) {
        const QString upload = folder + QStringLiteral("/upload");
        const std::optional<MultipartForm::SavedFile> saved = multipart->saveFile("file", upload);
        // saveFile() gives nothing both when there is no "file" part and when the copy fails; both
        // cases get the same answer.
        if (!saved)
            return abandon(QStringLiteral("no file in the upload"), 200);
        job.originalName = displayName(saved->clientName);
        job.fileHash = QString::fromLatin1(saved->sha1);
        // Judged by the saved bytes, never by the client's file name.
        job.picture = isPicture(upload);
        // An uploaded FITS binary table is solved as a source list, and it is renamed to the same
        // name the JSON source lists use.
        if (isFitsTable(upload)) {
            job.sourceList = true;
            QFile::rename(upload, folder + QStringLiteral("/sources.xyls"));
        }
    } else {
        return abandon(QStringLiteral("no file in the upload"), 200);
    }

    // The job is put before it is enqueued, so the runner can always find it in the store.
    m_store.put(job);
    // When the queue is full, the record stays in the store as a failure with a finish time, so
    // prune() can remove it later like any finished job.
    if (!m_runner.enqueue(job.id)) {
        m_store.update(job.id, [](WebJob &j) {
            j.state = WebJob::State::failure;
            j.error = QStringLiteral("the queue was full");
            j.finished = QDateTime::currentDateTime();
        });
        // The client is told no job was made, so nothing will ever fetch its file.
        QFile::remove(folder + QStringLiteral("/upload"));
        // Either file may be absent, since only one of them was written.
        QFile::remove(folder + QStringLiteral("/sources.xyls"));
        sendError(res, QStringLiteral("the solver's queue is full (%1 jobs waiting); try again later")
                           .arg(m_settings.queueLimit), 503);
        return;
    }
    sendJson(res, {{QStringLiteral("status"), QStringLiteral("success")},
                   {QStringLiteral("subid"), job.id},
                   {QStringLiteral("hash"), job.fileHash}});
}

std::optional<WebJob> NovaApi::visibleJob(const httplib::Request &req, httplib::Response &res) const
{
    bool ok = false;
    // The last capture group is the id: for "/wcs_file/12" it is matches[2], and for
    // "/api/jobs/12" it is matches[1]. A number too large for qint64 fails to convert and gets
    // 404.
    const qint64 id = QString::fromStdString(req.matches[req.matches.size() - 1]).toLongLong(&ok);
    std::optional<WebJob> job = ok ? m_store.get(id) : std::nullopt;
    // A job is its client's business: another address learns nothing, not even that it exists.
    if (!job || job->peer != QString::fromStdString(req.remote_addr)) {
        // A job from another address gets the same answer as a missing one.
        sendError(res, QStringLiteral("no such job"), 404);
        return std::nullopt;
    }
    return job;
}

void NovaApi::submission(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<WebJob> job = visibleJob(req, res);
    if (!job)
        return;
    QJsonArray calibrations;
    // A successful job lists one calibration pair [id, id]; any other state lists none.
    if (job->state == WebJob::State::success)
        calibrations.append(QJsonArray{job->id, job->id});
    // The user is always 1, and the job id also serves as the image, job and submission number.
    // Both processing times are taken from the submission time.
    QJsonObject o{{QStringLiteral("user"), 1},
                  {QStringLiteral("processing_started"), novaTime(job->submitted)},
                  {QStringLiteral("processing_finished"), novaTime(job->submitted)},
                  {QStringLiteral("user_images"), QJsonArray{job->id}},
                  {QStringLiteral("images"), QJsonArray{job->id}},
                  {QStringLiteral("jobs"), QJsonArray{job->id}},
                  {QStringLiteral("job_calibrations"), calibrations}};
    // An error_message is sent only when the job recorded an error.
    if (!job->error.isEmpty())
        o.insert(QStringLiteral("error_message"), job->error);
    sendJson(res, o);
}

void NovaApi::jobStatus(const httplib::Request &req, httplib::Response &res)
{
    // visibleJob() has already answered when it returns nothing.
    if (const std::optional<WebJob> job = visibleJob(req, res))
        sendJson(res, {{QStringLiteral("status"), job->statusText()}});
}

void NovaApi::jobCalibration(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<WebJob> job = visibleJob(req, res);
    if (!job)
        return;
    // A job without calibration gets an object with an "error" field, sent as HTTP 200.
    if (job->calibration)
        sendJson(res, job->calibration->toJson());
    else
        sendJson(res, {{QStringLiteral("error"), QStringLiteral("no calibration data available for job %1").arg(job->id)}});
}

void NovaApi::jobInfo(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<WebJob> job = visibleJob(req, res);
    if (!job)
        return;
    // The tag and object lists are always empty; the calibration appears only once the job has
    // one.
    QJsonObject o{{QStringLiteral("objects_in_field"), QJsonArray()},
                  {QStringLiteral("machine_tags"), QJsonArray()},
                  {QStringLiteral("tags"), QJsonArray()},
                  {QStringLiteral("status"), job->statusText()},
                  {QStringLiteral("original_filename"), job->originalName}};
    if (job->calibration)
        o.insert(QStringLiteral("calibration"), job->calibration->toInfoJson());
    sendJson(res, o);
}

void NovaApi::jobTags(const httplib::Request &req, httplib::Response &res, const char *key)
{
    // `key` names the field of the answer, whose list is always empty.
    if (visibleJob(req, res))
        sendJson(res, {{QLatin1String(key), QJsonArray()}});
}

void NovaApi::jobFile(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<WebJob> job = visibleJob(req, res);
    if (!job)
        return;
    struct Served {
        const char *route;
        const char *file;
        const char *attachment;
    };
    // Each entry maps a route name to the file in the job folder and to the name offered for
    // download.
    static const Served served[] = {{"wcs_file", "wcs.fits", "wcs.fits"},
                                    {"new_fits_file", "new.fits", "new-image.fits"},
                                    {"rdls_file", "rdls.fits", "rdls.fits"},
                                    {"axy_file", "job.axy", "axy.fits"},
                                    {"corr_file", "corr.fits", "corr.fits"}};
    // The route pattern admits only these five names, so exactly one entry matches.
    const std::string route = req.matches[1];
    for (const Served &s : served) {
        if (route != s.route)
            continue;
        QFile file(m_store.jobFolder(job->id) + u'/' + QLatin1String(s.file));
        // Files are served only once the job is finished; a missing file gets the same 404.
        if (!job->isFinished() || !file.open(QIODevice::ReadOnly)) {
            sendError(res, QStringLiteral("job %1 has no such file").arg(job->id), 404);
            return;
        }
        // The whole file is read into memory before it is sent.
        const QByteArray bytes = file.readAll();
        res.set_header("Content-Disposition", std::string("attachment; filename=") + s.attachment);
        res.set_content(bytes.constData(), size_t(bytes.size()), "application/fits");
        return;
    }
}

void NovaApi::jobLog(const httplib::Request &req, httplib::Response &res)
{
    const std::optional<WebJob> job = visibleJob(req, res);
    if (!job)
        return;
    QFile file(m_store.jobFolder(job->id) + QStringLiteral("/log"));
    // Sends at most 16 MiB of the log; a missing log gives an empty text body with status 200.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(16 * 1024 * 1024) : QByteArray();
    res.set_content(bytes.constData(), size_t(bytes.size()), "text/plain");
}
