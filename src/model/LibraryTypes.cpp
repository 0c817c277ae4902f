/*
 * Supplies the shared helpers around the library's data types: enum names, new records and item
 * slots, tree lookups, tag and name matching, and the display of titles and times. Name lookups
 * compare nameKey results, so they all follow one rule for equality. File availability runs in a
 * chain: resolvedClips builds each URL with fileUrlInFolder, cloudState probes it, and
 * cloudStateOf turns the probe into a state.
 */
#include "model/LibraryTypes.h"

#include "platform/FileProbe.h"
#include "platform/NameKey.h"
#include "platform/NaturalSort.h"

#include <QFileInfo>

#include <cmath>

QString toString(EndAction action)
{
    switch (action) {
    case EndAction::Stop:
        return QStringLiteral("stop");
    case EndAction::Loop:
        return QStringLiteral("loop");
    case EndAction::Next:
        return QStringLiteral("next");
    }
    // Reached only by a value outside the enumerators, for example one made by a cast.
    return QStringLiteral("stop");
}

std::optional<EndAction> endActionFromString(const QString &raw)
{
    // Parsing searches the output of toString, so both directions share one spelling table. Text
    // that matches no action gives none, leaving the fallback to the caller.
    for (EndAction a : allEndActions()) {
        if (toString(a) == raw)
            return a;
    }
    return std::nullopt;
}

QList<EndAction> allEndActions()
{
    // endActionFromString searches just this list: an enumerator left out here could be written by
    // toString but not read back.
    return {EndAction::Stop, EndAction::Loop, EndAction::Next};
}

QString toString(ClipTitleColor color)
{
    switch (color) {
    case ClipTitleColor::Default:
        return QStringLiteral("default");
    case ClipTitleColor::Red:
        return QStringLiteral("red");
    case ClipTitleColor::Orange:
        return QStringLiteral("orange");
    case ClipTitleColor::Yellow:
        return QStringLiteral("yellow");
    case ClipTitleColor::Green:
        return QStringLiteral("green");
    case ClipTitleColor::Blue:
        return QStringLiteral("blue");
    case ClipTitleColor::Purple:
        return QStringLiteral("purple");
    case ClipTitleColor::Pink:
        return QStringLiteral("pink");
    }
    return QStringLiteral("default");
}

std::optional<ClipTitleColor> clipTitleColorFromString(const QString &raw)
{
    for (ClipTitleColor c : allClipTitleColors()) {
        if (toString(c) == raw)
            return c;
    }
    return std::nullopt;
}

QList<ClipTitleColor> allClipTitleColors()
{
    // As with the end actions, a color must be listed here for clipTitleColorFromString to
    // recognize it.
    return {ClipTitleColor::Default, ClipTitleColor::Red,  ClipTitleColor::Orange, ClipTitleColor::Yellow,
            ClipTitleColor::Green,   ClipTitleColor::Blue, ClipTitleColor::Purple, ClipTitleColor::Pink};
}

QString titleColorDisplayName(ClipTitleColor color)
{
    QString raw = toString(color);
    // Indexing the first character is valid because toString returns a non-empty word for every
    // input.
    raw[0] = raw[0].toUpper();
    return raw;
}

ClipRecord ClipRecord::newRecord(const QString &filename)
{
    ClipRecord record;
    // A fresh id per call keeps two records of the same filename distinct, which lookups by id
    // depend on.
    record.id = QUuid::createUuid();
    record.filename = filename;
    return record;
}

// Discards any earlier interleaving of known and unknown items. With two items and one unknown
// item the slots become known 0, known 1, unknown 0.
void SidecarFile::renumberItemSlots()
{
    itemSlots.clear();
    itemSlots.reserve(items.size() + unknownItems.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        itemSlots.append(ItemSlot::known(i));
    for (qsizetype j = 0; j < unknownItems.size(); ++j)
        itemSlots.append(ItemSlot::unknown(j));
}

// Depth-first search that tests the node itself before its children, so the first match in that
// order wins. The pointer refers into this tree and must not outlive a change to the children list
// that holds it.
const LibraryNode *LibraryNode::findNode(const QString &path) const
{
    if (relPath == path)
        return this;
    for (const LibraryNode &child : children) {
        if (const LibraryNode *found = child.findNode(path))
            return found;
    }
    return nullptr;
}

LibraryNode *LibraryNode::findNode(const QString &path)
{
    if (relPath == path)
        return this;
    // Search without writing, then take the matching child through the non-const accessor: that
    // detaches a children list shared with another copy of the tree before the caller writes to it.
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (std::as_const(children)[i].findNode(path))
            return children[i].findNode(path);
    }
    return nullptr;
}

// Replaces the whole node, children included; a path that is not in the tree changes nothing.
void LibraryNode::replaceNode(const QString &path, const LibraryNode &replacement)
{
    if (LibraryNode *target = findNode(path))
        *target = replacement;
}

// Lists parents before their descendants, siblings in stored order. Each element is a full node
// that still carries its own children.
QList<LibraryNode> LibraryNode::flattened() const
{
    QList<LibraryNode> out;
    out.append(*this);
    for (const LibraryNode &child : children)
        out.append(child.flattened());
    return out;
}

SidecarFile makeNewcomerRecords(const QStringList &audioFilenames, const QStringList &childFolderNames)
{
    QStringList files = audioFilenames;
    QStringList folders = childFolderNames;
    naturalSortStable(files);
    naturalSortStable(folders);
    SidecarFile sidecar;
    sidecar.childFolders = folders;
    sidecar.items.reserve(files.size());
    for (const QString &name : std::as_const(files))
        sidecar.items.append(ClipRecord::newRecord(name));
    // Slots are built last because they are counted from the final items list.
    sidecar.renumberItemSlots();
    return sidecar;
}

