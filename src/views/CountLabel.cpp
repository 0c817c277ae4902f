#include "views/CountLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

CountLabel::CountLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
}

void CountLabel::setCount(qsizetype count, qsizetype most)
{
    m_most = std::max({count, most, qsizetype(0)});
    // A label of fixed size keeps a new text to itself; the size follows only when it must.
    setText(QString::number(count));
    fitWidth();
}

void CountLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitWidth();
}

void CountLabel::fitWidth()
{
    // Measured here rather than asked of the label: a label of fixed size goes on hinting that size.
    // Every count up to the largest gets the width of the widest count of as many digits.
    const QFontMetrics metrics(font());
    int digit = 0;
    QChar widestDigit = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c) {
        if (metrics.horizontalAdvance(QLatin1Char(c)) > digit) {
            digit = metrics.horizontalAdvance(QLatin1Char(c));
            widestDigit = QLatin1Char(c);
        }
    }
    const QString widest(QString::number(m_most).size(), widestDigit);
    const QSize textSize =
        metrics.size(Qt::TextSingleLine, widest).expandedTo(metrics.size(Qt::TextSingleLine, text()));
    const QMargins margins = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    setFixedSize(textSize.grownBy(margins));
}
