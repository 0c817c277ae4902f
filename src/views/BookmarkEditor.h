#pragma once

#include "model/LibraryTypes.h"

#include <QDialog>

#include <optional>

class LibraryStore;
class QLabel;
class QLineEdit;
class QPushButton;

// A request to edit one bookmark of a clip: the bookmark as it was when editing began, and the clip's
// length (0 when it was never measured; then a time has no upper limit).
struct BookmarkEdit {
    QUuid clipID;
    ZezUrurozer bookmark;
    double duration = 0;

    // The request for a bookmark of a clip, with the clip's last known length.
    static BookmarkEdit forClip(const ResolvedClip &clip, const ZezUrurozer &bookmark);

    friend bool operator==(const BookmarkEdit &, const BookmarkEdit &) = default;
};

// The sheet that renames a bookmark and changes its time. The fields start from the bookmark's name
// and its seconds ("%.3f"); Save stores both through the library as one "Edit Bookmark" step and
// closes, Cancel closes without writing. The bookmark is looked up again by id when Save runs, so
// changes made meanwhile to the clip's other fields or bookmarks are kept. GUI thread only; the
// library must outlive the sheet.
class BookmarkEditor : public QDialog
{
    Q_OBJECT
public:
    BookmarkEditor(const BookmarkEdit &edit, LibraryStore &library, QWidget *parent = nullptr);

    const BookmarkEdit &edit() const { return m_edit; }

    // The seconds the time text stands for: one to three ":"-separated non-negative numbers, each part
    // a whole floating-point number (no trimming), folded as total × 60 + part; none when the text is
    // no such time or, with a duration above 0, lies beyond it.
    static std::optional<double> parseTime(const QString &text, double duration);
    std::optional<double> parsedTime() const;

    // Save: stores the name (trimmed) and the time and closes; with an invalid time nothing happens.
    void saveBookmarkEdit();

private:
    void updateValidity();

    BookmarkEdit m_edit;
    LibraryStore &m_library;
    QLineEdit *m_name;
    QLineEdit *m_time;
    QLabel *m_invalid;
    QPushButton *m_save;
};