QString clipDisplayTitle(const ClipRecord &record)
{
    if (record.title) {
        const QString trimmed = record.title->trimmed();
        // A title of spaces alone counts as no title and falls through to the file name.
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return record.filename;
}

// Splits at commas, trims, and drops repeats regardless of case, keeping the first spelling and
// the order. "Rock, rock, ,Jazz" gives "Rock" and "Jazz".
QStringList parseTags(const QString &text)
{
    QStringList tags;
    QSet<QString> seen;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString key = trimmed.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        tags.append(trimmed);
    }
    return tags;
}

QSet<QString> normalizedTagSet(const QStringList &strings)
{
    QSet<QString> set;
    for (const QString &s : strings)
        set.insert(nameKey(s));
    return set;
}

std::optional<qsizetype> indexOfOtherRecord(const QList<ClipRecord> &records, const QString &name,
                                            const QUuid &excluding)
{
    const QString key = nameKey(name);
    for (qsizetype i = 0; i < records.size(); ++i) {
        // Skipping the excluded id lets a record be checked against the others without colliding
        // with its own name.
        if (records[i].id != excluding && nameKey(records[i].filename) == key)
            return i;
    }
    return std::nullopt;
}

std::optional<qsizetype> firstIndexIgnoringCase(const QString &name, const QStringList &in)
{
    const QString key = nameKey(name);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (nameKey(in[i]) == key)
            return i;
    }
    return std::nullopt;
}

void removeAllIgnoringCase(const QString &name, QStringList &from)
{
    // The key is computed before removal starts, so name may even refer to an element of the list
    // being changed.
    const QString key = nameKey(name);
    from.removeIf([&key](const QString &s) { return nameKey(s) == key; });
}

const QSet<QString> &supportedAudioExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
                                          QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("aac")};
    return extensions;
}

bool isSupportedAudioName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Rejects names without a dot (-1) and names whose only dot comes first (0), such as ".wav".
    // "Take.2.WAV" passes, as only the text after the last dot counts, in lower case.
    if (dot <= 0)
        return false;
    return supportedAudioExtensions().contains(name.mid(dot + 1).toLower());
}

QUrl fileUrlInFolder(const QUrl &folder, const QString &filename)
{
    // Both conditions must hold before a path is joined; the empty URL returned otherwise is what
    // cloudState reports as Missing.
    if (!isPlainFileName(filename) || !folder.isLocalFile())
        return {};
    QString dir = folder.toLocalFile();
    // A folder URL may come with or without a trailing slash; exactly one separator has to stand
    // before the file name.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return QUrl::fromLocalFile(dir + filename);
}

CloudState cloudState(const QUrl &fileUrl)
{
    if (fileUrl.isEmpty() || !fileUrl.isLocalFile())
        return CloudState::Missing;
    return cloudStateOf(probeFile(fileUrl.toLocalFile()));
}

QList<ResolvedClip> resolvedClips(const LibraryNode &folder)
{
    QList<ResolvedClip> clips;
    clips.reserve(folder.sidecar.items.size());
    for (const ClipRecord &item : folder.sidecar.items) {
        // A saved name that is not a plain file name gets no URL and counts as missing.
        const QUrl url = fileUrlInFolder(folder.url, item.filename);
        // Each clip is probed in turn, so the cost grows with the number of items, and the states
        // hold only for the moment of the call.
        clips.append(ResolvedClip{item, url, cloudState(url), folder.relPath});
    }
    return clips;
}

// The order of the tests decides the result. Remote is settled before readability, so a file with
// a size but no allocated blocks is Remote even when access is denied. A file of size 0 is Remote
// as well.
CloudState cloudStateOf(const FileProbe &probe)
{
    if (!probe.exists)
        return CloudState::Missing;
    if (probe.undecodableName) // there, but no path here can open it
        return CloudState::Unreadable;
    if (probe.size == 0)
        return CloudState::Remote;
    if (probe.size > 0 && probe.allocatedBlocks == 0)
        return CloudState::Remote;
    if (!probe.readable)
        return CloudState::Unreadable;
    return CloudState::Local;
}

// Drops fractions instead of rounding: 75.9 gives "1:15". From 3600 seconds on an hour field
// appears and minutes get two digits, so 3725 gives "1:02:05".
QString formatTime(double seconds)
{
    double whole = std::trunc(seconds);
    // Written as a negated comparison because every comparison with NaN is false; "whole <= 0"
    // would let NaN through to the integer conversion.
    if (!(whole > 0)) // negative, zero or NaN
        whole = 0;
    // Beyond any real clip length; keeps the integer conversion defined.
    if (whole > 1e15)
        whole = 1e15;
    const qint64 s = static_cast<qint64>(whole);
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString uuidString(const QUuid &id)
{
    // QUuid writes lower-case hex digits, hence the conversion.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString unavailableFileText(CloudState cloud)
{
    switch (cloud) {
    case CloudState::Missing:
        return QStringLiteral("File not found");
    case CloudState::Unreadable:
        return QStringLiteral("File cannot be read");
    // Listed by name instead of under a default, so a compiler that checks switches can point out
    // a state added later.
    case CloudState::Local:
    case CloudState::Remote:
        break;
    }
    return {};
}
