#include "views/Icons.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QVariant>

// The icon set is compiled into this static library; nothing else references it, so register it here.
static void initIconResource()
{
    Q_INIT_RESOURCE(icons);
}

QIcon bellwickIcon(const QString &symbolName)
{
    static const bool registered = (initIconResource(), true);
    Q_UNUSED(registered);
    const QString path = QStringLiteral(":/icons/%1.svg").arg(symbolName);
    if (QFile::exists(path))
        return QIcon(path);
    return QIcon::fromTheme(symbolName);
}

void setSymbolName(QWidget *widget, const QString &symbolName)
{
    widget->setProperty("symbolName", symbolName);
    const QIcon icon = bellwickIcon(symbolName);
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setIcon(icon);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        label->setPixmap(icon.pixmap(16, 16));
}
