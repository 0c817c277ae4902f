/*
 * Shows and edits one clip's title, colour, end action, end fade and volume. Controls write to the
 * library store or, for the end action and volume, through the playback session to the selection;
 * the result returns through showClip, and refresh copies the stored record into the controls.
 * Because refresh also runs while the operator types or drags, it must neither overwrite
 * unfinished input nor trigger another store. A title is stored on each edit, an end fade when the
 * field is left, and a volume drag continuously with one undo step at its end.
 */
#include "views/ClipInspectorSettings.h"

#include "library/LibraryStore.h"
#include "playback/PlaybackSession.h"
#include "ui/FontScale.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "views/ClickToPositionSlider.h"
#include "views/ClipTableModel.h" // titleColor
#include "views/EndActionSymbols.h"
#include "views/ShowControlGuard.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace ui;

namespace
{

// refresh writes this into a swatch's accessibleValue property, and the swatch's paintEvent
// compares against it to decide on the checkmark.
const QString kSelected = QStringLiteral("selected");
const QString kCheckmark = QStringLiteral("checkmark");
// The size and spacing also determine the column count in layOutSwatches, and hitButton takes its
// radius from the size.
constexpr int kSwatchSize = 24;
constexpr int kSwatchSpacing = 8;
constexpr int kVolumeSteps = 10000; // the slider's 0…1 range in integer steps

// A round colour swatch; the whole circle is the hit area, and the clip's colour carries a checkmark.
class TitleColorSwatch : public QAbstractButton
{
public:
    TitleColorSwatch(const QColor &fill, QWidget *parent) : QAbstractButton(parent), m_fill(fill)
    {
        setFixedSize(kSwatchSize, kSwatchSize);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
        painter.setBrush(m_fill);
        // Half a pixel in on each side keeps the one-pixel outline inside the widget instead of
        // cutting it off at the edge.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (property("accessibleValue").toString() == kSelected) {
            const int side = int(std::lround(designPoints(11)));
            // The mark is a square at the origin, moved so that its centre falls on the swatch's
            // centre.
            const QRect mark(QPoint(0, 0), QSize(side, side));
            ui::tintedIcon(kCheckmark, Qt::black).paint(&painter, mark.translated(rect().center() - mark.center()));
        }
    }
    // Compares squared distances. In a 24-pixel swatch the centre is (12, 12) and the limit 144:
    // the top point (12, 0) gives exactly 144 and counts, while the corner point (2, 2) gives 200
    // and does not.
    bool hitButton(const QPoint &pos) const override
    {
        const QPointF centre = QRectF(rect()).center();
        const double dx = pos.x() - centre.x();
        const double dy = pos.y() - centre.y();
        return dx * dx + dy * dy <= (kSwatchSize / 2.0) * (kSwatchSize / 2.0);
    }

private:
    QColor m_fill;
};

QString capitalised(const QString &raw)
{
    return raw.isEmpty() ? raw : raw.left(1).toUpper() + raw.mid(1);
}

QVBoxLayout *sectionLayout(QWidget *section, int spacing)
{
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The sections appear in the order they are built. setScale comes last because it needs the title
// label from buildTitleSection. No clip is set yet, so the controls stay blank until showClip.
ClipInspectorSettings::ClipInspectorSettings(LibraryStore &library, PlaybackSession &playback, QWidget *parent)
    : QWidget(parent), m_library(library), m_playback(playback)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(buildTitleSection());
    layout->addWidget(buildColorSection());
    layout->addWidget(buildEndActionSection());
    layout->addWidget(buildEndFadeSection());
    layout->addWidget(buildVolumeSection());
    setScale(1.0);
}

