#pragma once

#include <QFont>
#include <QHash>
#include <QHashFunctions>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <memory>

class QTextLayout;

// Draws the clip table's cells. The icon-only cells (end action, availability badge) show their icon
// centred. A text cell is drawn as the style draws it, but its text is shaped, elided and laid out once
// and then drawn from that layout for as long as the text, its font, its alignment and the cell's size
// stay the same: a search or a wheel step repaints every visible row, and shaping each cell's text
// anew on every repaint costs the GUI thread more than everything else the repaint does.
class ClipCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct TextKey {
        QString text;
        QFont font;
        QSize area;
        int alignment = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        Qt::TextElideMode elideMode = Qt::ElideNone;
        friend bool operator==(const TextKey &, const TextKey &) = default;
        friend size_t qHash(const TextKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.text, key.font, key.area.width(), key.area.height(), key.alignment,
                              int(key.direction), int(key.elideMode));
        }
    };
    struct LaidOutText {
        std::shared_ptr<const QTextLayout> layout; // none for texts the style draws itself (several lines)
        qreal top = 0;                             // the first line's top, from the text area's top
    };

    void paintIconCell(QPainter *painter, const QStyleOptionViewItem &option, const QStyleOptionViewItem &cell) const;
    const LaidOutText &laidOut(const QStyleOptionViewItem &cell, const QSize &area) const;

    // Bounded: a screenful of rows needs a few hundred; past the bound the cache starts again.
    mutable QHash<TextKey, LaidOutText> m_texts;
};
