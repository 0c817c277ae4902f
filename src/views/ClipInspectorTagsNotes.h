#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class LibraryStore;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The tags section (with the repeat-cue action) and the notes section of the clip inspector.
// The tags field holds the operator's text: it is filled from the record when another clip is shown
// or when the record's tags change under it, without writing anything, and only the operator's own
// edits are stored (as "Edit Tags"). The notes editor shows the store's notes and commits every
// change as "Clip Notes". GUI thread only.
class ClipInspectorTagsNotes : public QWidget
{
    Q_OBJECT
public:
    ClipInspectorTagsNotes(LibraryStore &library, QWidget *parent = nullptr);

    void showClip(const ResolvedClip &clip);
    void setScale(double scale);

    QString tagsText() const;
    QLineEdit *tagsField() const { return m_tags; }
    QPlainTextEdit *notesEditor() const { return m_notes; }

    // The notes of the clip's record as the store holds it now; empty when no folder holds the clip.
    QString clipNotesText() const;

private:
    void tagsEdited(const QString &text);
    void notesEdited();
    void setNotesText(const QString &text);

    LibraryStore &m_library;
    std::optional<QUuid> m_clipID;
    QStringList m_shownTags; // the record's tags when the field was last filled or stored from
    QLineEdit *m_tags;
    QPushButton *m_repeatCue;
    QPlainTextEdit *m_notes;
    bool m_fillingNotes = false;
};
