#include "views/Icons.h"

#include <QAbstractButton>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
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

QIcon tintedIcon(const QString &symbolName, const QColor &tint)
{
    static QHash<QString, QIcon> cache;
    const QString key = symbolName + QLatin1Char('|') + tint.name(QColor::HexArgb);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    const QIcon source = bellwickIcon(symbolName);
    QIcon tinted;
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap = source.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        painter.end();
        tinted.addPixmap(pixmap);
    }
    cache.insert(key, tinted);
    return tinted;
}
