#include "views/ClipInspectorLinkedRows.h"

#include "hub/HubHistoryView.h"
#include "hub/HubTrackingStore.h"
#include "views/ClipInspectorStyle.h"
#include "views/Icons.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace inspector;

ClipInspectorLinkedRows::ClipInspectorLinkedRows(LibraryStore &library, QWidget *parent)
    : QWidget(parent), m_library(library), m_transcript(new QPushButton(QStringLiteral("Transcript\u2026"), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    m_history = new HubHistoryView(library, this);
    layout->addWidget(m_history);
    layout->addWidget(divider(this));

    m_transcript->setObjectName(QStringLiteral("open-transcript"));
    setSymbolName(m_transcript, QStringLiteral("text.bubble"));
    tintSymbols();
    m_transcript->setProperty("trailingSymbolName", QStringLiteral("arrow.up.right"));
    m_transcript->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 8px; border-radius: 6px; "
                                               "background: rgba(255, 255, 255, 15); }"));
    connect(m_transcript, &QPushButton::clicked, this, [this] {
        if (m_clip)
            Q_EMIT transcriptRequested(*m_clip);
    });
    layout->addWidget(m_transcript);
}

void ClipInspectorLinkedRows::showClip(const ResolvedClip &clip)
{
    m_clip = clip;
    m_history->showClip(clip);
}

void ClipInspectorLinkedRows::setHub(HubTrackingStore *hub)
{
    m_history->setHub(hub);
}

void ClipInspectorLinkedRows::tintSymbols()
{
    // Drawn in the text colour of the window's scheme, which the window may set after this was built.
    m_transcript->setIcon(tintedIcon(QStringLiteral("text.bubble"), palette().color(QPalette::ButtonText)));
}

void ClipInspectorLinkedRows::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        tintSymbols();
}
