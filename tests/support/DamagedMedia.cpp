/*
 * Builds paths under a directory fixed at compile time, without checking that they exist.
 */
#include "support/DamagedMedia.h"

QString damagedMediaDir()
{
    return QStringLiteral(BELLWICK_DAMAGED_MEDIA_DIR);
}

QString damagedMediaFile(const QString &name)
{
    return damagedMediaDir() + QLatin1Char('/') + name;
}
