#pragma once

#include <QString>

// The in-process notification names through which menu commands, the key monitor and the
// application reach the main window. Posted on the application's Notifications object.
namespace appnote
{
inline const QString chooseLibrary = QStringLiteral("ai.pindrove.bellwick.chooseLibrary");
inline const QString willTerminate = QStringLiteral("ai.pindrove.bellwick.willTerminate");
// Never posted: the key monitor runs the delegate's stop action for Ctrl+Period instead.
inline const QString keyStop = QStringLiteral("ai.pindrove.bellwick.key.stop");
inline const QString keySpace = QStringLiteral("ai.pindrove.bellwick.key.space");
inline const QString keyReturn = QStringLiteral("ai.pindrove.bellwick.key.return");
inline const QString keyLeft = QStringLiteral("ai.pindrove.bellwick.key.left");
inline const QString keyRight = QStringLiteral("ai.pindrove.bellwick.key.right");
inline const QString keyEscape = QStringLiteral("ai.pindrove.bellwick.key.escape");
inline const QString keyRecue = QStringLiteral("ai.pindrove.bellwick.key.recue");
inline const QString keyDelete = QStringLiteral("ai.pindrove.bellwick.key.delete");
} // namespace appnote
