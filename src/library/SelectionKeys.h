#pragma once

#include <QString>

// User-defaults keys of the remembered selection.
inline const QString kLastSelectedFolderKey = QStringLiteral("lastSelectedFolderRelPath");
inline const QString kLastSelectedClipKey = QStringLiteral("lastSelectedClipID");