QWidget *ClipInspectorSettings::buildTitleSection()
{
    auto *section = new QWidget(this);
    QVBoxLayout *layout = sectionLayout(section, 8);
    auto *heading = secondaryLabel(QStringLiteral("CLIP DETAILS"), captionFont(QFont::DemiBold), section);
    layout->addWidget(heading);

    // The display title must be page 0 and the editor page 1, as setEditing selects them by index.
    m_titleStack = new QStackedWidget(section);
    m_displayTitle = new QLabel(m_titleStack);
    m_displayTitle->setObjectName(QStringLiteral("clip-title"));
    m_displayTitle->setWordWrap(true);
    m_titleStack->addWidget(m_displayTitle);

    auto *editorPage = new QWidget(m_titleStack);
    QVBoxLayout *editorLayout = sectionLayout(editorPage, 8);
    m_titleEditor = new QLineEdit(editorPage);
    m_titleEditor->setObjectName(QStringLiteral("clip-title-editor"));
    m_titleEditor->setPlaceholderText(QStringLiteral("Clip name"));
    m_titleEditor->setAccessibleName(QStringLiteral("Clip name"));
    // textEdited is emitted for the operator's typing but not for setText, so refresh can fill the
    // field without storing the title again.
    connect(m_titleEditor, &QLineEdit::textEdited, this, &ClipInspectorSettings::titleEdited);
    // Lets endTitleEdit see Return and Escape before the line edit does.
    m_titleEditor->installEventFilter(this);
    m_filename = secondaryLabel(QString(), captionFont(), editorPage);
    m_filename->setObjectName(QStringLiteral("clip-filename"));
    m_filename->setTextInteractionFlags(Qt::TextSelectableByMouse);
    editorLayout->addWidget(m_titleEditor);
    editorLayout->addWidget(m_filename);
    m_titleStack->addWidget(editorPage);
    layout->addWidget(m_titleStack);

    m_length = secondaryLabel(QString(), captionFont(), section);
    m_length->setObjectName(QStringLiteral("clip-length"));
    layout->addWidget(m_length);
    return section;
}

// The swatches are appended in the order of allClipTitleColors, and refresh matches them to
// colours by index, so both must keep that order.
QWidget *ClipInspectorSettings::buildColorSection()
{
    auto *section = new QWidget(this);
    QVBoxLayout *layout = sectionLayout(section, 8);
    layout->addWidget(secondaryLabel(QStringLiteral("Title color"), captionFont(), section));
    m_swatchGrid = new QWidget(section);
    // Its width is the section's; the columns follow it.
    m_swatchGrid->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_swatchLayout = new QGridLayout(m_swatchGrid);
    m_swatchLayout->setContentsMargins(0, 0, 0, 0);
    m_swatchLayout->setSpacing(kSwatchSpacing);
    m_swatchLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (ClipTitleColor color : allClipTitleColors()) {
        // The default swatch is white whatever the palette, as the colour it stands for is on the dark scheme.
        const QColor fill = color == ClipTitleColor::Default ? QColor(Qt::white) : titleColor(color);
        auto *swatch = new TitleColorSwatch(fill, m_swatchGrid);
        const QString name = titleColorDisplayName(color);
        swatch->setObjectName(QStringLiteral("title-color-") + toString(color));
        swatch->setToolTip(name);
        swatch->setAccessibleName(name + QStringLiteral(" title color"));
        // The click only writes to the store; the checkmark moves when refresh reads the new
        // colour back.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] {
            if (m_clip)
                m_library.updateClipTitleColor(m_clip->record.id, QStringLiteral("Title Color"), color);
        });
        m_swatches.append(swatch);
    }
    layOutSwatches();
    layout->addWidget(m_swatchGrid);
    return section;
}

