// The web door: nova.astrometry.net's API, as the programs people already use speak it, served by
// the real program with the real engine.
#include "JobProcesses.h"
#include "ProgramFixture.h"
#include "web/JobOptions.h"
#include "web/JobStore.h"
#include "web/ParallelSolve.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

#include <httplib.h>

#include <arpa/inet.h>
#include <cmath>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Angular distance in degrees between two sky positions given in degrees, by the spherical law of
// cosines. For example, (0, 0) and (1, 0) give c = cos 1°, so the result is 1.
double separation(double ra1, double dec1, double ra2, double dec2)
{
    // r turns degrees into radians. Dividing by it at the end turns the angle back into degrees.
    const double r = M_PI / 180.0;
    const double c = std::sin(dec1 * r) * std::sin(dec2 * r) + std::cos(dec1 * r) * std::cos(dec2 * r) * std::cos((ra1 - ra2) * r);
    // For equal or opposite points, rounding can push c a little past ±1, where acos would return
    // NaN. The clamp makes equal positions give 0.
    return std::acos(std::clamp(c, -1.0, 1.0)) / r;
}

QJsonObject parse(const std::string &body)
{
    // A malformed or non-object body gives an empty object, so the callers' value() lookups come
    // back undefined instead of failing.
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// The body of an answer; empty when there was none (the connection failed).
std::string body(const httplib::Result &result)
{
    // A Result with no response converts to false, which is the empty case here.
    return result ? result->body : std::string();
}

QByteArray form(const QJsonObject &json)
{
    // The API's form body is a single request-json field holding the compact JSON. It is
    // percent-encoded so that braces, quotes and spaces survive form decoding.
    return "request-json=" + QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

// The real program with its web door open on a free port.
struct WebProgram {
    // The program under test, with its settings file, log and pipe clients.
    ProgramFixture program;
    // The base address read from the log by start(). It is empty until a start succeeds.
    QString url;
    // The API key the program stored in its settings, sent by login().
    QString key;

    // `solver`: a script standing in for solve-field, or empty for the real engine.
    explicit WebProgram(const QByteArray &solver = {}, const QVariantMap &settings = {})
    {
        // With no script given, the real engine answers web jobs.
        if (solver.isEmpty())
            program.addRealEngine();
        else
            program.addScript(QStringLiteral("solve-field"), solver);
        // The solver named fake-solver is added in every case, so the pipe checks can run it with
        // print beside web jobs.
        program.addFakeSolver();
        // Settings are written before start(), so the program reads them at launch.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            program.setSetting(it.key(), it.value());
    }

    // Returns true only when the log announced the door and a key was stored. url and key are read
    // again on each call, which the restart test relies on.
    bool start()
    {
        // A restart replaces the log: the last start's line must not be taken for this one's.
        QFile::remove(program.logFile());
        // Port 0 lets a free port be chosen. The port actually used is learned from the log line
        // below.
        program.start({QStringLiteral("--web"), QStringLiteral("0")});
        if (!program.waitForLog(QStringLiteral("Web door listening on http://")))
            return false;
        // The capture runs up to the first whitespace, so it takes the whole address including its
        // port.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Web door listening on (http://\\S+)"))
                                              .match(QString::fromUtf8(TestSupport::readFile(program.logFile())));
        url = m.captured(1);
        // The key is read only after launch because the program makes it when the door first
        // opens.
        key = program.setting(QStringLiteral("web.apiKey")).toString();
        return !url.isEmpty() && !key.isEmpty();
    }

    // A fresh client is made for every request. The 30 second read timeout bounds each single
    // call; solves are polled, not waited on in one call.
    httplib::Client client() const
    {
        httplib::Client c(url.toStdString());
        c.set_read_timeout(std::chrono::seconds(30));
        return c;
    }

    QJsonObject post(const char *path, const QJsonObject &json) const
    {
        const QByteArray body = form(json);
        // A failed connection gives a null Result and so an empty object.
        const auto r = client().Post(path, body.constData(), size_t(body.size()), "application/x-www-form-urlencoded");
        return r ? parse(r->body) : QJsonObject();
    }

    QString login() const
    {
        // An empty string comes back when the login is refused or no answer arrives.
        return post("/api/login", {{QStringLiteral("apikey"), key}}).value(QStringLiteral("session")).toString();
    }

    // Sends the request-json part first and the file second. session is added to the caller's
    // fields and overwrites any session they carried.
    httplib::Result upload(const QString &session, const QByteArray &content, const std::string &fileName = "field.fits",
                           QJsonObject json = {}) const
    {
        json.insert(QStringLiteral("session"), session);
        // Each item is a name, content, file name and content type. The JSON part has no file name
        // or type.
        const httplib::MultipartFormDataItems items = {
            {"request-json", QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString(), "", ""},
            {"file", content.toStdString(), fileName, "application/octet-stream"}};
        return client().Post("/api/upload", items);
    }

    // Polls as astroquery does until the job has ended; its number and last status.
    std::pair<qint64, QString> waitForJob(qint64 subid, int timeoutMs = 300000) const
    {
        QElapsedTimer t;
        t.start();
        // job stays 0 until the submission lists a positive job number. A timeout before that
        // returns job 0 with an empty status.
        qint64 job = 0;
        QString status;
        while (t.elapsed() < timeoutMs) {
            const auto sub = client().Get(QStringLiteral("/api/submissions/%1").arg(subid).toStdString());
            // A failed or non-200 answer is skipped and tried again on the next round.
            if (sub && sub->status == 200) {
                const QJsonArray jobs = parse(sub->body).value(QStringLiteral("jobs")).toArray();
                // A listed job number that is not positive is taken as not yet assigned.
                if (!jobs.isEmpty() && jobs.first().toInteger() > 0)
                    job = jobs.first().toInteger();
            }
            if (job) {
                const auto info = client().Get(QStringLiteral("/api/jobs/%1").arg(job).toStdString());
                // An unreachable job route gives an empty status, which keeps the loop going.
                status = info ? parse(info->body).value(QStringLiteral("status")).toString() : QString();
                // Only these two statuses end the wait; any other means the job is still going.
                if (status == u"success" || status == u"failure")
                    break;
            }
            // qWait keeps the Qt event loop turning while the test sleeps 200 ms between rounds.
            QTest::qWait(200);
        }
        return {job, status};
    }
};

// Renders a synthetic star field centred on ra and dec, widthDeg wide, into a FITS file in a fresh
// folder. It uses the starfield helper from the build tree, and extra arguments are passed
// through.
QString renderField(double ra, double dec, double widthDeg, const QStringList &extra = {})
{
    const QString file = TestSupport::freshFolder(QStringLiteral("fields")) + QStringLiteral("/field.fits");
    QProcess p;
    p.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"),
            QStringList{"--ra", QString::number(ra), "--dec", QString::number(dec), "--width-deg", QString::number(widthDeg),
                        "--out", file} + extra);
    // Up to two minutes are allowed for the render.
    p.waitForFinished(120000);
    return file;
}

// The same field as a PNG, rows in the order a picture has them (top first).
QString asPng(const QString &fits)
{
    // The PNG goes beside the FITS file, in the render's folder.
    const QString png = QFileInfo(fits).absolutePath() + QStringLiteral("/field.png");
    QProcess p;
    // pnmtopng writes to standard output, which is captured straight into the PNG file.
    p.setStandardOutputFile(png);
    // The FITS path is passed as $1, after "sh" as $0, so the path never has to be quoted into the
    // command text.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("an-fitstopnm -i \"$1\" | pnmtopng"), QStringLiteral("sh"), fits});
    p.waitForFinished(60000);
    return png;
}

// Runs a Python script and returns the last line of its trimmed output, where the scripts print
// their JSON answer. A failure is only warned about, so the caller gets an empty or non-JSON line
// and its own checks fail.
QByteArray python(const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // astropy and astroquery keep caches in HOME: the sandbox's.
    env.insert(QStringLiteral("XDG_CACHE_HOME"), TestSupport::freshFolder(QStringLiteral("cache")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), arguments);
    // The wait is long because these scripts carry a whole solve through the door.
    p.waitForFinished(400000);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("python: %s %s", qPrintable(p.errorString()), p.readAllStandardError().constData());
    // Trimming first keeps a trailing newline from making the last line empty. An empty output
    // gives an empty result.
    return out.trimmed().split('\n').last();
}

QString script(const char *name)
{
    // The scripts live in the source tree's tests/web folder; the build supplies
    // ZANTOR_SOURCE_DIR.
    return QStringLiteral(ZANTOR_SOURCE_DIR "/tests/web/") + QLatin1String(name);
}

// A socket connected from another loopback address: another client, as far as the door can tell.
QByteArray getFrom(const char *sourceAddress, quint16 port, const QByteArray &path)
{
    // A raw socket is used because binding its source address lets the test choose which loopback
    // address the server sees.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port is left 0, so the system picks the local port; only the source address is fixed.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    QByteArray answer;
    // If bind or connect fails, the answer is empty, and the callers' startsWith checks reject it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
        && ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0) {
        // Connection: close makes the server end the connection after its reply, so the read loop
        // below stops at the end of the stream.
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        // The write count is not checked; a failed send shows up as an empty or short answer.
        [[maybe_unused]] ssize_t n = ::write(fd, request.constData(), size_t(request.size()));
        char buf[4096];
        // Reads until the peer closes or an error occurs. The answer keeps the status line, the
        // headers and the body as they arrived.
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            answer.append(buf, n);
    }
    ::close(fd);
    return answer;
}

