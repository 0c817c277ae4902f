#include "ui/Style.h"

#include <QEvent>

namespace ui
{

namespace
{
// A layout asks a wrapping label for its height only for the width it offers first; a label that is
// then given another width (a centred column, a resized window) would keep a height for the wrong
// width and lose its last lines. This sets the minimum height from the width the label really has,
// while it is shown.
class WrappedHeightKeeper : public QObject
{
public:
    static WrappedHeightKeeper *instance()
    {
        static auto *keeper = new WrappedHeightKeeper;
        return keeper;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::Show:
        case QEvent::Paint: // the text changed: QLabel repaints, but sends no event of its own
            fit(static_cast<QLabel *>(watched));
            break;
        default:
            break;
        }
        return false;
    }

    static void fit(QLabel *label)
    {
        // A hidden label's width is not the one it will be shown at (a page of a stack not shown has
        // never been laid out): it asks for nothing until it is shown, as when it was first built.
        if (!label->isVisible()) {
            label->setProperty(kFittedFor, QVariant());
            if (label->minimumHeight() != 0)
                label->setMinimumHeight(0);
            return;
        }
        const int width = label->width() > 0 ? label->width() : label->sizeHint().width();
        // Worked out again only when what it depends on changed: a paint must not start a layout pass.
        const QString basis =
            QString::number(width) + QLatin1Char('|') + label->font().key() + QLatin1Char('|') + label->text();
        if (label->property(kFittedFor).toString() == basis)
            return;
        label->setProperty(kFittedFor, basis);
        // A label's height for a width is never less than its minimum height: without this, the height
        // found for a larger font (a larger UI size, a narrower pane) would stay after it shrinks again.
        const int kept = label->minimumHeight();
        label->setMinimumHeight(0);
        const int needed = label->text().isEmpty() ? 0 : label->heightForWidth(width);
        label->setMinimumHeight(needed > 0 ? needed : kept);
    }

private:
    static constexpr char kFittedFor[] = "ui.wrappedHeightFor";
};
} // namespace

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void keepWrappedHeight(QLabel *label)
{
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->removeEventFilter(WrappedHeightKeeper::instance());
    label->installEventFilter(WrappedHeightKeeper::instance());
    WrappedHeightKeeper::fit(label);
}

QLabel *wrappingLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    keepWrappedHeight(label);
    return label;
}

QLabel *secondaryLabel(const QString &text, const QFont &font, QWidget *parent)
{
    QLabel *label = wrappingLabel(text, font, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(headlineFont());
    return label;
}

} // namespace ui