void ClipInspectorSettings::layOutSwatches()
{
    // As many columns as fit the pane's width, like an adaptive grid.
    const int width = std::max(m_swatchGrid->width(), kSwatchSize);
    // n columns take n × 24 pixels plus n − 1 gaps of 8, so n is (width + 8) / 32 rounded down. A
    // width of 200 gives 208 / 32 = 6 columns, which take 184 pixels; a seventh would need 216.
    const int columns = std::max(1, (width + kSwatchSpacing) / (kSwatchSize + kSwatchSpacing));
    if (m_swatchLayout->property("columns").toInt() == columns)
        return;
    // The count in use is kept on the layout itself. Before the first run the property reads as 0,
    // which no computed count equals, so the first call does place the swatches.
    m_swatchLayout->setProperty("columns", columns);
    // The swatches are taken out first, so that each then has only its new cell. With 6 columns
    // the swatch at index 8 goes to row 1, column 2.
    for (QAbstractButton *swatch : std::as_const(m_swatches))
        m_swatchLayout->removeWidget(swatch);
    for (qsizetype i = 0; i < m_swatches.size(); ++i)
        m_swatchLayout->addWidget(m_swatches[i], int(i / columns), int(i % columns));
}

// A new width may change the number of columns; layOutSwatches returns early when it does not.
void ClipInspectorSettings::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutSwatches();
}

// As with the swatches, the buttons' order must be that of allEndActions, because refresh finds
// the chosen one by index.
QWidget *ClipInspectorSettings::buildEndActionSection()
{
    auto *section = new QWidget(this);
    QVBoxLayout *layout = sectionLayout(section, 8);
    layout->addWidget(secondaryLabel(QStringLiteral("At end"), captionFont(), section));
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    for (EndAction action : allEndActions()) {
        auto *button = new QToolButton(section);
        button->setObjectName(QStringLiteral("end-action-") + toString(action));
        button->setText(capitalised(toString(action)));
        button->setAccessibleName(capitalised(toString(action)));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setFont(captionFont());
        button->setMinimumHeight(40);
        // The three share the row equally, however wide their captions are at a large UI size: the row
        // never asks the pane for more width than it has.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        ui::setSymbol(button, endActionSymbol(action), endActionTint(action));
        // Acts on the selection through the playback session, not on m_clip. The button keeps no
        // checked state: refresh highlights it from the stored record.
        connect(button, &QToolButton::clicked, this,
                [this, action] { m_playback.applyEndActionToSelection(action, m_library); });
        row->addWidget(button, 1);
        m_endActions.append(button);
    }
    layout->addLayout(row);
    return section;
}

QWidget *ClipInspectorSettings::buildEndFadeSection()
{
    auto *section = new QWidget(this);
    QVBoxLayout *layout = sectionLayout(section, 6);
    auto *row = new QHBoxLayout;
    // In a narrow pane at a large UI size the label wraps rather than running under the field.
    row->addWidget(wrappingLabel(QStringLiteral("End fade"), QFont(), section), 1);
    row->addStretch(1);
    m_endFade = new QLineEdit(section);
    m_endFade->setObjectName(QStringLiteral("end-fade-seconds"));
    m_endFade->setPlaceholderText(QStringLiteral("Seconds"));
    m_endFade->setAccessibleName(QStringLiteral("End fade seconds"));
    m_endFade->setFixedWidth(65);
    // editingFinished comes on Return as well as on leaving the field, so commitEndFade must cope
    // with a field that still has focus.
    connect(m_endFade, &QLineEdit::editingFinished, this, &ClipInspectorSettings::commitEndFade);
    row->addWidget(m_endFade);
    row->addWidget(secondaryLabel(QStringLiteral("sec"), QFont(), section));
    layout->addLayout(row);
    layout->addWidget(
        secondaryLabel(QStringLiteral("Space fades to pause. 0 pauses immediately."), captionFont(), section));
    return section;
}

