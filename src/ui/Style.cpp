#include "ui/Style.h"

#include <QEvent>

namespace ui
{

namespace
{
// A layout asks a wrapping label for its height only for the width it offers first; a label that is
// then given another width (a centred column, a resized window) would keep a height for the wrong
// width and lose its last lines. This sets the minimum height from the width the label really has.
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
        const int width = label->width() > 0 ? label->width() : label->sizeHint().width();
        const int needed = label->text().isEmpty() ? 0 : label->heightForWidth(width);
        if (needed > 0 && label->minimumHeight() != needed)
            label->setMinimumHeight(needed);
    }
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
