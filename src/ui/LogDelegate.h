#pragma once

#include "KindStyle.h"

#include <QStyledItemDelegate>

// Paints one log row: the time stamp in a column as wide as the widest stamp in the view's font,
// and the text on one line, cut off at its end, both in the style of the entry's kind (colour by
// day, colour and weight in night vision). No widget per row. A row cut off at its end shows its
// whole text as a tooltip; a row that fits shows none.
class LogDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int leadingPadding = 5;

    using QStyledItemDelegate::QStyledItemDelegate;

    void setNightVision(bool on) { m_nightVision = on; }
    bool nightVision() const { return m_nightVision; }

    // The time column for rows in `font`: the widest stamp in its bold face, and a gap.
    static int timeColumnWidth(const QFont &font);
    // Where every row's text starts, with or without a time stamp.
    static int textOffset(const QFont &font) { return leadingPadding + timeColumnWidth(font); }

    // `text` with places to break a line where it has none for long, for a tooltip.
    static QString wrappable(const QString &text);

    KindStyle styleOf(const QModelIndex &index, const QPalette &palette) const;
    // Whether the row's text is cut off at the right edge of `option.rect`.
    bool isCut(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    struct Row {
        QFont font;
        QRect timeRect;
        QRect textRect;
        QString text;   // on one line
        QString shown;  // what fits
    };
    Row layOut(const QStyleOptionViewItem &option, const QModelIndex &index, bool bold) const;

    bool m_nightVision = false;
};
