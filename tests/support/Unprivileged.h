#pragma once

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// A test program that includes this header runs as an ordinary user: CTest starts it through
// scripts/as-user, which drops root to "nobody". Root reads every file, so a permission path (an
// unreadable file, folder or sidecar) tested as root would pass without ever being reached; such a test
// fails instead.
#define BELLWICK_REQUIRE_UNPRIVILEGED()                                                                     \
    do {                                                                                                    \
        if (::geteuid() == 0)                                                                               \
            QFAIL("running as root, which reads every file: start this program through scripts/as-user"); \
    } while (false)

// Gives a file or folder these permission bits; false when it could not.
inline bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
