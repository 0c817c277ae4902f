/*
 * Cuts one-line text to the room its widget has at this moment, while the widget itself keeps the
 * whole text. In the label, the picker and the button, shownText() measures that room afresh at
 * each call, and both painting and the tool tip go through it, so the tip agrees with what is
 * drawn. A resize or a font change refreshes the tip, because either can alter the fit. The
 * minimum size hints ask for little more than an ellipsis, which is what lets a layout squeeze
 * these widgets below their text.
 */
#include "ui/ElidingText.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace ui
{

namespace
{
const QString kEllipsis = QStringLiteral("\u2026");
} // namespace

void ElisionToolTip::update(QWidget *widget, const QString &shown, const QString &whole)
{
    // Differing strings are the sign of a cut: elidedText() returns the text unchanged when it
    // fits.
    const QString tip = shown != whole ? whole : m_own;
    if (widget->toolTip() == tip)
        return;
    // setToolTip() sends QEvent::ToolTipChange before it returns, so the flag has to be up around
    // the call. Without it noteChange() would take the whole text for the widget's own tip and
    // keep showing it after the text fits again.
    m_setting = true;
    widget->setToolTip(tip);
    m_setting = false;
}

void ElisionToolTip::noteChange(const QWidget *widget)
{
    if (!m_setting)
        m_own = widget->toolTip();
}

// --- ElidingLabel ---

ElidingLabel::ElidingLabel(QWidget *parent) : QLabel(parent)
{
    // The text is measured and drawn as literal characters, so markup must not be interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

ElidingLabel::ElidingLabel(const QString &text, QWidget *parent) : ElidingLabel(parent)
{
    setText(text);
}

QString ElidingLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidingLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone: the rest of the text gives way to its neighbours.
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(kEllipsis) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    // QLabel's own painting is not called, as it would draw the uncut text().
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidingLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
    if (event->type() == QEvent::ToolTipChange)
        m_toolTip.noteChange(this);
}

void ElidingLabel::updateToolTip()
{
    m_toolTip.update(this, shownText(), text());
}

// --- ElidingComboBox ---

ElidingComboBox::ElidingComboBox(QWidget *parent) : QComboBox(parent)
{
    // A new choice can change the fit without any resize.
    connect(this, &QComboBox::currentTextChanged, this, [this] { updateToolTip(); });
}

// The part of the edit field left for text. With a field 100 pixels wide and a 16-pixel icon, 16 +
// 4 go on the left and 2 on the right, leaving 78.
QRect ElidingComboBox::textRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect rect = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (!option.currentIcon.isNull())
        rect.setLeft(rect.left() + option.iconSize.width() + 4);
    // The styles leave a little room before the arrow.
    return rect.adjusted(0, 0, -2, 0);
}

QString ElidingComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect().width());
}

QSize ElidingComboBox::minimumSizeHint() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Two letters and the ellipsis stay readable; the style then adds its frame and arrow to this
    // width.
    const QSize content(fontMetrics().horizontalAdvance(QStringLiteral("Sy") + kEllipsis) + 4,
                        QComboBox::minimumSizeHint().height());
    const QSize least = style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
    // A picker with very short items may prefer less than that width, and its minimum must not
    // exceed its preferred size.
    return {qMin(least.width(), sizeHint().width()), QComboBox::minimumSizeHint().height()};
}

void ElidingComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only the style option gets the cut text; currentText() stays whole.
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidingComboBox::resizeEvent(QResizeEvent *event)
{
    QComboBox::resizeEvent(event);
    updateToolTip();
}

void ElidingComboBox::changeEvent(QEvent *event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
    if (event->type() == QEvent::ToolTipChange)
        m_toolTip.noteChange(this);
}

void ElidingComboBox::updateToolTip()
{
    m_toolTip.update(this, shownText(), currentText());
}

// --- ElidingButton ---

ElidingButton::ElidingButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
}

// With contents 100 pixels wide and a 16-pixel icon, 100 - (16 + 4) leaves 80 for the text.
int ElidingButton::textRoom() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
    if (!option.icon.isNull())
        room -= option.iconSize.width() + 4;
    return room;
}

QString ElidingButton::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRoom());
}

QSize ElidingButton::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QSize content(fontMetrics().horizontalAdvance(QStringLiteral("Re") + kEllipsis), fontMetrics().height());
    const int least = style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this).width();
    // Capped as in the picker, so a button with a one-letter text can still be as small as it
    // prefers.
    return {qMin(least, sizeHint().width()), sizeHint().height()};
}

void ElidingButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void ElidingButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    updateToolTip();
}

void ElidingButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateToolTip();
    if (event->type() == QEvent::ToolTipChange)
        m_toolTip.noteChange(this);
}

void ElidingButton::updateToolTip()
{
    m_toolTip.update(this, shownText(), text());
}

} // namespace ui
