#include "views/ClipInspectorTagsNotes.h"

#include "library/LibraryStore.h"
#include "ui/ElidingText.h"
#include "ui/FontScale.h"
#include "ui/Style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace ui;

namespace
{

const QString kTagSeparator = QStringLiteral(", ");

} // namespace

ClipInspectorTagsNotes::ClipInspectorTagsNotes(LibraryStore &library, QWidget *parent)
    : QWidget(parent), m_library(library), m_tags(new QLineEdit(this)),
      m_repeatCue(new ui::ElidingButton(QStringLiteral("Repeat Vaz (Reuse Audio)"), this)),
      m_notes(new QPlainTextEdit(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);

    auto *tags = new QVBoxLayout;
    tags->setSpacing(8);
    tags->addWidget(headline(QStringLiteral("Tags"), this));
    m_tags->setObjectName(QStringLiteral("clip-tags-editor"));
    m_tags->setPlaceholderText(QStringLiteral("opening, bell, meditation"));
    m_tags->setAccessibleName(QStringLiteral("Tags, separated by commas"));
    // textEdited, not textChanged: only the operator's typing is stored, never a refill.
    connect(m_tags, &QLineEdit::textEdited, this, &ClipInspectorTagsNotes::tagsEdited);
    tags->addWidget(m_tags);
    tags->addWidget(secondaryLabel(QStringLiteral("Separate tags with commas."), captionFont(), this));
    m_repeatCue->setObjectName(QStringLiteral("repeat-cue"));
    connect(m_repeatCue, &QPushButton::clicked, this, [this] {
        if (m_clipID)
            m_library.repeatCue(*m_clipID);
    });
    tags->addWidget(m_repeatCue, 0, Qt::AlignLeft);
    layout->addLayout(tags);
    layout->addWidget(divider(this));

    auto *notes = new QVBoxLayout;
    notes->setSpacing(8);
    notes->addWidget(headline(QStringLiteral("Notes"), this));
    m_notes->setObjectName(QStringLiteral("clip-notes"));
    // Tab moves on to the window's next part, as from every other field; notes hold no tabs.
    m_notes->setTabChangesFocus(true);
    m_notes->setAccessibleName(QStringLiteral("Clip notes"));
    m_notes->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { color: palette(text); background: rgba(255, 255, 255, 10); border-radius: 6px; "
        "padding: 6px; }"));
    connect(m_notes, &QPlainTextEdit::textChanged, this, &ClipInspectorTagsNotes::notesEdited);
    notes->addWidget(m_notes);
    layout->addLayout(notes);
    setScale(1.0);
}

void ClipInspectorTagsNotes::setScale(double scale)
{
    QFont font;
    font.setPointSizeF(designPoints(13) * scale);
    m_notes->setFont(font);
    ui::keepOwnFontSize(m_notes);
    m_notes->setMinimumHeight(int(std::lround(110 * scale)));
}

QString ClipInspectorTagsNotes::tagsText() const
{
    return m_tags->text();
}

void ClipInspectorTagsNotes::showClip(const ResolvedClip &clip)
{
    const QStringList &tags = clip.record.tags;
    if (m_clipID != clip.record.id) {
        // Another clip: the field takes its tags as they are. Nothing is written: the record already
        // holds them, and an "Edit Tags" step or sidecar write now would be an edit nobody made.
        m_clipID = clip.record.id;
        m_tags->setText(tags.join(kTagSeparator));
    } else if (tags != m_shownTags && parseTags(m_tags->text()) != tags) {
        // The tags changed under the field (undo, an edit elsewhere): show them, unless the text as
        // typed already stands for them.
        m_tags->setText(tags.join(kTagSeparator));
    }
    m_shownTags = tags;
    setNotesText(clipNotesText());
}

void ClipInspectorTagsNotes::tagsEdited(const QString &text)
{
    if (m_clipID)
        m_library.updateClipTags(*m_clipID, QStringLiteral("Edit Tags"), text);
}

QString ClipInspectorTagsNotes::clipNotesText() const
{
    if (!m_clipID)
        return {};
    const std::optional<ResolvedClip> clip = m_library.clip(*m_clipID);
    return clip ? clip->record.notes : QString();
}

void ClipInspectorTagsNotes::setNotesText(const QString &text)
{
    // Setting equal text would move the operator's cursor to the start.
    if (m_notes->toPlainText() == text)
        return;
    m_fillingNotes = true;
    m_notes->setPlainText(text);
    m_fillingNotes = false;
}

void ClipInspectorTagsNotes::notesEdited()
{
    if (m_fillingNotes || !m_clipID)
        return;
    m_library.updateClipNotes(*m_clipID, QStringLiteral("Clip Notes"), m_notes->toPlainText());
}
