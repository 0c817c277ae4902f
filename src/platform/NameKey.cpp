#include "platform/NameKey.h"

QString nameKey(const QString &name)
{
    // Pure ASCII names (most of them) are already NFC; skip the normalization pass for them.
    bool ascii = true;
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return name.toLower();
    return name.normalized(QString::NormalizationForm_C).toLower();
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

namespace
{

// The length of the valid UTF-8 sequence at p (1 to 4), or 0 when the byte there starts none: a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a value past U+10FFFF.
qsizetype utf8SequenceLength(const uchar *p, qsizetype left)
{
    const uchar b = p[0];
    if (b < 0x80)
        return 1;
    qsizetype length = 0;
    uchar low = 0x80, high = 0xbf; // the range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        low = b == 0xe0 ? 0xa0 : 0x80;
        high = b == 0xed ? 0x9f : 0xbf;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    }
    return length;
}

bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = utf8SequenceLength(p + i, bytes.size() - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString fileNameFromBytes(const QByteArray &bytes, bool *undecodable)
{
    const bool valid = isValidUtf8(bytes);
    if (undecodable)
        *undecodable = !valid;
    if (valid)
        return QString::fromUtf8(bytes);
    QString name;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = utf8SequenceLength(p + i, bytes.size() - i);
        if (n == 0 || p[i] == '\\') {
            name += QString::asprintf("\\x%02X", unsigned(p[i]));
            ++i;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + i, n);
        i += n;
    }
    return name;
}

std::optional<QByteArray> undecodableNameBytes(const QString &name)
{
    if (!name.contains(QLatin1String("\\x")))
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size();) {
        if (name[i] != QLatin1Char('\\')) {
            const qsizetype n = name[i].isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
            bytes += name.mid(i, n).toUtf8();
            i += n;
            continue;
        }
        if (i + 3 >= name.size())
            return std::nullopt;
        const int high = hexValue(name[i + 2]);
        const int low = hexValue(name[i + 3]);
        if (name[i + 1] != QLatin1Char('x') || high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 4;
    }
    // Only a name that really had to be escaped: an escape-like text in a valid name is just text.
    if (isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}
