#pragma once

#include <QStyledItemDelegate>

// Paints one log row: the time stamp in an 80-point column and the text on one line, cut off at
// its end, both in the colour of the entry's kind. No widget per row.
class LogDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int timeColumnWidth = 80;
    static constexpr int leadingPadding = 5;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
