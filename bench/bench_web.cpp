// What the web door adds to a real solve: a rendered Tycho-2 field uploaded through the door and
// polled until "success", against the same solve-field command run directly, as the door builds
// it. Polling runs every 5 ms, so it adds at most that to a web job's time.
// Usage: bench_web [RUNS]
#include "BenchSupport.h"
#include "web/JobOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <httplib.h>

namespace {

QJsonObject parse(const httplib::Result &r)
{
    return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = Bench::repetitions(argc, argv, 5);

    ProgramFixture program;
    program.addRealEngine();
    // One solver, as the direct run: this measures the door, not the race over the cores.
    program.setSetting(QStringLiteral("web.solvers"), 1);
    program.start({QStringLiteral("--web"), QStringLiteral("0")});
    if (!program.waitForLog(QStringLiteral("Web door listening on http://"))) {
        std::printf("the web door did not open\n");
        return 1;
    }
    const QString url = QRegularExpression(QStringLiteral("Web door listening on (http://\\S+)"))
                            .match(QString::fromUtf8(TestSupport::readFile(program.logFile())))
                            .captured(1);
    const QString key = program.setting(QStringLiteral("web.apiKey")).toString();

    const QString work = TestSupport::freshFolder(QStringLiteral("bench-web"));
    const QString field = work + QStringLiteral("/field.fits");
    QProcess render;
    render.start(TestSupport::buildDir() + QStringLiteral("/tests/starfield"),
                 {"--ra", "83.8", "--dec", "-5.4", "--width-deg", "4", "--out", field});
    render.waitForFinished(120000);
    const QByteArray image = TestSupport::readFile(field);
    const QJsonObject hints{{"scale_units", "degwidth"}, {"scale_lower", 2}, {"scale_upper", 8}};

    // The command the door runs for this job, started the way the door starts it.
    const JobOptions options = *JobOptions::fromJson(hints).options;
    const QString solveField = QFileInfo(QStringLiteral(ZANTOR_SOLVE_FIELD)).canonicalFilePath();
    QList<double> direct, web, inside;
    httplib::Client client(url.toStdString());
    client.set_read_timeout(std::chrono::seconds(60));
    const QString session = parse(client.Post("/api/login",
                                              ("request-json=" + QUrl::toPercentEncoding(QStringLiteral("{\"apikey\":\"%1\"}").arg(key))).toStdString(),
                                              "application/x-www-form-urlencoded"))
                                .value(QStringLiteral("session"))
                                .toString();
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so a change in the machine's load touches both alike.
        const QString folder = work + QStringLiteral("/direct-%1").arg(i);
        QDir().mkpath(folder);
        QFile::copy(field, folder + QStringLiteral("/upload"));
        const QString tmp = work + QStringLiteral("/tmp-%1").arg(i);
        QDir().mkpath(tmp);
        const Bench::Spawned plain = Bench::spawnAndWait(
            solveField, options.solveArguments(folder + QStringLiteral("/upload"), false, folder, 300),
            {"TMP=" + QFile::encodeName(tmp)}, folder);
        direct.append(plain.ms);

        QJsonObject json = hints;
        json.insert(QStringLiteral("session"), session);
        QElapsedTimer clock;
        clock.start();
        const httplib::MultipartFormDataItems items = {
            {"request-json", QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString(), "", ""},
            {"file", image.toStdString(), "field.fits", "application/octet-stream"}};
        const qint64 job = parse(client.Post("/api/upload", items)).value(QStringLiteral("subid")).toInteger();
        QString status;
        while (status != u"success" && status != u"failure" && clock.elapsed() < 300000) {
            status = parse(client.Get(QStringLiteral("/api/jobs/%1").arg(job).toStdString())).value(QStringLiteral("status")).toString();
            if (status != u"success" && status != u"failure")
                QThread::msleep(5);
        }
        web.append(double(clock.nsecsElapsed()) / 1e6);
        if (status != u"success")
            std::printf("  run %d: the web job ended in %s\n", i + 1, qPrintable(status));
        // The run as the log timed it: "Done in" covers the solver and the service's own work around it.
        const QStringList done = program.entries().filter(QRegularExpression(QStringLiteral("^I Done in ")));
        if (!done.isEmpty()) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Done in ([0-9.]+) (seconds|milliseconds)")).match(done.last());
            inside.append(m.captured(1).toDouble() * (m.captured(2) == u"seconds" ? 1000.0 : 1.0));
        }
    }
    program.stop();

    std::printf("Upload to \"success\" through the web door, against the same solve-field command (%d runs):\n", runs);
    Bench::printRow("solve-field run directly", direct);
    Bench::printRow("web job, upload to success", web);
    Bench::printRow("web job as the log times it", inside);
    const double share = Bench::median(web) - Bench::median(direct);
    std::printf("RESULT web door's share: %.1f ms over the direct run (ratio %.3f); of it at most 5 ms is polling\n",
                share, Bench::median(web) / Bench::median(direct));
    return 0;
}
