/*
 * Joins the generic data location and a fixed name; mkpath also succeeds on an existing folder.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

QString appSupportDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dir = base + QStringLiteral("/ai.pindrove.quillrun");
    QDir().mkpath(dir);
    return dir;
}
