/*
 * Puts a bookmark's name and time into two text fields and writes them back to the library on
 * Save. Every text change runs updateValidity, which reads the time through parsedTime and
 * parseTime and sets the warning and the Save button. saveBookmarkEdit reads the field through the
 * same path, so the check and the stored value cannot disagree. m_edit keeps the starting values;
 * edits live only in the fields until Save.
 */
#include "views/BookmarkEditor.h"

#include "library/LibraryStore.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace
{

constexpr int kSheetWidth = 360;
constexpr int kPadding = 24;
constexpr int kSpacing = 16;

// The whole text as one floating-point number, as the standard conversion reads it: no white space
// around it, a leading "+" allowed, decimal or exponent forms; "inf" and "nan" read but are refused
// later as not finite or negative.
std::optional<double> wholeNumber(const QString &part)
{
    // A digit outside ASCII becomes several bytes here, which from_chars does not read as a
    // number.
    QByteArray bytes = part.toUtf8();
    // from_chars takes a leading minus but no plus, so one plus is dropped: "+5" reads as 5, while
    // "++5" still starts with a plus and is refused.
    if (bytes.startsWith('+'))
        bytes.remove(0, 1);
    if (bytes.isEmpty())
        return std::nullopt;
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // Both tests are needed: "1e999" reads to the end but is out of range, and "12s" reads as 12
    // but stops before the "s".
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

BookmarkEdit BookmarkEdit::forClip(const ResolvedClip &clip, const ZezUrurozer &bookmark)
{
    return BookmarkEdit{clip.record.id, bookmark, clip.record.lastKnownDuration.value_or(0)};
}

BookmarkEditor::BookmarkEditor(const BookmarkEdit &edit, LibraryStore &library, QWidget *parent)
    : QDialog(parent), m_edit(edit), m_library(library), m_name(new QLineEdit(this)), m_time(new QLineEdit(this)),
      m_invalid(new QLabel(QStringLiteral("Enter a time within this clip."), this)),
      m_save(new QPushButton(QStringLiteral("Save"), this))
{
    setObjectName(QStringLiteral("bookmark-editor"));
    setWindowTitle(QStringLiteral("Edit Bookmark"));
    setModal(true);
    setFixedWidth(kSheetWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);

    auto *title = new QLabel(QStringLiteral("Edit Bookmark"), this);
    title->setFont(ui::title2Font());
    layout->addWidget(title);

    m_name->setObjectName(QStringLiteral("bookmark-name"));
    m_name->setPlaceholderText(QStringLiteral("Name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    layout->addWidget(m_name);

    m_time->setObjectName(QStringLiteral("bookmark-time"));
    m_time->setPlaceholderText(QStringLiteral("Time (minutes:seconds)"));
    m_time->setAccessibleName(QStringLiteral("Time (minutes:seconds)"));
    layout->addWidget(m_time);

    m_invalid->setObjectName(QStringLiteral("bookmark-time-invalid"));
    ui::setTextColor(m_invalid, ui::color::orange());
    m_invalid->setFont(ui::captionFont());
    layout->addWidget(m_invalid);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel-bookmark"));
    // A push button in a dialog is auto-default unless told otherwise, so Cancel would take over
    // the Return key whenever it had the focus.
    cancel->setAutoDefault(false);
    m_save->setObjectName(QStringLiteral("save-bookmark"));
    m_save->setDefault(true); // Return saves while Save is enabled; Escape rejects the dialog
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &BookmarkEditor::saveBookmarkEdit);
    connect(m_name, &QLineEdit::textChanged, this, &BookmarkEditor::updateValidity);
    connect(m_time, &QLineEdit::textChanged, this, &BookmarkEditor::updateValidity);

    m_name->setText(m_edit.bookmark.name);
    // asprintf writes a dot as the decimal point in every locale, the only one from_chars reads.
    // Save parses this text again, so 83.4567 is shown and stored as 83.457.
    m_time->setText(QString::asprintf("%.3f", m_edit.bookmark.seconds));
    // textChanged is not emitted when the text stays the same, as with an empty name, so the first
    // state is set here without relying on it.
    updateValidity();
    m_name->setFocus();
}

std::optional<double> BookmarkEditor::parseTime(const QString &text, double duration)
{
    // Empty parts are kept so that wholeNumber refuses them: "1:" and ":30" are no times, and an
    // empty text gives one empty part.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() < 1 || parts.size() > 3)
        return std::nullopt;
    double total = 0;
    for (const QString &part : parts) {
        const std::optional<double> number = wholeNumber(part);
        if (!number || !std::isfinite(*number) || !(*number >= 0))
            return std::nullopt;
        // "1:02:03.5" goes 1, then 62, then 3723.5. No part is held below 60, so "1:90" gives 150
        // and a plain "90" is 90 seconds.
        total = total * 60 + *number;
    }
    // A time equal to the duration is still accepted.
    if (duration > 0 && total > duration)
        return std::nullopt;
    return total;
}

std::optional<double> BookmarkEditor::parsedTime() const
{
    return parseTime(m_time->text(), m_edit.duration);
}

void BookmarkEditor::updateValidity()
{
    const bool timeValid = parsedTime().has_value();
    m_invalid->setVisible(!timeValid);
    // A blank name turns Save off without a message; the warning speaks only of the time.
    m_save->setEnabled(timeValid && !m_name->text().trimmed().isEmpty());
}

void BookmarkEditor::saveBookmarkEdit()
{
    const std::optional<double> seconds = parsedTime();
    // This slot is public and can run without the button, so the disabled state of Save is no
    // guarantee of a valid time.
    if (!seconds)
        return;
    const QUuid bookmarkID = m_edit.bookmark.id;
    const QString name = m_name->text().trimmed();
    // The lambda borrows the id, name and time by reference, so it must run before updateClip
    // returns. When no bookmark has the id any more, it leaves the record as it was.
    m_library.updateClip(m_edit.clipID, QStringLiteral("Edit Bookmark"), [&](ClipRecord &record) {
        for (ZezUrurozer &bookmark : record.bookmarks) {
            if (bookmark.id == bookmarkID) {
                bookmark.name = name;
                bookmark.seconds = *seconds;
                return;
            }
        }
    });
    accept();
}
