#pragma once

#include "model/JsonValue.h"
#include "platform/FileProbe.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

// What happens when playback reaches the end of a clip.
enum class EndAction { Stop, Loop, Next };
QString toString(EndAction action);
std::optional<EndAction> endActionFromString(const QString &raw); // exact, case-sensitive
QList<EndAction> allEndActions();

enum class ClipTitleColor { Default, Red, Orange, Yellow, Green, Blue, Purple, Pink };
QString toString(ClipTitleColor color);
std::optional<ClipTitleColor> clipTitleColorFromString(const QString &raw); // exact, case-sensitive
QList<ClipTitleColor> allClipTitleColors();
QString titleColorDisplayName(ClipTitleColor color); // "Default", "Red", ...

// Availability of a clip's file.
enum class CloudState { Local, Remote, Missing, Unreadable };

// What a clip's row and a refused play say of a file that is gone or cannot be read; empty for the others.
QString unavailableFileText(CloudState cloud);

// A named time in a clip (a bookmark).
struct ZezUrurozer {
    QUuid id;
    QString name;
    double seconds = 0;
    QMap<QString, JsonValue> unknownKeys;

    friend bool operator==(const ZezUrurozer &, const ZezUrurozer &) = default;
};

// One playlist entry of a folder's sidecar.
struct ClipRecord {
    QUuid id;
    QString filename;
    std::optional<QString> title;
    ClipTitleColor titleColor = ClipTitleColor::Default;
    QString notes;
    QStringList tags;
    std::optional<double> addedAt; // seconds since 1970-01-01 00:00:00 UTC
    std::optional<QUuid> recordingID;
    EndAction endAction = EndAction::Stop;
    double volume = 1.0;
    double endFadeSeconds = 0;
    QList<ZezUrurozer> bookmarks;
    std::optional<double> pausePositionSeconds;
    std::optional<double> lastKnownDuration;
    std::optional<qint64> lastKnownFileSize;
    QMap<QString, JsonValue> unknownKeys;

    // The one constructor used wherever a file becomes a new playlist entry.
    static ClipRecord newRecord(const QString &filename);

    friend bool operator==(const ClipRecord &, const ClipRecord &) = default;
};

// The decoded sidecar of one folder.
struct SidecarFile {
    struct ItemSlot {
        enum class Kind { Known, Unknown };
        Kind kind = Kind::Known;
        qint64 index = 0;
        static ItemSlot known(qint64 i) { return {Kind::Known, i}; }
        static ItemSlot unknown(qint64 i) { return {Kind::Unknown, i}; }
        friend bool operator==(const ItemSlot &, const ItemSlot &) = default;
    };

    qint64 schemaVersion = 1;
    std::optional<QString> displayName;
    QStringList childFolders;
    QStringList ignoredFilenames;
    QList<ClipRecord> items;
    QMap<QString, JsonValue> unknownTopLevel;
    QList<JsonValue> unknownItems;
    QList<ItemSlot> itemSlots;

    // Rebuilds the slots as known(0..n-1) followed by unknown(0..m-1), after items changed in
    // number or order.
    void renumberItemSlots();

    friend bool operator==(const SidecarFile &, const SidecarFile &) = default;
};

// One audio file found in a folder. fileSize and duration are present together, only for a local
// file that opens as audio.
struct DiskAudio {
    QString filename;
    std::optional<qint64> fileSize;
    std::optional<double> duration;

    friend bool operator==(const DiskAudio &, const DiskAudio &) = default;
};

// A clip record joined with its file. url is empty when the record's file name is not a plain name
// inside its folder (such a name is never resolved to a path).
struct ResolvedClip {
    ClipRecord record;
    QUrl url;
    CloudState cloud = CloudState::Missing;
    QString folderRelPath;

    friend bool operator==(const ResolvedClip &, const ResolvedClip &) = default;
};

// One scanned folder of a media-root tree, identified by relPath.
struct LibraryNode {
    QUrl url;
    QString relPath;
    QString name;
    SidecarFile sidecar;
    QList<LibraryNode> children;
    QList<ResolvedClip> clips;
    QList<DiskAudio> diskAudioFiles;
    QStringList newcomerFilenames;
    bool hadPersistedSidecar = false;

    const LibraryNode *findNode(const QString &path) const;
    LibraryNode *findNode(const QString &path);
    void replaceNode(const QString &path, const LibraryNode &replacement);
    QList<LibraryNode> flattened() const;

    friend bool operator==(const LibraryNode &, const LibraryNode &) = default;
};

// The default sidecar of a folder without one: names sorted naturally, one new record per file.
SidecarFile makeNewcomerRecords(const QStringList &audioFilenames, const QStringList &childFolderNames);

// Trimmed title when non-empty, else the file name as stored.
QString clipDisplayTitle(const ClipRecord &record);

QStringList parseTags(const QString &text);
QSet<QString> normalizedTagSet(const QStringList &strings);

// Name lookups by name key (NFC, lower-case).
std::optional<qsizetype> indexOfOtherRecord(const QList<ClipRecord> &records, const QString &name,
                                            const QUuid &excluding);
std::optional<qsizetype> firstIndexIgnoringCase(const QString &name, const QStringList &in);
void removeAllIgnoringCase(const QString &name, QStringList &from);

// "wav", "aiff", "aif", "mp3", "m4a", "aac".
const QSet<QString> &supportedAudioExtensions();
bool isSupportedAudioName(const QString &name);

// The file URL of a name inside a folder; empty when the name is not a plain file name, so a
// synced sidecar can never point Bellwick at a file outside the folder.
QUrl fileUrlInFolder(const QUrl &folder, const QString &filename);

// Availability probe of a file; an empty URL is missing.
CloudState cloudState(const QUrl &fileUrl);
// The availability rules applied to what lstat and access found.
CloudState cloudStateOf(const FileProbe &probe);
// The folder's sidecar entries with their file URLs and availability, probed on disk now.
QList<ResolvedClip> resolvedClips(const LibraryNode &folder);

QString formatTime(double seconds);

// Canonical upper-case UUID string, as sidecars and relative paths use it.
QString uuidString(const QUuid &id);