QWidget *ClipInspectorSettings::buildVolumeSection()
{
    auto *section = new QWidget(this);
    QVBoxLayout *layout = sectionLayout(section, 6);
    auto *row = new QHBoxLayout;
    row->addWidget(secondaryLabel(QStringLiteral("Clip volume"), captionFont(), section));
    row->addStretch(1);
    m_volumeText = secondaryLabel(QString(), captionFont(), section);
    m_volumeText->setObjectName(QStringLiteral("clip-volume-percent"));
    m_volumeText->setWordWrap(false);
    row->addWidget(m_volumeText);
    layout->addLayout(row);
    m_volume = new QSlider(Qt::Horizontal, section);
    m_volume->setObjectName(QStringLiteral("clip-volume"));
    m_volume->setAccessibleName(QStringLiteral("Clip volume"));
    m_volume->setRange(0, kVolumeSteps);
    // A click on the track jumps there and drags on from there: one gesture, one undo step. The
    // jump's value comes before the slider reports the press, so the drag begins at the press itself.
    moveToClickedPosition(m_volume);
    // Qt runs the filter installed last first, so this one sees a left press before any filter put
    // on the slider by the call above. The volume is therefore noted before the jump changes it.
    m_volume->installEventFilter(this);
    guardShowControl(m_volume);
    connect(m_volume, &QSlider::sliderPressed, this, &ClipInspectorSettings::volumeDragStarted);
    connect(m_volume, &QSlider::valueChanged, this, &ClipInspectorSettings::volumeValueChanged);
    connect(m_volume, &QSlider::sliderReleased, this, &ClipInspectorSettings::volumeDragEnded);
    layout->addWidget(m_volume);
    return section;
}

// Rounds to two decimals, then drops trailing zeros and a bare decimal point: 1.256 becomes
// "1.26", 2.5 goes from "2.50" to "2.5", and 10 goes from "10.00" through "10." to "10". The loop
// stops at the point, which protects the zeros of the whole number.
QString ClipInspectorSettings::formatEndFade(double seconds, const QLocale &locale)
{
    QString text = locale.toString(std::round(seconds * 100) / 100, 'f', 2);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    return text;
}

// Rounds to the nearest whole percent: 0.756 becomes "76%".
QString ClipInspectorSettings::formatVolume(double volume)
{
    return QString::number(std::lround(volume * 100)) + QLatin1Char('%');
}

// Looks the clip up afresh by id, because m_clip is a copy from the last showClip and may be
// behind the store. Gives nothing when no clip is shown or the library no longer has it.
std::optional<ClipRecord> ClipInspectorSettings::currentRecord() const
{
    if (!m_clip)
        return std::nullopt;
    const std::optional<ResolvedClip> found = m_library.clip(m_clip->record.id);
    return found ? std::optional<ClipRecord>(found->record) : std::nullopt;
}

void ClipInspectorSettings::showClip(const ResolvedClip &clip)
{
    if (m_clip && m_clip->record.id != clip.record.id && m_endFade->isModified()) {
        // Text typed for the clip shown until now goes to that clip, as leaving the field would have
        // done, and never to the clip shown next. Cleared first: the store's change notice comes back here.
        const QUuid typedFor = m_clip->record.id;
        m_endFade->setModified(false);
        storeEndFadeText(typedFor);
    }
    // From here on the handlers act on the new clip, so the old clip's typed fade had to be stored
    // before this. The title is remembered only afterwards, as that step reads m_clip.
    m_clip = clip;
    rememberTitleBeforeEdit();
    refresh();
}

// Entering the mode notes the title for Escape, and leaving it drops the note, so the next session
// starts from the title of that time. Focus is separate: setTitleFocused(true) works only after
// this call has set m_editing.
void ClipInspectorSettings::setEditing(bool editing)
{
    m_editing = editing;
    m_titleStack->setCurrentIndex(editing ? 1 : 0);
    if (editing)
        rememberTitleBeforeEdit();
    else
        m_titleBeforeEdit.reset();
    refresh();
}

// Keeps the first title noted for a clip. Typing stores each edit and brings showClip back here:
// if "Intro" has become "Intro 2", the note still says "Intro". Once another clip has been noted,
// returning to the first one takes a new note.
void ClipInspectorSettings::rememberTitleBeforeEdit()
{
    if (!m_editing || !m_clip || (m_titleBeforeEdit && m_titleBeforeEdit->clipID == m_clip->record.id))
        return;
    const std::optional<ClipRecord> record = currentRecord();
    m_titleBeforeEdit = TitleBeforeEdit{m_clip->record.id, record ? record->title : m_clip->record.title};
}