// A flat grey FITS image: no source at all (noise alone can fool the engine into a match).
QByteArray blankFits()
{
    // Each header card is padded to 80 characters, and the header as a whole to one 2880-byte
    // block; the six cards fill only 480 bytes of it.
    QByteArray header;
    for (const char *card : {"SIMPLE  =                    T", "BITPIX  =                    8", "NAXIS   =                    2",
                             "NAXIS1  =                  300", "NAXIS2  =                  300", "END"})
        header += QByteArray(card).leftJustified(80, ' ');
    header = header.leftJustified(2880, ' ');
    // 300 × 300 pixels of 8 bits, all set to 100: 90000 bytes.
    QByteArray data(300 * 300, char(100));
    // The data is padded with zeros to whole 2880-byte blocks: (90000 + 2879) / 2880 = 32 blocks,
    // which is 92160 bytes.
    return header + data.leftJustified(((data.size() + 2879) / 2880) * 2880, '\0');
}

// A solver script that prints one line and then sleeps 60 seconds, so jobs stay busy through the
// queue, restart and time limit checks. exec lets sleep take over the shell's process.
const QByteArray slowSolver("#!/bin/sh\necho 'Solving slowly'\nexec sleep 60\n");

} // namespace

class TestWeb : public QObject
{
    Q_OBJECT

private slots:
    // ---- what a job's fields become ----------------------------------------------------------

    void arguments_data()
    {
        // Each row's request fields, given as raw JSON text.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("present");  // runs of arguments expected in order
        // Words that must not appear anywhere in the joined command line.
        QTest::addColumn<QStringList>("absent");

        // With an empty request, the defaults include downsample 2 and tweak order 2 and put the
        // input after "--". No scale, position, parity or centring argument appears.
        QTest::newRow("nova's defaults") << QByteArray("{}") << QStringList{"--downsample 2", "--tweak-order 2", "-- IN"}
                                         << QStringList{"--scale-low", "--ra", "--parity", "--crpix-center"};
        QTest::newRow("upper and lower scale")
            << QByteArray("{\"scale_units\":\"arcminwidth\",\"scale_type\":\"ul\",\"scale_lower\":\"30\",\"scale_upper\":90.5}")
            << QStringList{"--scale-units arcminwidth", "--scale-low 30", "--scale-high 90.5"} << QStringList{};
        // The bounds are est × (1 ∓ err/100): 2 × 0.9 = 1.8 and 2 × 1.1, which prints with the
        // floating-point tail of 2.2000000000000002.
        QTest::newRow("estimate and error")
            << QByteArray("{\"scale_units\":\"arcsecperpix\",\"scale_type\":\"ev\",\"scale_est\":2,\"scale_err\":10}")
            << QStringList{"--scale-units arcsecperpix", "--scale-low 1.8", "--scale-high 2.2000000000000002"} << QStringList{};
        // A value of zero counts as given, not absent, so all three arguments appear.
        QTest::newRow("position at zero is a position")
            << QByteArray("{\"center_ra\":0,\"center_dec\":0,\"radius\":5}") << QStringList{"--ra 0", "--dec 0", "--radius 5"}
            << QStringList{};
        // Without a radius, neither the centre's RA nor its Dec is passed on.
        QTest::newRow("position without radius means nothing") << QByteArray("{\"center_ra\":10,\"center_dec\":20}")
                                                                << QStringList{} << QStringList{"--ra", "--dec"};
        // -10 + 360 = 350.
        QTest::newRow("negative right ascension wraps") << QByteArray("{\"center_ra\":-10,\"center_dec\":5,\"radius\":1}")
                                                         << QStringList{"--ra 350"} << QStringList{};
        // parity 1 becomes "neg" and tweak order 0 becomes --no-tweak. downsample_factor 1 drops
        // --downsample entirely.
        QTest::newRow("parity and tweak")
            << QByteArray("{\"parity\":1,\"tweak_order\":0,\"downsample_factor\":1,\"crpix_center\":true,\"positional_error\":1.5}")
            << QStringList{"--parity neg", "--no-tweak", "--crpix-center", "--pixel-error 1.5"}
            << QStringList{"--downsample", "--tweak-order"};
        QTest::newRow("sharing fields are taken and ignored")
            << QByteArray("{\"publicly_visible\":\"n\",\"allow_commercial_use\":\"d\",\"allow_modifications\":\"sa\",\"album\":\"x\"}")
            << QStringList{"-- IN"} << QStringList{"publicly", "album"};
    }

