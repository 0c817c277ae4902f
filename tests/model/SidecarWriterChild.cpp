// The writer process of the crash test: writes sidecars through the real writer, one version after
// another, round the folders given, and says so on stdout ("begin N", "done N"). After its first
// completed write it waits for one byte on stdin, so the test can look at the folder while nothing
// writes; then it writes on until it is killed.
//
// Arguments: the media folders, then the first version number.

#include "SidecarCrashVersions.h"
#include "model/SidecarWriter.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

namespace
{

void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.constData() + done, size_t(text.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return 64;
    const int first = args.takeLast().toInt();
    for (int version = first;; ++version) {
        const int folder = version % int(args.size());
        say("begin " + QByteArray::number(version));
        try {
            writeSidecarFile(crashVersion(folder, version), QUrl::fromLocalFile(args[folder]));
        } catch (const SidecarWriteError &e) {
            say(QByteArray("error ") + e.what());
            return 2;
        }
        say("done " + QByteArray::number(version));
        if (version == first) {
            char go = 0;
            if (::read(STDIN_FILENO, &go, 1) != 1)
                return 0;
        }
    }
}
