#pragma once

#include "model/LibraryTypes.h"

#include <QWidget>

#include <optional>

class LibraryStore;
class PlaybackSession;
class QAbstractButton;
class QGridLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QSlider;
class QStackedWidget;
class QToolButton;

// The first sections of the clip inspector: name and title, title colour, end action, end fade and
// clip volume. Every edit goes to the library store or the playback session, which store it in the
// clip's record and register the undo step; the section keeps no clip data beyond the record id
// shown and the record as it was when a volume drag began. GUI thread only.
class ClipInspectorSettings : public QWidget
{
    Q_OBJECT
public:
    ClipInspectorSettings(LibraryStore &library, PlaybackSession &playback, QWidget *parent = nullptr);

    // Shows the clip; the title, end-fade and volume controls read the record afresh from the store.
    void showClip(const ResolvedClip &clip);
    void setEditing(bool editing);
    void setScale(double scale);
    // Puts keyboard focus into the title field (editing mode), or takes it away.
    void setTitleFocused(bool focused);

    QLineEdit *titleEditor() const { return m_titleEditor; }
    // The record as it was when the current volume drag began; none while no drag is under way.
    const std::optional<ClipRecord> &volumeBefore() const { return m_volumeBefore; }

    // The end-fade value as the field shows it: the locale's decimal form with at most two fraction digits.
    static QString formatEndFade(double seconds, const QLocale &locale);
    // The clip volume as a whole percentage, halves rounded away from zero.
    static QString formatVolume(double volume);

Q_SIGNALS:
    // Return or Escape ended the title edit (Escape put back the title the clip had when it began).
    void titleEditEnded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildTitleSection();
    QWidget *buildColorSection();
    QWidget *buildEndActionSection();
    QWidget *buildEndFadeSection();
    QWidget *buildVolumeSection();
    std::optional<ClipRecord> currentRecord() const;
    void refresh();
    void layOutSwatches();
    void titleEdited(const QString &text);
    // The title the shown clip had when its edit began, kept for Escape.
    void rememberTitleBeforeEdit();
    bool endTitleEdit(const QKeyEvent &key);
    void commitEndFade();
    void storeEndFadeText(const QUuid &clipID);
    void volumeDragStarted();
    void volumeValueChanged(int value);
    void volumeDragEnded();

    LibraryStore &m_library;
    PlaybackSession &m_playback;
    std::optional<ResolvedClip> m_clip;
    bool m_editing = false;
    double m_scale = 1.0;
    std::optional<ClipRecord> m_volumeBefore;
    struct TitleBeforeEdit {
        QUuid clipID;
        std::optional<QString> title;
    };
    std::optional<TitleBeforeEdit> m_titleBeforeEdit;
    bool m_showingVolume = false; // set while the slider is moved to the stored value

    QStackedWidget *m_titleStack = nullptr;
    QLabel *m_displayTitle = nullptr;
    QLineEdit *m_titleEditor = nullptr;
    QLabel *m_filename = nullptr;
    QLabel *m_length = nullptr;
    QWidget *m_swatchGrid = nullptr;
    QGridLayout *m_swatchLayout = nullptr;
    QList<QAbstractButton *> m_swatches;
    QList<QToolButton *> m_endActions;
    QLineEdit *m_endFade = nullptr;
    QLabel *m_volumeText = nullptr;
    QSlider *m_volume = nullptr;
};
