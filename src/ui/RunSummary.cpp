#include "RunSummary.h"

#include "core/BandLabel.h"
#include "logging/Logger.h"

#include <QRegularExpression>

// The lines read here are the service's own ("Processing request...", "Done in", "Failed", "Web
// job") and the engine's, as solve-field 0.93 prints them; the ones the service classifies as
// results keep their text in the log.
namespace {

const QRegularExpression webJob(QStringLiteral("^Web job \\d+ from \\S+: (.*)$"));
const QRegularExpression readingInput(QStringLiteral("^Reading input file \\d+ of \\d+: \"(.*)\"\\.\\.\\.$"));
const QRegularExpression found(QStringLiteral("^Found (\\d+) sources\\.$"));
const QRegularExpression pixelScale(QStringLiteral("^RA,Dec = \\(.*\\), pixel scale ([-+0-9.eE]+) arcsec/pix\\.$"));
const QRegularExpression centerDegrees(
    QStringLiteral("^Field center: \\(RA,Dec\\) = \\(([-+0-9.eE]+), ([-+0-9.eE]+)\\) deg\\.$"));
const QRegularExpression centerSexagesimal(
    QStringLiteral("^Field center: \\(RA H:M:S, Dec D:M:S\\) = \\(([-+0-9:.]+), ([-+0-9:.]+)\\)\\.$"));
const QRegularExpression fieldSize(
    QStringLiteral("^Field size: ([-+0-9.eE]+) x ([-+0-9.eE]+) (degrees|arcminutes|arcseconds)$"));
const QRegularExpression rotation(QStringLiteral("^Field rotation angle: up is ([-+0-9.eE]+) degrees E of N$"));
const QRegularExpression parity(QStringLiteral("^Field parity: (\\S+)$"));
const QRegularExpression done(QStringLiteral("^Done in (.+)$"));

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

RunSummary::RunSummary(QObject *parent)
    : QObject(parent)
{
}

RunSummary::RunSummary(Logger &logger, QObject *parent)
    : QObject(parent)
{
    connect(&logger, &Logger::logged, this, [this](const Message &m) { take(m.text(), m.type()); });
}

void RunSummary::take(const QString &text, MessageType type)
{
    const bool commandLine = std::exchange(m_commandLineNext, false);
    const bool reason = std::exchange(m_reasonNext, false);

    if (type == MessageType::info) {
        if (text.startsWith(QLatin1String("Web job "))) {
            if (const QRegularExpressionMatch m = webJob.match(text); m.hasMatch()) {
                m_webJobName = m.captured(1);
                return;
            }
        }
        if (text == QLatin1String("Processing request...")) {
            m_run = Run();
            m_run.state = State::solving;
            m_run.imagePath = std::exchange(m_webJobName, QString());
            m_imageFromWebJob = !m_run.imagePath.isEmpty();
            m_commandLineNext = true;
            m_bandScales.clear();
            emit changed();
            return;
        }
    }
    if (m_run.state == State::solving) {
        if (commandLine && type == MessageType::verbose) {
            m_run.program = text.section(u' ', 0, 0);
            emit changed();
            return;
        }
        // A web job's racing solvers mark their lines with their scale band.
        const auto [band, line] = BandLabel::split(text.trimmed());
        if (takeRunLine(line.trimmed(), type, band))
            emit changed();
        return;
    }
    // The service says why a run failed in the entry right after "Failed".
    if (reason && m_run.state == State::failed && type == MessageType::verbose && m_run.failure.isEmpty()) {
        m_run.failure = text.trimmed();
        emit changed();
    }
}

bool RunSummary::takeRunLine(const QString &line, MessageType type, const QString &band)
{
    Run &r = m_run;
    if (type == MessageType::error) {
        if (line == QLatin1String("Failed")) {
            r.state = State::failed;
            m_reasonNext = true;
            return true;
        }
        // "Did not solve (or no WCS file was written)."; errors from elsewhere in the program
        // are not the run's.
        if (line.startsWith(QLatin1String("Did not solve")) && r.failure.isEmpty()) {
            r.failure = line;
            return true;
        }
        return false;
    }
    if (type == MessageType::verbose) {
        // The engine prints many of these: a look at the start before any pattern.
        if (!line.startsWith(u'R') && !line.startsWith(u'T'))
            return false;
        if (const QRegularExpressionMatch m = readingInput.match(line); m.hasMatch()) {
            // Racing solvers all read the one source list: the run and its image go on.
            if (!band.isEmpty())
                return false;
            // Each input file of a run is a field of its own: what the last one found is shown.
            const Run kept = r;
            r = Run();
            r.state = kept.state;
            r.program = kept.program;
            // A web job's file is the service's copy: the name it was uploaded as says more.
            r.imagePath = m_imageFromWebJob ? kept.imagePath : m.captured(1);
            return true;
        }
        if (const QRegularExpressionMatch m = pixelScale.match(line); m.hasMatch()) {
            // Printed for each match the engine weighs; the last one before the result is it, in
            // the band of the solver that gives the result.
            if (band.isEmpty()) {
                r.pixelScale = number(m.captured(1));
                return true;
            }
            if (const std::optional<double> scale = number(m.captured(1)))
                m_bandScales.insert(band, *scale);
            return false;
        }
        // The service's own reasons for ending a run early, said before its "Failed".
        if (line.startsWith(QLatin1String("The time limit of"))
            || line.startsWith(QLatin1String("The client stopped reading"))) {
            r.failure = line;
            return true;
        }
        return false;
    }
    if (const QRegularExpressionMatch m = found.match(line); m.hasMatch()) {
        r.sources = m.captured(1).toInt();
    } else if (const QRegularExpressionMatch m = centerDegrees.match(line); m.hasMatch()) {
        r.raDegrees = number(m.captured(1));
        r.decDegrees = number(m.captured(2));
        if (const auto scale = m_bandScales.constFind(band); scale != m_bandScales.cend())
            r.pixelScale = *scale;
    } else if (const QRegularExpressionMatch m = centerSexagesimal.match(line); m.hasMatch()) {
        r.raHms = m.captured(1);
        r.decDms = m.captured(2);
    } else if (const QRegularExpressionMatch m = fieldSize.match(line); m.hasMatch()) {
        r.fieldWidth = number(m.captured(1));
        r.fieldHeight = number(m.captured(2));
        r.fieldUnit = m.captured(3);
    } else if (const QRegularExpressionMatch m = rotation.match(line); m.hasMatch()) {
        r.rotation = number(m.captured(1));
    } else if (const QRegularExpressionMatch m = parity.match(line); m.hasMatch()) {
        r.parity = m.captured(1);
    } else if (const QRegularExpressionMatch m = done.match(line); m.hasMatch()) {
        r.state = State::solved;
        r.duration = m.captured(1);
    } else {
        return false;
    }
    return true;
}
