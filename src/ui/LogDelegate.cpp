#include "LogDelegate.h"

#include "logging/MessageList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

QString LogDelegate::wrappable(const QString &text)
{
    // A tooltip breaks its lines between words only: a long path or a run of digits would make it
    // wider than the screen. Zero-width spaces are places to break that do not show: after each
    // separator of a path, and every so many characters of a run that has none.
    constexpr int longestRun = 40;
    QString out;
    out.reserve(text.size() + text.size() / 16);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        if (c.isSpace()) {
            run = 0;
        } else if (c == u'/' || ++run >= longestRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

int LogDelegate::timeColumnWidth(const QFont &font)
{
    // Rows are painted by the hundred: the stamp is measured once a font.
    thread_local QFont measured;
    thread_local int width = -1;
    if (width >= 0 && measured == font)
        return width;
    int widest = 0;
    for (const bool bold : {false, true}) {
        QFont f = font;
        f.setBold(bold);
        const QFontMetrics metrics(f);
        // "HH:mm:ss.SS", each digit as wide as the font's widest: digits need not be of one width.
        int digit = 0;
        for (char16_t d = u'0'; d <= u'9'; ++d)
            digit = std::max(digit, metrics.horizontalAdvance(QChar(d)));
        const int stamp = 8 * digit + 2 * metrics.horizontalAdvance(u':') + metrics.horizontalAdvance(u'.');
        widest = std::max(widest, stamp + 2 * metrics.horizontalAdvance(u' '));
    }
    measured = font;
    width = widest;
    return width;
}

KindStyle LogDelegate::styleOf(const QModelIndex &index, const QPalette &palette) const
{
    const auto type = messageTypeFromRaw(QChar(index.data(MessageList::TypeRole).toInt()));
    return KindStyle::of(type.value_or(MessageType::verbose), palette, QPalette::Base, m_nightVision);
}

LogDelegate::Row LogDelegate::layOut(const QStyleOptionViewItem &option, const QModelIndex &index, bool bold) const
{
    Row row;
    row.font = option.font;
    row.font.setBold(bold);
    const QRect inner = option.rect.adjusted(leadingPadding, 0, -leadingPadding, 0);
    const int column = timeColumnWidth(option.font);
    row.timeRect = QRect(inner.left(), inner.top(), column, inner.height());
    row.textRect = inner.adjusted(column, 0, 0, 0);
    // One line always: line breaks inside an entry show as spaces, and a long text is cut off.
    row.text = index.data(MessageList::TextRole).toString();
    row.text.replace(u'\n', u' ');
    row.shown = QFontMetrics(row.font).elidedText(row.text, Qt::ElideRight, row.textRect.width());
    return row;
}

bool LogDelegate::isCut(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Row row = layOut(option, index, styleOf(index, option.palette).bold);
    return row.shown != row.text;
}

void LogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();  // the background and the selection only; the text is ours
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    // The kind's colour comes from the palette in use, not from the model: only the window knows
    // what it is drawn on.
    const KindStyle kind = styleOf(index, option.palette);
    const bool selected = option.state & QStyle::State_Selected;
    const Row row = layOut(option, index, kind.bold);

    painter->save();
    painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : kind.color);
    painter->setFont(row.font);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->drawText(row.timeRect, flags, index.data(MessageList::TimeRole).toString());
    painter->drawText(row.textRect, flags, row.shown);
    painter->restore();
}

QSize LogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Rows sit close together: the font's height and a hair of air.
    return {timeColumnWidth(option.font) + 2 * leadingPadding, option.fontMetrics.height() + 2};
}

bool LogDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (!isCut(option, index)) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The text as logged, line breaks and all; the tooltip goes once the pointer leaves the row.
    QToolTip::showText(event->globalPos(), wrappable(index.data(MessageList::TextRole).toString()), view->viewport(),
                       option.rect);
    return true;
}
