#include "LogDelegate.h"

#include "logging/MessageList.h"

#include <QApplication>
#include <QPainter>

void LogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();  // the background and the selection only; the text is ours
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const QColor color = selected ? option.palette.color(QPalette::HighlightedText)
                         : foreground.isValid() ? foreground.value<QColor>()
                                                : option.palette.color(QPalette::Text);

    painter->save();
    painter->setPen(color);
    painter->setFont(option.font);
    const QRect row = option.rect.adjusted(leadingPadding, 0, -leadingPadding, 0);
    const QRect timeRect(row.left(), row.top(), timeColumnWidth, row.height());
    const QRect textRect = row.adjusted(timeColumnWidth, 0, 0, 0);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->drawText(timeRect, flags, index.data(MessageList::TimeRole).toString());
    // One line always: line breaks inside an entry show as spaces, and a long text is cut off.
    QString text = index.data(MessageList::TextRole).toString();
    text.replace(u'\n', u' ');
    painter->drawText(textRect, flags, option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}

QSize LogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Rows sit close together: the font's height and a hair of air.
    return {timeColumnWidth + 2 * leadingPadding, option.fontMetrics.height() + 2};
}
