#pragma once

#include <QString>

// The private copies of recordings made for upload ("<UUID>.audio" in the temporary folder), known
// by the run that made them, so that every way out of the application removes them: the run's own
// end, a service closing with runs still going (quit), and, for copies a crashed or killed process
// left behind, the next start-up. Safe to call from any thread.
namespace UploadCopies
{

// The copy's path for a new upload in the temporary folder.
QString newPath();
// Registers the path for the run identified by owner.
void claim(const QString &path, const void *owner);
// Creates the registered copy (mode 0600, never an existing file) and returns its open descriptor,
// or -1 with errno set; ECANCELED once its owner has gone.
int create(const QString &path);
// Removes the copy and forgets it.
void release(const QString &path);
// Removes and forgets every copy of that run.
void releaseOwnedBy(const void *owner);
// Removes the copies of this application left in the folder by a process that is gone: every
// "<UUID>.audio" file not registered here, held by no other running process and not written to within
// the last minute. Returns how many were removed.
int removeStale(const QString &folder);

} // namespace UploadCopies
