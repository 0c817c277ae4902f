/*
 * Each lookup switches on the end action; Stop leaves the switch for the shared last return, which
 * also gives a value outside the enum the stop symbol and white.
 */
#include "views/EndActionSymbols.h"

#include "ui/Palette.h"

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
        return ui::color::blue();
    case EndAction::Next:
        return ui::color::green();
    case EndAction::Stop:
        break;
    }
    return QColor(Qt::white);
}