// Returns true when the key ended the edit, which keeps it from the line edit; other keys return
// false and are typed as usual. Shift is not among the excluded modifiers, so Shift+Return ends
// the edit too.
bool ClipInspectorSettings::endTitleEdit(const QKeyEvent &key)
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Nothing to store here: titleEdited has already stored each edit.
        break;
    case Qt::Key_Escape:
        // Must precede titleEditEnded, because ending the mode clears the remembered title. The id
        // check keeps one clip's title from being written to another.
        if (m_clip && m_titleBeforeEdit && m_titleBeforeEdit->clipID == m_clip->record.id)
            m_library.updateClipTitle(m_clip->record.id, QStringLiteral("Clip Name"), m_titleBeforeEdit->title);
        break;
    default:
        return false;
    }
    Q_EMIT titleEditEnded();
    return true;
}

// Focus is given only in editing mode, when the field's page is the one on show, and taken away
// only if the field has it.
void ClipInspectorSettings::setTitleFocused(bool focused)
{
    if (focused && m_editing)
        m_titleEditor->setFocus(Qt::OtherFocusReason);
    else if (!focused && m_titleEditor->hasFocus())
        m_titleEditor->clearFocus();
}

// The label's size already includes the scale, so it is marked as keeping its own size when fonts
// are scaled around it.
void ClipInspectorSettings::setScale(double scale)
{
    m_scale = scale;
    m_displayTitle->setFont(designFont(16 * scale, QFont::DemiBold));
    ui::keepOwnFontSize(m_displayTitle);
}

// The end fade is written with the locale's decimal sign, so a locale change means writing it
// again.
void ClipInspectorSettings::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        refresh();
}

void ClipInspectorSettings::refresh()
{
    if (!m_clip)
        return;
    const std::optional<ClipRecord> current = currentRecord();
    // Falls back to the copy in m_clip when the library no longer has the clip. The reference
    // points into current, which must live to the end of the method.
    const ClipRecord &record = current ? *current : m_clip->record;

    m_displayTitle->setText(clipDisplayTitle(record));
    setTextColor(m_displayTitle, titleColor(record.titleColor));
    const QString titleText = current ? current->title.value_or(QString()) : QString();
    // setText moves the cursor to the end. Text just typed comes back from the store unchanged,
    // and skipping it leaves the cursor where the operator is typing.
    if (m_titleEditor->text() != titleText)
        m_titleEditor->setText(titleText);
    m_filename->setText(record.filename);
    m_length->setText(formatTime(record.lastKnownDuration.value_or(0)));

    for (qsizetype i = 0; i < m_swatches.size(); ++i) {
        const bool selected = allClipTitleColors().at(i) == record.titleColor;
        m_swatches[i]->setProperty("accessibleValue", selected ? kSelected : QString());
        m_swatches[i]->setProperty("symbolName", selected ? kCheckmark : QString());
        m_swatches[i]->setAccessibleDescription(selected ? kSelected : QString());
        // Setting a dynamic property does not repaint the swatch, and paintEvent reads the
        // checkmark from it.
        m_swatches[i]->update();
    }
    for (qsizetype i = 0; i < m_endActions.size(); ++i) {
        QToolButton *button = m_endActions[i];
        const QString value = allEndActions().at(i) == record.endAction ? kSelected : QString();
        // Restyling is costly and the pane refreshes on every store change: only when the choice moved.
        const QVariant shown = button->property("accessibleValue");
        // On the first refresh the property is not set, so each button is written once, chosen or
        // not; later only buttons whose value differs are.
        if (shown.isValid() && shown.toString() == value)
            continue;
        button->setProperty("accessibleValue", value);
        button->setAccessibleDescription(value);
        button->setStyleSheet(value.isEmpty() ? QString()
                                              : QStringLiteral("QToolButton { color: palette(button-text); "
                                                               "background: rgba(255, 255, 255, 31); "
                                                               "border-radius: 7px; }"));
    }

    // Text the operator is typing stays until the field commits it.
    if (!(m_endFade->hasFocus() && m_endFade->isModified()))
        m_endFade->setText(formatEndFade(current ? current->endFadeSeconds : 0, locale()));

    m_volumeText->setText(formatVolume(record.volume));
    // During a drag the handle belongs to the operator; the percent text above still follows the
    // stored volume.
    if (!m_volume->isSliderDown()) {
        // setValue emits valueChanged, and the flag makes volumeValueChanged ignore it. Otherwise
        // merely showing a volume of 0.33333 would set the slider to 3333 and store 0.3333.
        m_showingVolume = true;
        m_volume->setValue(int(std::lround((current ? current->volume : 1.0) * kVolumeSteps)));
        m_showingVolume = false;
    }
}

