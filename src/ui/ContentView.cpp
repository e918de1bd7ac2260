/*
 * Stacks the window's content top to bottom with no margins or spacing: the log view, which takes
 * all spare height, a sunken horizontal rule, then the status line; night vision is passed on to
 * both.
 */
#include "ContentView.h"

#include "LogView.h"
#include "StatusLine.h"

#include <QFrame>
#include <QVBoxLayout>

ContentView::ContentView(Logger &logger, QWidget *parent)
    : QWidget(parent), m_logView(new LogView(logger, this)), m_statusLine(new StatusLine(logger, this))
{
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_logView, 1);
    layout->addWidget(divider);
    layout->addWidget(m_statusLine);
}

void ContentView::setNightVision(bool on)
{
    m_logView->setNightVision(on);
    m_statusLine->setNightVision(on);
}
