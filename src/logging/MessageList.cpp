/*
 * Exposes the entries as a flat list model for views and QML. rowCount and data read the list, and
 * roleNames gives the QML names. Each change is wrapped in the model's begin/end notifications so
 * attached views stay in step.
 */
#include "MessageList.h"

int MessageList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant MessageList::data(const QModelIndex &index, int role) const
{
    // An invalid index or a row past the end yields an empty variant rather than reading out of
    // range.
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const Message &m = m_messages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole: return m.text();
    case TimeRole: return m.time();
    case TypeRole: return QVariant::fromValue(int(rawValue(m.type())));
    case IdRole: return m.id();
    case FileLineRole: return m.fileLine();
    case Qt::ForegroundRole: {
        const QColor c = m.color();
        return c.isValid() ? QVariant(c) : QVariant();
    }
    default: return {};
    }
}

QHash<int, QByteArray> MessageList::roleNames() const
{
    return {{TimeRole, "time"}, {TextRole, "text"}, {TypeRole, "type"}, {IdRole, "id"}, {FileLineRole, "line"}};
}

void MessageList::append(const Message &message)
{
    const int row = int(m_messages.size());
    beginInsertRows({}, row, row);
    m_messages.append(message);
    endInsertRows();
}

void MessageList::removeFirst()
{
    // Returning early keeps beginRemoveRows from being told to remove a row that does not exist.
    if (m_messages.isEmpty())
        return;
    beginRemoveRows({}, 0, 0);
    m_messages.removeFirst();
    endRemoveRows();
}

void MessageList::clear()
{
    replace({});
}

void MessageList::replace(QList<Message> messages)
{
    // One reset replaces everything, so views drop per-row state; clear is this reset with an
    // empty list.
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}
