#include "views/EndActionSymbols.h"

QString endActionSymbol(EndAction action)
{
    switch (action) {
    case EndAction::Loop:
        return QStringLiteral("repeat");
    case EndAction::Next:
        return QStringLiteral("arrow.right");
    case EndAction::Stop:
        break;
    }
    return QStringLiteral("stop.fill");
}

QColor endActionTint(EndAction action)
{
    switch (action) {
    case EndAction::Loop:
        return QColor(10, 132, 255);
    case EndAction::Next:
        return QColor(48, 209, 88);
    case EndAction::Stop:
        break;
    }
    return QColor(Qt::white);
}
