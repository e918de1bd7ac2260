#include "LogView.h"

#include "LogDelegate.h"
#include "logging/Logger.h"

#include <QAction>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

LogView::LogView(Logger &logger, QWidget *parent)
    : QWidget(parent), m_logger(logger), m_list(new QListView(this)), m_delegate(new LogDelegate(m_list))
{
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    MessageList *model = logger.messages();
    m_list->setModel(model);
    m_list->setItemDelegate(m_delegate);
    m_list->setUniformItemSizes(true);  // 200 rows of one height: no per-row layout work
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list's actions, in a menu of its own making: a popup follows the window's palette only
    // when asked to, and at night a white menu is what must not appear.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &LogView::showContextMenu);
    m_list->setTextElideMode(Qt::ElideRight);
    // Scrolling by whole rows: the scroll value is the index of the top row, which is what holding
    // still counts with.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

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

    QScrollBar *bar = m_list->verticalScrollBar();
    // Any scrolling the view did not do itself is the user's: wheel, scroll bar, keys, a click.
    // At the bottom means following; anywhere above means reading.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_movingItself)
            m_following = value >= bar->maximum();
    });
    // The range changes once the view has laid out its rows: after rows came (one or a burst, laid
    // out in one go), or when the window changed size. Following, the view goes to the new bottom.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_following)
            scrollToBottom();
    });
    // A full list drops its oldest row for each new one.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsAboutToBeDropped(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, &LogView::rowsDropped);
    // A reload or a clear replaces the whole list: the rows being read may be gone, so the view
    // goes back to the newest row.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_following = true;
        scrollToBottom();
    });
}

void LogView::addContextAction(QAction *action)
{
    if (!m_windowActions) {
        m_windowActions = true;
        auto *separator = new QAction(m_list);
        separator->setSeparator(true);
        m_list->addAction(separator);
    }
    m_list->addAction(action);
}

void LogView::setNightVision(bool on)
{
    m_delegate->setNightVision(on);
    m_list->viewport()->update();
}

void LogView::showContextMenu(const QPoint &at)
{
    auto *menu = new QMenu(m_list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAttribute(Qt::WA_WindowPropagation);
    menu->addActions(m_list->actions());
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

void LogView::rowsAboutToBeDropped(int first, int last)
{
    m_valueBeforeRemoval = m_list->verticalScrollBar()->value();
    m_rowsDroppedAbove = m_valueBeforeRemoval > first ? std::min(last, m_valueBeforeRemoval - 1) - first + 1 : 0;
    // Until rowsDropped() has set the position, no scrolling is the user's.
    m_movingItself = true;
}

void LogView::rowsDropped()
{
    QScrollBar *bar = m_list->verticalScrollBar();
    // Scrolling is per row, so the value is the top row's index. Following, the bottom stays the
    // bottom, which now shows the newer rows. Reading, the rows above the top one are gone and
    // the value drops by as many, so the rows being read stay where they are; a dropped top row
    // can only give way to the next one.
    setScrollValue(m_following ? bar->maximum() : m_valueBeforeRemoval - m_rowsDroppedAbove);
    m_movingItself = false;
}

void LogView::scrollToBottom()
{
    setScrollValue(m_list->verticalScrollBar()->maximum());
}

void LogView::setScrollValue(int value)
{
    const bool wasMoving = std::exchange(m_movingItself, true);
    m_list->verticalScrollBar()->setValue(value);
    m_movingItself = wasMoving;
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
