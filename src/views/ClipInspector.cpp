#include "views/ClipInspector.h"

#include "library/LibraryStore.h"
#include "playback/PlaybackSession.h"
#include "ui/FontScale.h"
#include "ui/Style.h"
#include "views/ClipInspectorBookmarks.h"
#include "views/ClipInspectorLinkedRows.h"
#include "views/ClipInspectorSettings.h"
#include "views/ClipInspectorTagsNotes.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace ui;

ClipInspector::ClipInspector(LibraryStore &library, PlaybackSession &playback, double scale, bool editing,
                             QWidget *parent)
    : QScrollArea(parent), m_library(library), m_playback(playback), m_editing(editing)
{
    setObjectName(QStringLiteral("clip-inspector"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("clip-inspector-content"));
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 31)); // black at 12 %
    content->setPalette(palette);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    m_empty = secondaryLabel(QStringLiteral("Select a clip to view bookmarks and notes."), QFont(), content);
    m_empty->setObjectName(QStringLiteral("clip-inspector-empty"));
    m_empty->setContentsMargins(20, 20, 20, 20);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_empty);

    m_sections = new QWidget(content);
    // The sections take the pane's width, whatever their widest row asks at a large UI size: their texts
    // wrap and their rows share out what there is, instead of running past the pane's edge.
    m_sections->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *sections = new QVBoxLayout(m_sections);
    sections->setContentsMargins(16, 16, 16, 16);
    sections->setSpacing(20);
    m_settings = new ClipInspectorSettings(library, playback, m_sections);
    m_bookmarks = new ClipInspectorBookmarks(library, playback, m_sections);
    m_tagsNotes = new ClipInspectorTagsNotes(library, m_sections);
    m_linked = new ClipInspectorLinkedRows(library, m_sections);
    sections->addWidget(m_settings);
    sections->addWidget(divider(m_sections));
    sections->addWidget(m_bookmarks);
    sections->addWidget(divider(m_sections));
    sections->addWidget(m_tagsNotes); // tags, a divider, notes
    sections->addWidget(divider(m_sections));
    sections->addWidget(m_linked); // playback history, a divider, the transcript row
    layout->addWidget(m_sections);
    layout->addStretch(1);
    setWidget(content);

    connect(m_bookmarks, &ClipInspectorBookmarks::editBookmarkRequested, this, &ClipInspector::editBookmarkRequested);
    connect(m_linked, &ClipInspectorLinkedRows::transcriptRequested, this, &ClipInspector::transcriptRequested);
    connect(m_settings, &ClipInspectorSettings::titleEditEnded, this, &ClipInspector::editingEndRequested);
    connect(&m_library, &LibraryStore::rootsChanged, this, &ClipInspector::refresh);
    connect(&m_library, &LibraryStore::selectedClipIDChanged, this, &ClipInspector::selectionChanged);

    setScale(scale);
    m_settings->setEditing(editing);
    refresh();
}

std::optional<ResolvedClip> ClipInspector::shownClip() const
{
    return m_library.selectedClip();
}

void ClipInspector::setEditing(bool editing)
{
    if (editing == m_editing)
        return;
    m_editing = editing;
    m_settings->setEditing(editing);
    // Entering the mode puts keyboard focus into the title field, leaving it takes focus away.
    m_settings->setTitleFocused(editing);
    if (editing)
        showTitleField();
}

void ClipInspector::showTitleField()
{
    // Typed text must land where the operator sees it: the field comes into view, laid out first
    // (it has only just replaced the title).
    widget()->layout()->activate();
    ensureWidgetVisible(m_settings->titleEditor());
}

void ClipInspector::setScale(double scale)
{
    m_settings->setScale(scale);
    m_bookmarks->setScale(scale);
    m_tagsNotes->setScale(scale);
    // Headings, captions, fields and buttons grow with the title, bookmarks and notes, which size
    // themselves.
    ui::scaleFonts(this, scale);
}

void ClipInspector::selectionChanged()
{
    refresh();
    // The title field of the newly shown clip takes focus while the operator is editing.
    if (m_editing) {
        m_settings->setTitleFocused(true);
        showTitleField();
    }
}

void ClipInspector::refresh()
{
    const std::optional<ResolvedClip> clip = shownClip();
    m_empty->setVisible(!clip);
    m_sections->setVisible(clip.has_value());
    if (!clip)
        return;
    m_settings->showClip(*clip);
    m_bookmarks->showClip(*clip);
    m_tagsNotes->showClip(*clip);
    m_linked->showClip(*clip);
}
