#include "platform/NaturalSort.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace
{

const QCollator &collator()
{
    // QCollator is not safe to share between threads; one per thread.
    thread_local QCollator c = [] {
        QCollator made{QLocale(QLocale::English, QLocale::UnitedStates)};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setIgnorePunctuation(false);
        return made;
    }();
    return c;
}

} // namespace

QString foldForSearch(const QString &text)
{
    // Most names are plain ASCII, for which the folding is just lower-casing.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar ch) { return ch.unicode() < 0x80; });
    if (ascii)
        return text.toLower();
    // Decompose, drop combining marks, then case-fold: "Íntro" contains "intro".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        const auto cat = ch.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        out.append(ch);
    }
    return out.toCaseFolded();
}

int naturalCompare(const QString &a, const QString &b)
{
    return collator().compare(a, b);
}

void naturalSortStable(QStringList &names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return naturalCompare(a, b) < 0; });
}

bool localizedStandardContains(const QString &haystack, const QString &needle)
{
    if (needle.isEmpty())
        return false;
    return foldForSearch(haystack).contains(foldForSearch(needle));
}
