#pragma once

#include <QTest>

// A test program that includes this header runs in a keyring of its own: CTest starts it through
// scripts/with-keyring, which gives it a private D-Bus session bus and gnome-keyring with the default
// collection unlocked. Items it stores, replaces or locks are then never another test's, whatever runs
// beside it. Only a machine without the keyring's programs skips; a keyring that did not come up fails.
#define BELLWICK_REQUIRE_PRIVATE_KEYRING()                                                                             \
    do {                                                                                                               \
        const QByteArray keyring = qgetenv("BELLWICK_KEYRING");                                                        \
        if (keyring == "none")                                                                                         \
            QSKIP("dbus-daemon, gnome-keyring-daemon or secret-tool is not installed on this machine");                \
        if (keyring != "private")                                                                                      \
            QFAIL("no keyring of this program's own: start it through scripts/with-keyring");                          \
    } while (false)