void ClipInspectorSettings::titleEdited(const QString &text)
{
    // Stored exactly as typed, an empty text included; the store skips a text that changes nothing.
    if (m_clip)
        m_library.updateClipTitle(m_clip->record.id, QStringLiteral("Clip Name"), text);
}

// Reads the number by the widget's locale, so "2,5" is 2.5 where the comma is the decimal sign.
// Empty or unreadable text stores nothing. The clip is passed in because showClip stores text for
// the clip it is about to replace.
void ClipInspectorSettings::storeEndFadeText(const QUuid &clipID)
{
    bool ok = false;
    const double seconds = locale().toDouble(m_endFade->text(), &ok);
    if (ok)
        m_library.updateClipEndFadeSeconds(clipID, QStringLiteral("End Fade"), seconds);
}

// A stored 1.256 is shown as 1.26; tabbing through the field leaves 1.256 in the store.
void ClipInspectorSettings::commitEndFade()
{
    // Only typed text is stored: the field shows the value rounded to two decimals, and passing
    // through it must not round the stored value.
    if (m_endFade->isModified() && m_clip) {
        // After Return the field still has focus, and refresh leaves a focused, modified field
        // alone. Clearing the flag lets the stored value replace the typed text.
        m_endFade->setModified(false);
        storeEndFadeText(m_clip->record.id);
    }
    // The field shows what the store kept (a clamped value, or the old one for unreadable text).
    refresh();
}

bool ClipInspectorSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_titleEditor && event->type() == QEvent::KeyPress)
        return endTitleEdit(static_cast<QKeyEvent &>(*event));
    // Only notes the starting volume; the press still goes on to the slider.
    if (watched == m_volume && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        volumeDragStarted();
    return QWidget::eventFilter(watched, event);
}

// A mouse drag calls this twice, from the event filter and from sliderPressed. The first call's
// record is the one undo must return to, so the second leaves it.
void ClipInspectorSettings::volumeDragStarted()
{
    // Already set when the press began the drag; the record then has the jump's value.
    if (!m_volumeBefore)
        m_volumeBefore = currentRecord();
}

void ClipInspectorSettings::volumeValueChanged(int value)
{
    if (m_showingVolume)
        return;
    // The slider position becomes a volume from 0 to 1: 7500 gives 0.75. The second argument is
    // false during a drag, whose undo step volumeDragEnded registers, and true for a change
    // outside one, such as an arrow key.
    m_playback.applyClipVolumeToSelection(double(value) / kVolumeSteps, !m_volumeBefore.has_value(), m_library);
}

void ClipInspectorSettings::volumeDragEnded()
{
    if (m_volumeBefore)
        m_library.registerClipUndo(*m_volumeBefore, QStringLiteral("Clip Volume"));
    // Cleared so that the next drag notes its own starting volume and later key steps do not count
    // as part of this drag.
    m_volumeBefore.reset();
}
