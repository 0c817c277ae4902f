#pragma once

#include <QString>

// Disk trouble on demand, for the program that links FileSystemFaults.cpp: it replaces the C
// library's opendir() and read() for the whole process (the application's own code included) and
// passes every call on to the real ones, after the fault or delay asked for here. Linked only into
// the programs that use it.
namespace FileSystemFaults
{

// The next listing of exactly this folder fails with err (EIO, EMFILE, ...); later ones succeed.
void failNextListing(const QString &folder, int err);
// Every listing of the folder or a folder below it takes delayMs first, as on a slow network drive,
// and is counted.
void slowListingsUnder(const QString &folder, int delayMs);
// How many folders at or below the slowListingsUnder() folder were opened for listing since it was set.
int listingsUnder();
// Every read() of this file (the file it is now, followed like open) takes delayMs first, as a cloud
// drive fetching the data, and is counted.
void slowReadsOf(const QString &path, int delayMs);
int readsOf();
// No more faults or delays.
void reset();

} // namespace FileSystemFaults
