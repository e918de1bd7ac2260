#include "ContentView.h"

#include "LogView.h"

#include <QVBoxLayout>

ContentView::ContentView(Logger &logger, QWidget *parent)
    : QWidget(parent), m_logView(new LogView(logger, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_logView);
}
