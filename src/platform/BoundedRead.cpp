#include "platform/BoundedRead.h"

#include <QFile>

std::optional<QByteArray> readFileWithLimit(const QString &path, qint64 limit, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return std::optional<QByteArray>();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QString tooLarge = QStringLiteral("the file is larger than %1 bytes").arg(limit);
    if (file.size() > limit)
        return fail(tooLarge);
    // The size can grow after the check (or be unknown for special files): read one byte past the limit.
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (bytes.size() > limit)
        return fail(tooLarge);
    return bytes;
}
