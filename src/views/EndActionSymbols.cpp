#include "views/EndActionSymbols.h"

#include "views/SystemColors.h"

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
        return systemcolor::blue();
    case EndAction::Next:
        return systemcolor::green();
    case EndAction::Stop:
        break;
    }
    return QColor(Qt::white);
}