    void arguments()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const JobOptions::Parsed parsed = JobOptions::fromJson(QJsonDocument::fromJson(json).object());
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        // The arguments are joined with spaces, so an expected run such as "--scale-low 30"
        // matches only when the value directly follows its flag. "IN", "/job" and 300 come back as
        // the input, the WCS folder and the CPU limit, as the checks below show.
        const QString line = parsed.options->solveArguments(QStringLiteral("IN"), false, QStringLiteral("/job"), 300).join(u' ');
        for (const QString &run : present)
            QVERIFY2(line.contains(run), qPrintable(line));
        for (const QString &word : absent)
            QVERIFY2(!line.contains(word), qPrintable(line));
        // Every row must place the WCS file in the given folder and pass the CPU limit through.
        QVERIFY(line.contains(QStringLiteral("--wcs /job/wcs.fits")));
        QVERIFY(line.contains(QStringLiteral("--cpulimit 300")));
    }

    void fieldErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // A unit that looks like an argument is refused by the list of allowed units rather than
        // passed on.
        QTest::newRow("unknown units") << QByteArray("{\"scale_units\":\"--source-extractor-path\"}")
                                       << "\"scale_units\" must be one of degwidth, arcminwidth, arcsecperpix, focalmm";
        QTest::newRow("not a number") << QByteArray("{\"scale_lower\":\"abc\"}") << "\"scale_lower\" must be a positive number";
        QTest::newRow("declination off the sky") << QByteArray("{\"center_dec\":91}") << "\"center_dec\" must be a declination in degrees";
        QTest::newRow("parity 3") << QByteArray("{\"parity\":3}") << "\"parity\" must be 0, 1 or 2";
        QTest::newRow("lists of different length") << QByteArray("{\"x\":[1,2],\"y\":[1]}") << "\"x\" and \"y\" lists must be the same length";
        QTest::newRow("list of words") << QByteArray("{\"x\":[\"a\"],\"y\":[1]}")
                                       << "Failed to parse JSON \"x\" and \"y\" values -- should be lists of floats";
    }

    void fieldErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const JobOptions::Parsed parsed = JobOptions::fromJson(QJsonDocument::fromJson(json).object());
        // A refusal has no options, and its message is compared as a whole.
        QVERIFY(!parsed.options);
        QCOMPARE(parsed.error, error);
    }

    // ---- real clients, real engine -------------------------------------------------------------

    // astroquery's AstrometryNet, unchanged, solves a rendered Tycho-2 field through the door.
    void astroquery()
    {
        WebProgram web;
        QVERIFY(web.start());
        // A 4 degree wide field.
        const QString field = renderField(10.7, 41.3, 4);
        // The script gets the door's address, the key and the file. It prints a JSON object with
        // solved, ra and dec.
        const QJsonObject got = QJsonDocument::fromJson(python({script("astroquery_solve.py"), web.url, web.key, field})).object();
        QVERIFY2(got.value(QStringLiteral("solved")).toBool(), qPrintable(QJsonDocument(got).toJson()));
        const double off = separation(10.7, 41.3, got.value(QStringLiteral("ra")).toDouble(), got.value(QStringLiteral("dec")).toDouble());
        // 0.01 degrees is 36 arcseconds.
        QVERIFY2(off < 0.01, qPrintable(QString::number(off)));
        // The job shows in the log as a pipe request does, with its door and number.
        QVERIFY(web.program.waitForLog(QStringLiteral("Web job 1 from 127.0.0.1: field.fits")));
        QVERIFY(web.program.waitForLog(QStringLiteral("Done in ")));
    }

    // astroquery's source-list solve sends only numbers, to url_upload, with no address to fetch.
    void astroquerySourceList()
    {
        WebProgram web;
        QVERIFY(web.start());
        const QString field = renderField(280.0, 38.8, 4);
        // The source list is written beside the rendered field.
        const QString xyls = QFileInfo(field).absolutePath() + QStringLiteral("/field.xy.fits");
        QProcess extract;
        extract.start(QStringLiteral("image2xy"), {QStringLiteral("-O"), QStringLiteral("-o"), xyls, field});
        QVERIFY(extract.waitForFinished(60000));
        QVERIFY(QFileInfo::exists(xyls));
        const QJsonObject got = QJsonDocument::fromJson(
            python({script("astroquery_sources.py"), web.url, web.key, xyls, QStringLiteral("1000"), QStringLiteral("1000")})).object();
        QVERIFY2(got.value(QStringLiteral("solved")).toBool(), qPrintable(QJsonDocument(got).toJson()));
        QVERIFY(separation(280.0, 38.8, got.value(QStringLiteral("ra")).toDouble(), got.value(QStringLiteral("dec")).toDouble()) < 0.01);
        // A job made from a list of numbers is named json-xy in the log, since it has no file
        // name.
        QVERIFY(web.program.waitForLog(QStringLiteral(": json-xy")));
    }

    // The flow StellarSolver's online solver sends, with Qt's own network classes: an unencoded
    // login body, a multipart upload with hints, polls, then the calibration, the log and the WCS.
    void stellarSolverFlow()
    {
        WebProgram web;
        QVERIFY(web.start());
        const QString field = renderField(83.8, -5.4, 4);
        QNetworkAccessManager manager;
        // Waits up to 60 s for a reply that has not finished, reads it as JSON and schedules the
        // reply's deletion. A reply that timed out gives whatever had arrived, often an empty
        // object.
        const auto wait = [](QNetworkReply *reply) {
            if (!reply->isFinished())
                QSignalSpy(reply, &QNetworkReply::finished).wait(60000);
            const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
            reply->deleteLater();
            return o;
        };

        QNetworkRequest loginRequest(QUrl(web.url + QStringLiteral("/api/login")));
        loginRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // The JSON goes into the form as it is, without percent-encoding, and the door must accept
        // it.
        const QJsonObject login = wait(manager.post(loginRequest, "request-json={\"apikey\":\"" + web.key.toUtf8() + "\"}"));
        QCOMPARE(login.value(QStringLiteral("status")).toString(), QStringLiteral("success"));

        // The hints are a width of 2 to 8 degrees, a position with a 10 degree radius, a centred
        // reference pixel and parity 2. The sharing fields ride along and are ignored.
        QVariantMap upload{{"publicly_visible", "n"}, {"allow_modifications", "n"}, {"allow_commercial_use", "n"},
                           {"session", login.value(QStringLiteral("session")).toString()},
                           {"scale_type", "ul"}, {"scale_units", "degwidth"}, {"scale_lower", 2.0}, {"scale_upper", 8.0},
                           {"center_ra", 83.8}, {"center_dec", -5.4}, {"radius", 10.0}, {"crpix_center", true}, {"parity", 2}};
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart json;
        // The content type is sent exactly as that client writes it, even though it is not a
        // standard type.
        json.setHeader(QNetworkRequest::ContentTypeHeader, "application/text/plain");
        json.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"request-json\"");
        json.setBody(QJsonDocument(QJsonObject::fromVariantMap(upload)).toJson(QJsonDocument::Compact));
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        // The file name carries the full local path, as that client sends it.
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(field));
        file.setBody(TestSupport::readFile(field));
        multipart->append(json);
        multipart->append(file);
        QNetworkReply *sent = manager.post(QNetworkRequest(QUrl(web.url + QStringLiteral("/api/upload"))), multipart);
        // Parenting the multipart to the reply frees it together with the reply, after the body
        // has been sent.
        multipart->setParent(sent);
        const QJsonObject subid = wait(sent);
        QCOMPARE(subid.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        // The answer's hash must be the hexadecimal SHA-1 of the uploaded bytes.
        QCOMPARE(subid.value(QStringLiteral("hash")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(field), QCryptographicHash::Sha1).toHex()));

        const auto get = [&](const QString &path) { return wait(manager.get(QNetworkRequest(QUrl(web.url + path)))); };
        const QJsonObject submission = get(QStringLiteral("/api/submissions/%1").arg(subid.value(QStringLiteral("subid")).toInteger()));
        // The submission must already report a finish time, not the text None, as soon as the
        // upload has answered.
        QVERIFY(submission.value(QStringLiteral("processing_finished")).toString() != u"None");
        const qint64 job = submission.value(QStringLiteral("jobs")).toArray().first().toInteger();
        QVERIFY(job > 0);
        QString status;
        // The assignment inside the condition keeps the last status for the comparison below.
        // Polling goes on until success or failure, for up to 300 s.
        QTRY_VERIFY_WITH_TIMEOUT((status = get(QStringLiteral("/api/jobs/%1").arg(job)).value(QStringLiteral("status")).toString()) == u"success"
                                     || status == u"failure",
                                 300000);
        QCOMPARE(status, QStringLiteral("success"));

        const QJsonObject calibration = get(QStringLiteral("/api/jobs/%1/calibration").arg(job));
        // Every calibration field must be a JSON number.
        for (const char *key : {"ra", "dec", "radius", "pixscale", "orientation", "parity", "width_arcsec", "height_arcsec"})
            QVERIFY2(calibration.value(QLatin1String(key)).isDouble(), key);
        QVERIFY(separation(83.8, -5.4, calibration.value(QStringLiteral("ra")).toDouble(), calibration.value(QStringLiteral("dec")).toDouble()) < 0.01);
        // Width and height must be within 1% of the rendered 4 degrees, which is 14400 arcseconds.
        QVERIFY(std::abs(calibration.value(QStringLiteral("width_arcsec")).toDouble() / (4 * 3600.0) - 1) < 0.01);
        QVERIFY(std::abs(calibration.value(QStringLiteral("height_arcsec")).toDouble() / (4 * 3600.0) - 1) < 0.01);

        // The engine's own wcsinfo reads the same numbers from the file we serve.
        const auto wcsFile = web.client().Get(QStringLiteral("/wcs_file/%1").arg(job).toStdString());
        QVERIFY(wcsFile && wcsFile->status == 200);
        // rfind at position 0 checks that the body starts with FITS's first card.
        QVERIFY(wcsFile->body.rfind("SIMPLE  =", 0) == 0);
        const QString wcsPath = TestSupport::freshFolder(QStringLiteral("wcs")) + QStringLiteral("/wcs.fits");
        TestSupport::writeFile(wcsPath, QByteArray::fromStdString(wcsFile->body));
        QProcess info;
        info.start(QStringLiteral("wcsinfo"), {wcsPath});
        QVERIFY(info.waitForFinished(30000));
        QHash<QString, double> oracle;
        // wcsinfo prints one "name value" pair per line. Each line is split at its first space
        // into the table, and a name that is missing reads as 0.
        for (const QByteArray &line : info.readAllStandardOutput().split('\n'))
            oracle.insert(QString::fromLatin1(line.split(' ').value(0)), line.split(' ').value(1).toDouble());
        // The centres must agree within one arcsecond.
        QVERIFY(separation(oracle[QStringLiteral("ra_center")], oracle[QStringLiteral("dec_center")],
                           calibration.value(QStringLiteral("ra")).toDouble(), calibration.value(QStringLiteral("dec")).toDouble()) < 1.0 / 3600);
        QVERIFY(std::abs(oracle[QStringLiteral("pixscale")] / calibration.value(QStringLiteral("pixscale")).toDouble() - 1) < 1e-4);
        QVERIFY(std::abs(oracle[QStringLiteral("orientation")] - calibration.value(QStringLiteral("orientation")).toDouble()) < 0.01);
        QCOMPARE(oracle[QStringLiteral("parity")], calibration.value(QStringLiteral("parity")).toDouble());

        const auto log = web.client().Get(QStringLiteral("/joblog/%1").arg(job).toStdString());
        // The job log served must hold the engine's Field center line.
        QVERIFY(log && log->status == 200 && log->body.find("Field center") != std::string::npos);
        // Each product route must serve a FITS file for the job.
        for (const char *route : {"new_fits_file", "rdls_file", "axy_file", "corr_file"}) {
            const auto r = web.client().Get(QStringLiteral("/%1/%2").arg(QLatin1String(route)).arg(job).toStdString());
            QVERIFY2(r && r->status == 200 && r->body.rfind("SIMPLE  =", 0) == 0, route);
        }
    }

    // The Astrometry.net project's own client writes its multipart body with bare line feeds.
    void projectClientFormat()
    {
        WebProgram web;
        QVERIFY(web.start());
        const QString field = renderField(201.0, -43.0, 4);
        const QJsonObject got = QJsonDocument::fromJson(python({script("clientpy_upload.py"), web.url, web.key, field})).object();
        const QJsonObject upload = got.value(QStringLiteral("upload")).toObject();
        QCOMPARE(upload.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        QCOMPARE(upload.value(QStringLiteral("hash")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(field), QCryptographicHash::Sha1).toHex()));
        QCOMPARE(got.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        const QJsonObject c = got.value(QStringLiteral("calibration")).toObject();
        QVERIFY(separation(201.0, -43.0, c.value(QStringLiteral("ra")).toDouble(), c.value(QStringLiteral("dec")).toDouble()) < 0.01);
        QVERIFY(web.program.waitForLog(QStringLiteral(": field.fits")));  // the client's folder is not kept
    }

    // A picture's rows run top to bottom: the same sky as FITS and as PNG solves to the same
    // centre, and "up" is flipped as nova flips it.
    void pictureOrientation()
    {
        WebProgram web;
        QVERIFY(web.start());
        const QString fits = renderField(150.0, 30.0, 4);
        const QString png = asPng(fits);
        // A PNG file starts with byte 0x89 followed by "PNG".
        QVERIFY(TestSupport::readFile(png).startsWith("\x89PNG"));
        const QString session = web.login();
        QHash<QString, QJsonObject> calibration;
        for (const QString &file : {fits, png}) {
            // Both files get the same hint: a width of 2 to 8 degrees.
            const auto r = web.upload(session, TestSupport::readFile(file), QFileInfo(file).fileName().toStdString(),
                                      {{QStringLiteral("scale_units"), QStringLiteral("degwidth")}, {QStringLiteral("scale_lower"), 2},
                                       {QStringLiteral("scale_upper"), 8}});
            QVERIFY(r && r->status == 200);
            const auto [job, status] = web.waitForJob(parse(r->body).value(QStringLiteral("subid")).toInteger());
            QCOMPARE(status, QStringLiteral("success"));
            // Calibrations are kept by file path, so the two solves are compared below.
            calibration[file] = parse(body(web.client().Get(QStringLiteral("/api/jobs/%1/calibration").arg(job).toStdString())));
        }
        const QJsonObject a = calibration[fits], b = calibration[png];
        // The picture holds fewer levels, so its solve is a little less exact: a flip the wrong way
        // would be off by the whole angle, and the parity would change.
        QVERIFY(separation(a.value(QStringLiteral("ra")).toDouble(), a.value(QStringLiteral("dec")).toDouble(),
                           b.value(QStringLiteral("ra")).toDouble(), b.value(QStringLiteral("dec")).toDouble()) < 0.01);
        QCOMPARE(a.value(QStringLiteral("parity")).toDouble(), b.value(QStringLiteral("parity")).toDouble());
        // PNG rows run top first, so the PNG's orientation should be 180 minus the FITS one,
        // brought into 0 to 360. Adding 720 keeps fmod's argument positive: a = 30 gives 870 mod
        // 360 = 150.
        const double expected = std::fmod(180.0 - a.value(QStringLiteral("orientation")).toDouble() + 720.0, 360.0);
        const double got = b.value(QStringLiteral("orientation")).toDouble();
        // remainder folds the difference into -180 to 180. So 359.8 against 0.1 gives -0.3, which
        // is within the 0.5 degree margin.
        QVERIFY2(std::abs(std::remainder(expected - got, 360.0)) < 0.5, qPrintable(QStringLiteral("%1 vs %2").arg(expected).arg(got)));
    }

    // ---- refusals and errors --------------------------------------------------------------------

    void errors_data()
    {
        // The name of the request to make, chosen in errors().
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("answer");  // a piece of the body
        // Refusals are JSON errors with HTTP 200, as nova gives them. The exceptions are the size,
        // unknown job and unknown page rows, which use 413 or 404.
        QTest::newRow("bad key") << "bad key" << 200 << "\"errormessage\":\"bad apikey\"";
        QTest::newRow("no key") << "no key" << 200 << "\"errormessage\":\"need \\\"apikey\\\"\"";
        QTest::newRow("no session") << "no session" << 200 << "\"errormessage\":\"no \\\"session\\\" in JSON.\"";
        QTest::newRow("unknown session") << "unknown session" << 200 << "no session with key \\\"abc\\\"";
        QTest::newRow("not JSON") << "not JSON" << 200 << "\"errormessage\":\"failed to parse JSON";
        QTest::newRow("JSON that is no object") << "array" << 200 << "\"errormessage\":\"failed to parse JSON";
        QTest::newRow("no request-json") << "empty" << 200 << "\"errormessage\":\"no json\"";
        QTest::newRow("bad field") << "bad field" << 200 << "\"errormessage\":\"\\\"parity\\\" must be 0, 1 or 2\"";
        // An empty piece is contained in any body, so only the status is checked here.
        QTest::newRow("upload over the limit") << "oversize" << 413 << QString();
        QTest::newRow("downloads nothing") << "url upload" << 200 << "this service downloads nothing";
        QTest::newRow("unknown job") << "unknown job" << 404 << "no such job";
        QTest::newRow("unknown page") << "unknown page" << 404 << QString();
    }

    void errors()
    {
        QFETCH(QString, what);
        QFETCH(int, httpStatus);
        QFETCH(QString, answer);
        // Each row gets its own program. The slow script keeps every job from finishing, and the 1
        // MB limit makes the 2 MB upload too large.
        WebProgram web(slowSolver, {{QStringLiteral("web.uploadLimitMB"), 1}});
        QVERIFY(web.start());
        httplib::Client client = web.client();
        // Posts the body exactly as given, so raw and malformed forms can be sent.
        const auto post = [&](const char *path, const QByteArray &body) {
            return client.Post(path, body.constData(), size_t(body.size()), "application/x-www-form-urlencoded");
        };
        const auto request = [&]() -> httplib::Result {
            if (what == "bad key")
                return post("/api/login", form({{QStringLiteral("apikey"), QStringLiteral("wrong")}}));
            if (what == "no key")
                return post("/api/login", form({}));
            if (what == "no session")
                return post("/api/upload", form({}));
            // The session "abc" was never issued.
            if (what == "unknown session")
                return web.upload(QStringLiteral("abc"), "x");
            // Percent-encoded text that does not parse as JSON.
            if (what == "not JSON")
                return post("/api/login", "request-json=%7Bapikey");
            // Percent-encoded JSON that parses but is an array, not an object.
            if (what == "array")
                return post("/api/login", "request-json=%5B1%5D");
            // A form that has no request-json field at all.
            if (what == "empty")
                return post("/api/login", "other=1");
            // parity 7 is outside 0, 1 or 2, so the job fields are refused after a valid login.
            if (what == "bad field")
                return web.upload(web.login(), "x", "f.fits", {{QStringLiteral("parity"), 7}});
            // 2 MB against the 1 MB limit.
            if (what == "oversize")
                return web.upload(web.login(), QByteArray(2 * 1024 * 1024, 'x'));
            // The address given is never fetched; the request is refused as it stands.
            if (what == "url upload")
                return post("/api/url_upload", form({{QStringLiteral("session"), web.login()},
                                                     {QStringLiteral("url"), QStringLiteral("http://example.org/m31.jpg")}}));
            if (what == "unknown job")
                return client.Get("/api/jobs/999999/calibration");
            // Any row not named above is the unknown page row, which asks for a route the door
            // does not have.
            return client.Get("/index.php");
        };
        const httplib::Result r = request();
        QVERIFY(r);
        QCOMPARE(r->status, httpStatus);
        // The body must hold the row's piece of text.
        QVERIFY2(QString::fromStdString(r->body).contains(answer), r->body.c_str());
        // The key must appear in no answer, and that includes errors.
        QVERIFY2(r->body.find(web.key.toStdString()) == std::string::npos, "the key is never told");
        // The pipes go on working whatever the door was sent.
        std::unique_ptr<QProcess> pipe(web.program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("print"), QStringLiteral("ok")}));
        QVERIFY(pipe->waitForFinished(30000));
        QCOMPARE(pipe->readAllStandardOutput(), QByteArray("ok\n"));
    }

    // A client's file name is shown, never used as a path; another client's job is not there.
    void namesAndOwners()
    {
        WebProgram web(slowSolver);
        QVERIFY(web.start());
        // The content is just the text SIMPLE, and the name tries to climb out of any folder.
        const auto r = web.upload(web.login(), "SIMPLE", "../../../../../tmp/evil/m31.fits");
        QVERIFY(r && r->status == 200);
        const qint64 id = parse(r->body).value(QStringLiteral("subid")).toInteger();
        const auto info = web.client().Get(QStringLiteral("/api/jobs/%1/info").arg(id).toStdString());
        // Only the last part of the name is kept as the name shown. The check uses the submission
        // number as the job number too.
        QCOMPARE(parse(info->body).value(QStringLiteral("original_filename")).toString(), QStringLiteral("m31.fits"));
        // The upload is stored under the fixed name "upload" in the job's own folder.
        QCOMPARE(QDir(web.program.webFolder() + QStringLiteral("/jobs/%1").arg(id)).entryList(QDir::Files).contains(QStringLiteral("upload")), true);
        // Followed as a path, the name would have made an "evil" folder inside the test's own tree.
        for (QDirIterator it(QFileInfo(web.program.bundle()).path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            QVERIFY2(!it.next().contains(QStringLiteral("evil")), qPrintable(it.filePath()));

        const quint16 port = quint16(QUrl(web.url).port());
        QVERIFY(getFrom("127.0.0.1", port, "/api/jobs/" + QByteArray::number(id)).startsWith("HTTP/1.1 200"));
        for (const QByteArray path : {"/api/jobs/", "/api/submissions/", "/api/jobs/%/calibration", "/wcs_file/", "/joblog/"}) {
            // Paths with % get the number in its place, and the others get the number appended:
            // "/joblog/" and 1 give "/joblog/1".
            QByteArray p = path.contains('%') ? QByteArray(path).replace("%", QByteArray::number(id)) : path + QByteArray::number(id);
            const QByteArray answer = getFrom("127.0.0.2", port, p);
            QVERIFY2(answer.startsWith("HTTP/1.1 404"), p.constData());
        }
    }

    // An image without stars ends as a failure that the client can see.
    void noStars()
    {
        WebProgram web;
        QVERIFY(web.start());
        // The blank image gives the engine nothing to extract.
        const auto r = web.upload(web.login(), blankFits());
        QVERIFY(r && r->status == 200);
        const qint64 subid = parse(r->body).value(QStringLiteral("subid")).toInteger();
        const auto [job, status] = web.waitForJob(subid);
        QCOMPARE(status, QStringLiteral("failure"));
        const QJsonObject submission = parse(body(web.client().Get(QStringLiteral("/api/submissions/%1").arg(subid).toStdString())));
        // A failed job lists no calibration.
        QVERIFY(submission.value(QStringLiteral("job_calibrations")).toArray().isEmpty());
        QCOMPARE(submission.value(QStringLiteral("error_message")).toString(), QStringLiteral("the field did not solve"));
        QVERIFY(parse(body(web.client().Get(QStringLiteral("/api/jobs/%1/calibration").arg(job).toStdString()))).contains(QStringLiteral("error")));
        // No WCS file exists for a failure.
        QCOMPARE(web.client().Get(QStringLiteral("/wcs_file/%1").arg(job).toStdString())->status, 404);
    }

    // ---- the door's files ------------------------------------------------------------------------

    // Finished jobs go after the retention time, then the oldest first while the folder is over
    // its bound; a job still waiting for the solver is never removed.
    void pruning_data()
    {
        QTest::addColumn<QStringList>("jobs");  // job 1, 2, ...: "hours since it finished:kB", or "queued:kB"
        // The folder bound in kB, turned into bytes for prune().
        QTest::addColumn<int>("diskLimitKb");
        QTest::addColumn<QList<qint64>>("kept");
        // Both jobs are within 24 h, and 20 kB is under 1000 kB, so nothing goes.
        QTest::newRow("young, room enough") << QStringList{"2:10", "1:10"} << 1000 << QList<qint64>{1, 2};
        // 30 h and 25 h are past the 24 h retention. Job 3, at 2 h, stays.
        QTest::newRow("past the retention") << QStringList{"30:10", "25:10", "2:10"} << 1000 << QList<qint64>{3};
        // 300 kB is over 250, so the oldest job, job 1 at 3 h, goes and leaves 200 kB.
        QTest::newRow("over the bound") << QStringList{"3:100", "2:100", "1:100"} << 250 << QList<qint64>{2, 3};
        // 400 kB is over 250, but only job 2 may go. The queued job stays even though the folder
        // still holds 300 kB.
        QTest::newRow("waiting jobs stay") << QStringList{"queued:300", "1:100"} << 250 << QList<qint64>{1};
    }

    void pruning()
    {
        QFETCH(QStringList, jobs);
        QFETCH(int, diskLimitKb);
        QFETCH(QList<qint64>, kept);
        const QString folder = TestSupport::freshFolder(QStringLiteral("store"));
        {
            // The inner block closes this store before a second store opens the same folder below.
            JobStore store(folder);
            QVERIFY(store.open(nullptr));
            for (const QString &entry : jobs) {
                WebJob job;
                // Ids come from the store in order, so the row's entries become jobs 1, 2 and so
                // on, as the kept list expects.
                job.id = store.nextId();
                // All jobs were submitted three days ago, so only the finish time and the state
                // set them apart.
                job.submitted = QDateTime::currentDateTime().addDays(-3);
                if (entry.section(u':', 0, 0) == u"queued") {
                    job.state = WebJob::State::queued;
                } else {
                    job.state = WebJob::State::success;
                    job.finished = QDateTime::currentDateTime().addSecs(-3600 * entry.section(u':', 0, 0).toInt());
                }
                QVERIFY(QDir().mkpath(store.jobFolder(job.id)));
                // The upload file gives the job folder its size: kB × 1024 bytes of filler.
                TestSupport::writeFile(store.jobFolder(job.id) + QStringLiteral("/upload"), QByteArray(1024 * entry.section(u':', 1).toInt(), 'x'));
                store.put(job);
            }
            // Retention of 24 h, with the bound given in bytes.
            store.prune(std::chrono::hours(24), qint64(diskLimitKb) * 1024);
            for (qint64 id = 1; id <= jobs.size(); ++id) {
                QCOMPARE(store.get(id).has_value(), kept.contains(id));
                // The record and the folder must go together or stay together.
                QCOMPARE(QFileInfo::exists(store.jobFolder(id)), kept.contains(id));
            }
        }
        // What was removed stays removed for the next run of the service.
        JobStore again(folder);
        // A new store on the same folder reads what prune() left behind.
        QVERIFY(again.open(nullptr));
        for (qint64 id = 1; id <= jobs.size(); ++id)
            QCOMPARE(again.get(id).has_value(), kept.contains(id));
    }

    // ---- the one solver, shared ---------------------------------------------------------------

    // Jobs wait in a queue of bounded length; a full queue is refused with a clear error.
    void fullQueue()
    {
        // Queue length 1: one job runs and one waits.
        WebProgram web(slowSolver, {{QStringLiteral("web.queueLength"), 1}});
        QVERIFY(web.start());
        const QString session = web.login();
        QCOMPARE(web.upload(session, "a")->status, 200);
        // The log line shows the first job has reached the solver, so the second one has to wait
        // in the queue.
        QVERIFY(web.program.waitForLog(QStringLiteral("Solving slowly")));  // the first runs
        QCOMPARE(web.upload(session, "b")->status, 200);                   // the second waits
        const auto third = web.upload(session, "c");
        // The third job is refused with 503 and a message. After this, every stored upload is
        // searched, and none may hold the refused content "c".
        QCOMPARE(third->status, 503);
        QVERIFY(QString::fromStdString(third->body).contains(QStringLiteral("queue is full")));
        // The refused client was given no job: its image is not kept until the retention time.
        for (QDirIterator it(web.program.webFolder() + QStringLiteral("/jobs"), {QStringLiteral("upload")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            QVERIFY2(TestSupport::readFile(it.next()) != "c", qPrintable(it.filePath()));
    }

    // A pipe client during a web job gets the busy reply (zantor-solve --no-wait gives up at
    // once); one that waits is served right after the job. The answers never mix.
    void bothDoors()
    {
        // One solver: a stand-in script cannot extract sources for a race.
        WebProgram web("#!/bin/sh\necho 'web job line'\nsleep 3\necho 'Field center: (RA,Dec) = (1, 2) deg.'\n",
                       {{QStringLiteral("web.solvers"), 1}});
        QVERIFY(web.start());
        // This upload takes the only solver.
        QCOMPARE(web.upload(web.login(), "a")->status, 200);
        // Waits until the script is running, so the pipe client below finds the solver busy.
        QVERIFY(web.program.waitForLog(QStringLiteral("web job line")));
        // With --no-wait, the client gives up as soon as it finds the solver busy.
        std::unique_ptr<QProcess> busy(web.program.client(
            {QStringLiteral("--no-wait"), QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("print"), QStringLiteral("pipe line")}));
        QVERIFY(busy->waitForFinished(30000));
        // The test expects exit code 75 and no output for this refusal.
        QCOMPARE(busy->exitCode(), 75);
        QVERIFY(busy->readAllStandardOutput().isEmpty());
        std::unique_ptr<QProcess> waiting(web.program.client(
            {QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("print"), QStringLiteral("pipe line")}));
        // Up to 60 s is allowed, well past the script's 3 s run.
        QVERIFY(waiting->waitForFinished(60000));
        QCOMPARE(waiting->readAllStandardOutput(), QByteArray("pipe line\n"));
        QCOMPARE(waiting->exitCode(), 0);
        // Its error output says that it waited.
        QVERIFY(waiting->readAllStandardError().contains("waiting"));
        // The web job ran to its end first, and its lines went to its own log, not to a pipe.
        const QStringList entries = web.program.entries();
        // Either ending counts. What matters is that the web job ran to an end and the order
        // checked below.
        QVERIFY(entries.indexOf(QRegularExpression(QStringLiteral("^I Done in "))) >= 0
                || entries.indexOf(QStringLiteral("E Failed")) >= 0);
        // Log entries start with a level letter. The web job's line must come before the pipe
        // job's line.
        QVERIFY(entries.indexOf(QStringLiteral("V web job line")) < entries.indexOf(QStringLiteral("V fake-solver print pipe line")));
    }

    // A solve that runs past the time limit is ended, and the job is a failure that says why.
    void timeLimit()
    {
        // A 1 s limit against the script's 60 s sleep.
        WebProgram web(slowSolver, {{QStringLiteral("web.timeLimitSeconds"), 1}});
        QVERIFY(web.start());
        const auto r = web.upload(web.login(), "a");
        const qint64 subid = parse(r->body).value(QStringLiteral("subid")).toInteger();
        // Waits at most 60 s.
        const auto [job, status] = web.waitForJob(subid, 60000);
        QCOMPARE(status, QStringLiteral("failure"));
        const QJsonObject submission = parse(body(web.client().Get(QStringLiteral("/api/submissions/%1").arg(subid).toStdString())));
        // The message names the limit in seconds.
        QCOMPARE(submission.value(QStringLiteral("error_message")).toString(), QStringLiteral("the time limit of 1 seconds was reached"));
    }

    // After a restart the numbers go on (clients cache by address) and sessions still work
    // (clients never log in again).
    void restart()
    {
        WebProgram web(slowSolver);
        QVERIFY(web.start());
        const QString session = web.login();
        // Under the slow script, this job is still unfinished when the program stops.
        const qint64 first = parse(body(web.upload(session, "a"))).value(QStringLiteral("subid")).toInteger();
        QVERIFY(first > 0);
        QVERIFY(web.program.stop());
        // start() removes the old log and reads the address again, since port 0 may give a
        // different port.
        QVERIFY(web.start());
        // The session from before the restart is used without logging in again.
        const auto again = web.upload(session, "b");
        QVERIFY(again);
        QCOMPARE(parse(again->body).value(QStringLiteral("status")).toString(), QStringLiteral("success"));
        // Numbers carry on past the first job's number.
        QVERIFY(parse(again->body).value(QStringLiteral("subid")).toInteger() > first);
        // The job that was waiting when the service stopped is a failure now, not lost.
        QCOMPARE(parse(body(web.client().Get(QStringLiteral("/api/jobs/%1").arg(first).toStdString()))).value(QStringLiteral("status")).toString(),
                 QStringLiteral("failure"));
        // The session outlives the restart, but it is not written into state.json.
        QVERIFY(!TestSupport::readFile(web.program.webFolder() + QStringLiteral("/state.json")).contains(session.toUtf8()));
    }

    // Quitting the program (SIGTERM) while a job races on two cores ends every solver of it.
    void quitEndsRace()
    {
        if (ParallelSolve::cores() < 2)
            QSKIP("this machine gives the test one core: there is nothing to race on");
        // The real engine, with two solvers allowed.
        WebProgram web({}, {{QStringLiteral("web.solvers"), 2}});
        QVERIFY(web.start());
        // Random sources: no index file matches them, so the solvers search for a long time.
        QJsonArray x, y;
        // A fixed seed, so every run sends the same 40 points.
        QRandomGenerator random(4242);
        for (int i = 0; i < 40; ++i) {
            // Each coordinate falls in [1, 1000), inside the 1000 × 1000 image given below.
            x.append(1 + random.bounded(999.0));
            y.append(1 + random.bounded(999.0));
        }
        // The file content is just "x". The x and y lists carry the sources.
        const auto r = web.upload(web.login(), "x", "sources.fits",
                                  {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("image_width"), 1000},
                                   {QStringLiteral("image_height"), 1000}});
        QVERIFY(r && r->status == 200);
        const qint64 id = parse(r->body).value(QStringLiteral("subid")).toInteger();
        // Up to 120 s for the race to start.
        QVERIFY(web.program.waitForLog(QStringLiteral("Solving on 2 cores: scale bands "), 120000));
        QSet<pid_t> groups;
        const QString folder = web.program.webFolder() + QStringLiteral("/jobs/%1").arg(id);
        // Polls up to 60 s until the job folder shows two process groups, one for each solver.
        QTRY_VERIFY_WITH_TIMEOUT((groups = JobProcesses::groupsIn(folder)).size() == 2, 60000);
        // stop() ends the program, and the checks below run after it has gone.
        QVERIFY(web.program.stop());
        // No process of either group may be alive once the program has stopped.
        QCOMPARE(JobProcesses::aliveIn(groups), 0);
        // The solvers' folders and the scratch folder must be removed too.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("solver-*"), QStringLiteral("scratch")}, QDir::Dirs), QStringList());
    }

    // ---- opening the door -----------------------------------------------------------------------

    // Closed unless asked for; a key is made on first use, kept only in the settings file (0600)
    // and never logged; a taken port or a network address without the setting is a clear error,
    // and the pipes work all the same.
    void opening_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("logged");  // empty: nothing about the door
        QTest::newRow("closed by default") << "nothing" << QString();
        QTest::newRow("setting") << "setting" << "Web door listening on http://127.0.0.1:";
        QTest::newRow("port taken") << "taken" << "The web door cannot open: 127.0.0.1 port";
        QTest::newRow("network address without the setting")
            << "network" << "The web door cannot open: 0.0.0.0 is not the loopback address; set web.allowNetwork";
        QTest::newRow("network address with the setting") << "network allowed" << "The web door is open to other computers";
    }

    void opening()
    {
        QFETCH(QString, how);
        QFETCH(QString, logged);
        // A program without a web engine: only the pipe solver is there.
        ProgramFixture program;
        program.addFakeSolver();
        // Holds a loopback port that the "taken" row points the door at. It stays open for the
        // whole test.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        // Every row except "nothing" opens the door through the setting, not through --web.
        if (how != u"nothing")
            program.setSetting(QStringLiteral("web.enabled"), true);
        // Port 0 gives a free port in every row except "taken".
        program.setSetting(QStringLiteral("web.port"), how == u"taken" ? taken.serverPort() : 0);
        if (how.startsWith(u"network"))
            program.setSetting(QStringLiteral("web.address"), QStringLiteral("0.0.0.0"));
        if (how == u"network allowed")
            program.setSetting(QStringLiteral("web.allowNetwork"), true);
        program.start();
        // The pipe side must start in every row, whether the door opens or not.
        QVERIFY(program.waitForLog(QStringLiteral("IPC listener started")));
        std::unique_ptr<QProcess> pipe(program.client({QStringLiteral("--exec"), QStringLiteral("fake-solver"), QStringLiteral("print"), QStringLiteral("ok")}));
        QVERIFY(pipe->waitForFinished(30000));
        QCOMPARE(pipe->readAllStandardOutput(), QByteArray("ok\n"));
        if (logged.isEmpty()) {
            // "eb door" matches both "Web door" and "web door", so no line of either kind may
            // appear, and no key may have been made.
            QVERIFY(!QString::fromUtf8(TestSupport::readFile(program.logFile())).contains(QStringLiteral("eb door")));
            QVERIFY(!program.setting(QStringLiteral("web.apiKey")).isValid());
        } else {
            QVERIFY(program.waitForLog(logged));
            const QString key = program.setting(QStringLiteral("web.apiKey")).toString();
            // The key made must be 24 characters long.
            QCOMPARE(key.size(), 24);
            // The settings file must not be readable by group or others.
            QCOMPARE(QFileInfo(program.settingsFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
            QVERIFY(!TestSupport::readFile(program.logFile()).contains(key.toUtf8()));
            QVERIFY(!program.standardError().contains(key.toUtf8()));
        }
        QVERIFY(program.stop());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestWeb)
#include "tst_web.moc"
