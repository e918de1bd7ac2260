#include "LogView.h"

#include "LogDelegate.h"
#include "logging/Logger.h"

#include <QAction>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>

LogView::LogView(Logger &logger, QWidget *parent)
    : QWidget(parent), m_logger(logger), m_list(new QListView(this))
{
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    m_list->setModel(logger.messages());
    m_list->setItemDelegate(new LogDelegate(m_list));
    m_list->setUniformItemSizes(true);  // 200 rows of one height: no per-row layout work
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_list->setTextElideMode(Qt::ElideRight);

    auto *copy = new QAction(tr("Copy"), m_list);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &LogView::copySelection);
    m_list->addAction(copy);
    auto *selectAll = new QAction(tr("Select All"), m_list);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAll, &QAction::triggered, m_list, &QListView::selectAll);
    m_list->addAction(selectAll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(divider);
    layout->addWidget(m_list);

    // Several changes can come in one go (drop the oldest, then append): look at the count only
    // once they are all in place.
    const auto schedule = [this] {
        if (m_checkScheduled)
            return;
        m_checkScheduled = true;
        QTimer::singleShot(0, this, &LogView::countMayHaveChanged);
    };
    MessageList *model = logger.messages();
    connect(model, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(model, &QAbstractItemModel::modelReset, this, schedule);
    schedule();
}

void LogView::countMayHaveChanged()
{
    m_checkScheduled = false;
    const qsizetype count = m_logger.messages()->size();
    if (count == m_scrollKey)
        return;
    m_scrollKey = count;
    if (count == 0)
        return;
    m_list->scrollTo(m_logger.messages()->index(int(count - 1)), QAbstractItemView::EnsureVisible);
    emit scrolledToNewest();
}

QString LogView::selectedLines() const
{
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &row : rows)
        lines.append(row.data(MessageList::FileLineRole).toString());
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

void LogView::copySelection() const
{
    const QString lines = selectedLines();
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines);
}
