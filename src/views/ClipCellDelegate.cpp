#include "views/ClipCellDelegate.h"

#include "views/ClipTableModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

namespace
{
constexpr qsizetype kMaxLaidOutTexts = 2048;

bool isIconColumn(int column)
{
    return column == clipColumnIndex(QStringLiteral("end")) || column == clipColumnIndex(QStringLiteral("badge"));
}

// The cells whose text this delegate can draw exactly as the style would: one line, no wrapping, no
// focus frame or editor around it (the focus frame's place depends on the text), and no text that
// holds the alternatives of a variable-length string.
bool drawsOwnText(const QStyleOptionViewItem &cell)
{
    constexpr QChar kVariantSeparator(0x9c);
    return !cell.text.isEmpty() && !(cell.state & (QStyle::State_HasFocus | QStyle::State_Editing)) &&
           !(cell.features & (QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator)) &&
           cell.decorationPosition == QStyleOptionViewItem::Left && !cell.text.contains(kVariantSeparator);
}

// Lays the text out in lines of that width from the top, as the style does before it draws.
void layOutLines(QTextLayout &layout, int width)
{
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
}
} // namespace

void ClipCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    if (isIconColumn(index.column())) {
        paintIconCell(painter, option, cell);
        return;
    }
    if (!drawsOwnText(cell)) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    // The background, selection and icon as the style draws them; the text's place does not depend
    // on the text when the icon stands before it.
    QStyleOptionViewItem background = cell;
    background.text.clear();
    background.features &= ~QStyleOptionViewItem::HasDisplay;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area =
        style->subElementRect(QStyle::SE_ItemViewItemText, &background, widget).adjusted(margin, 0, -margin, 0);
    const LaidOutText &text = laidOut(cell, area.size());
    if (!text.layout) {
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        return;
    }
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(cell.rect);
    painter->setPen(
        cell.palette.color(group, cell.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    text.layout->draw(painter, QPointF(area.left(), area.top() + text.top));
    painter->restore();
}

const ClipCellDelegate::LaidOutText &ClipCellDelegate::laidOut(const QStyleOptionViewItem &cell,
                                                               const QSize &area) const
{
    TextKey key{cell.text, cell.font, area, int(cell.displayAlignment), cell.direction, cell.textElideMode};
    const auto found = m_texts.constFind(key);
    if (found != m_texts.cend())
        return *found;
    if (m_texts.size() >= kMaxLaidOutTexts)
        m_texts.clear();

    QTextOption options;
    options.setWrapMode(QTextOption::ManualWrap);
    options.setTextDirection(cell.direction);
    options.setAlignment(QStyle::visualAlignment(cell.direction, cell.displayAlignment));
    QTextLayout whole(cell.text, cell.font);
    whole.setTextOption(options);
    layOutLines(whole, area.width());
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, cell.displayAlignment,
                                             whole.boundingRect().size().toSize(), QRect(QPoint(), area));
    LaidOutText text;
    // Several lines, or a line that would sit wholly above the cell: left to the style.
    if (whole.lineCount() == 1 && placed.top() + whole.lineAt(0).height() > 0) {
        const bool elided = whole.lineAt(0).naturalTextWidth() > area.width();
        auto layout = std::make_shared<QTextLayout>(
            elided ? QFontMetrics(cell.font).elidedText(cell.text, cell.textElideMode, area.width()) : cell.text,
            cell.font);
        layout->setTextOption(options);
        // Otherwise the layout drops its glyphs at the end and shapes the text again at every draw.
        layout->setCacheEnabled(true);
        layOutLines(*layout, area.width());
        text.layout = std::move(layout);
        text.top = placed.top();
    }
    return *m_texts.insert(std::move(key), std::move(text));
}

void ClipCellDelegate::paintIconCell(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QStyleOptionViewItem &cell) const
{
    QStyleOptionViewItem background = cell;
    const QIcon icon = background.icon;
    background.icon = QIcon();
    background.text.clear();
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget *widget = option.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    QRect iconRect(QPoint(), option.decorationSize);
    iconRect.moveCenter(option.rect.center());
    // On a selected row the symbol takes the on-selection tint: a blue loop would vanish on the blue row.
    const bool selected = option.state & QStyle::State_Selected;
    icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
}
