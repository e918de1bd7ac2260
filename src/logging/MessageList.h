#pragma once

#include "Message.h"

#include <QAbstractListModel>
#include <QList>

// The entries the log view shows, oldest first. Changed only on the UI thread, by the log keeper.
class MessageList : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { TimeRole = Qt::UserRole + 1, TextRole, TypeRole, IdRole, FileLineRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Message> &messages() const { return m_messages; }
    qsizetype size() const { return m_messages.size(); }

    void append(const Message &message);
    void removeFirst();
    void clear();
    void replace(QList<Message> messages);

private:
    QList<Message> m_messages;
};
