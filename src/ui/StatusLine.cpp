/*
 * Shows the last run's outcome as one line under the log, with a tooltip holding the full details.
 * The RunSummary it owns follows the logger; each time it changes, refresh() rebuilds the tooltip
 * and accessible name and asks for a repaint. paintEvent() draws the run's state as a log kind, so
 * the line takes the colours and weight a log row of that kind would have. text() gives the short
 * line and details() the full one; both read the same Run.
 */
#include "StatusLine.h"

#include "KindStyle.h"
#include "LogDelegate.h"
#include "RunSummary.h"

#include <QFileInfo>
#include <QPainter>

namespace {

using State = RunSummary::State;

const QString separator = QStringLiteral("  ·  ");

// Two decimals, and no "-0.00" for a value that rounds to nothing.
QString fixed(double value)
{
    const QString text = QString::number(value, 'f', 2);
    return text == QLatin1String("-0.00") ? QStringLiteral("0.00") : text;
}

// Nine significant digits for the tooltip, where 'g' drops trailing zeros: 1.5 gives "1.5", not
// "1.500000000".
QString precise(double value)
{
    return QString::number(value, 'g', 9);
}

// Any unit other than arcminutes or arcseconds gets the degree sign, an empty one included.
QString unitSign(const QString &unit)
{
    if (unit == QLatin1String("arcminutes"))
        return QStringLiteral("′");
    if (unit == QLatin1String("arcseconds"))
        return QStringLiteral("″");
    return QStringLiteral("°");
}

// Only the file name is shown, so "/data/m42.fits" gives "m42.fits". Without an image it falls
// back to the program, then to "Request".
QString nameOf(const RunSummary::Run &run)
{
    if (!run.imagePath.isEmpty())
        return QFileInfo(run.imagePath).fileName();
    return run.program.isEmpty() ? QObject::tr("Request") : run.program;
}

QString sources(int count)
{
    return count == 1 ? QObject::tr("1 source") : QObject::tr("%1 sources").arg(count);
}

QString position(const RunSummary::Run &run)
{
    return QObject::tr("RA %1, Dec %2").arg(run.raHms, run.decDms);
}

} // namespace

StatusLine::StatusLine(Logger &logger, QWidget *parent)
    : QWidget(parent), m_summary(new RunSummary(logger, this))
{
    setObjectName(QStringLiteral("statusLine"));
    setAutoFillBackground(true);
    // The log's own ground: the line reads as the log's last word, in the log's colours.
    setBackgroundRole(QPalette::Base);
    // However long the line, it never makes the window wider: it is cut instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(m_summary, &RunSummary::changed, this, &StatusLine::refresh);
    refresh();
}

// A solved run reads, for example, "m42.fits  ·  Solved  ·  RA …, Dec …  ·  Field 1.20° × 0.80°".
// Parts whose values are missing are left out rather than shown empty.
QString StatusLine::text() const
{
    const RunSummary::Run &run = m_summary->last();
    QStringList parts;
    switch (run.state) {
    case State::none: return tr("No solve yet");
    case State::solving:
        parts << nameOf(run) << tr("Solving…");
        if (run.sources)
            parts << sources(*run.sources);
        break;
    case State::solved:
        parts << nameOf(run) << tr("Solved");
        if (!run.raHms.isEmpty())
            parts << position(run);
        if (run.fieldWidth && run.fieldHeight) {
            const QString sign = unitSign(run.fieldUnit);
            // %3 appears twice, so the unit sign follows each of the two numbers.
            parts << tr("Field %1%3 × %2%3").arg(fixed(*run.fieldWidth), fixed(*run.fieldHeight), sign);
        }
        if (run.pixelScale)
            parts << tr("%1″/pixel").arg(fixed(*run.pixelScale));
        if (run.rotation)
            parts << tr("Up is %1° E of N").arg(fixed(*run.rotation));
        if (!run.duration.isEmpty())
            parts << run.duration;
        break;
    case State::failed:
        parts << nameOf(run) << (run.failure.isEmpty() ? tr("Failed") : tr("Failed: %1").arg(run.failure));
        if (run.sources)
            parts << sources(*run.sources);
        break;
    }
    return parts.join(separator);
}

QString StatusLine::details() const
{
    const RunSummary::Run &run = m_summary->last();
    if (run.state == State::none)
        return {};
    QStringList lines;
    // The tooltip has room for the whole path, where the line shows only the file name.
    lines << (run.imagePath.isEmpty() ? nameOf(run) : run.imagePath);
    switch (run.state) {
    case State::none: break;
    case State::solving: lines << tr("Solving…"); break;
    case State::solved: lines << (run.duration.isEmpty() ? tr("Solved") : tr("Solved in %1").arg(run.duration)); break;
    case State::failed: lines << (run.failure.isEmpty() ? tr("Failed") : tr("Failed: %1").arg(run.failure)); break;
    }
    if (!run.raHms.isEmpty()) {
        QString line = position(run);
        // The degrees are added only when both RA and Dec parsed as numbers.
        if (run.raDegrees && run.decDegrees)
            line += tr(" (%1°, %2°)").arg(precise(*run.raDegrees), precise(*run.decDegrees));
        lines << line;
    }
    QStringList scale;
    if (run.fieldWidth && run.fieldHeight)
        scale << tr("Field %1 × %2 %3").arg(precise(*run.fieldWidth), precise(*run.fieldHeight), run.fieldUnit);
    if (run.pixelScale)
        scale << tr("%1 arcsec/pixel").arg(precise(*run.pixelScale));
    if (!scale.isEmpty())
        lines << scale.join(QStringLiteral(", "));
    if (run.rotation)
        lines << tr("Up is %1° E of N").arg(precise(*run.rotation))
                     + (run.parity.isEmpty() ? QString() : tr(", parity %1").arg(run.parity));
    if (run.sources)
        lines << sources(*run.sources);
    return lines.join(u'\n');
}

void StatusLine::setNightVision(bool on)
{
    m_nightVision = on;
    update();
}

QSize StatusLine::sizeHint() const
{
    QFont bold = font();
    bold.setBold(true);
    // The width is only the two paddings, since the horizontal size policy ignores it anyway. The
    // height fits a bold line plus 8 pixels, so it stays the same whether or not the state is
    // drawn in bold.
    return {LogDelegate::leadingPadding * 2, QFontMetrics(bold).height() + 8};
}

QSize StatusLine::minimumSizeHint() const
{
    // Returning the hint as the minimum keeps the layout from squeezing the line below one bold
    // text row.
    return sizeHint();
}

void StatusLine::refresh()
{
    setToolTip(LogDelegate::wrappable(details()));
    setAccessibleName(text());
    update();
}

void StatusLine::paintEvent(QPaintEvent *)
{
    const State state = m_summary->last().state;
    // Solved maps to info and failed to error; no solve yet and solving both map to verbose, which
    // draws them like the log's quieter rows.
    const MessageType kind = state == State::solved   ? MessageType::info
                             : state == State::failed ? MessageType::error
                                                      : MessageType::verbose;
    const KindStyle style = KindStyle::of(kind, palette(), QPalette::Base, m_nightVision);
    QFont f = font();
    f.setBold(style.bold);
    QPainter painter(this);
    painter.setFont(f);
    painter.setPen(style.color);
    const QRect area = rect().adjusted(LogDelegate::leadingPadding, 0, -LogDelegate::leadingPadding, 0);
    // The text is cut to the width between the paddings, which matters because the widget may be
    // far narrower than its text.
    const QString line = QFontMetrics(f).elidedText(text(), Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
}
