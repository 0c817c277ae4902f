#pragma once

#include <QString>

// The damaged and odd media files kept in tests/fuzz/corpus (made by tests/fuzz/make-corpus): files
// joined from parts of another layout or rate, lying or cut lengths, non-finite float samples.
QString damagedMediaDir();
QString damagedMediaFile(const QString &name);
