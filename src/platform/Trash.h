#pragma once

#include <QString>

// The freedesktop Trash (QFile::moveToTrash, which honours XDG_DATA_HOME). A file on a mount where no
// Trash can be used is refused with an error text: it is never deleted for good in its place.

struct TrashResult {
    bool ok = false;
    QString trashedPath; // where the item now lies inside the Trash
    QString error;       // what went wrong, for the operator
};

// Moves the item itself (a symbolic link is not followed, and one whose target is gone goes too) into
// the Trash.
TrashResult moveToTrash(const QString &path);

// Moves a trashed item back to originalPath and removes its ".trashinfo", so a file manager shows no
// entry for it in the Trash any more. Refuses, changing nothing, when the item's ".trashinfo" does not
// name originalPath (another item now has that name in the Trash) or something now occupies originalPath.
bool restoreFromTrash(const QString &trashedPath, const QString &originalPath, QString *error = nullptr);
