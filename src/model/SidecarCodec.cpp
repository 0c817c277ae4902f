/*
 * Converts between a sidecar's bytes and a SidecarFile. On the way in, parseSidecarData brings
 * wide text to UTF-8, lets Qt parse it and hands the top-level object to decodeSidecarObject; on
 * the way out, encodeSidecarObject rebuilds the JSON object. Text that is broken, not JSON or not
 * an object throws, while a field of the wrong type falls back to a default. Keys and playlist
 * entries not recognised here are set aside while decoding and put back while encoding, so a load
 * followed by a save keeps them. That depends on the key sets, the decoders and the encoders
 * naming the same keys.
 */
#include "model/SidecarCodec.h"

#include "platform/BoundedRead.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>

#include <cmath>

namespace
{

// Must match the keys that decodeSidecarObject reads and encodeSidecarObject writes. A key listed
// here but not encoded would vanish on the next save, because unknownEntries no longer keeps it.
const QSet<QString> &sidecarTopLevelKeys()
{
    static const QSet<QString> keys{QStringLiteral("schemaVersion"), QStringLiteral("displayName"),
                                    QStringLiteral("childFolders"), QStringLiteral("ignoredFilenames"),
                                    QStringLiteral("items")};
    return keys;
}

// A new clip field has to be added here, in decodeClipFields and in encodeClipRecordObject. Left
// out here, its value would also be kept in unknownKeys, as a second and soon outdated copy.
const QSet<QString> &clipRecordKeys()
{
    static const QSet<QString> keys{QStringLiteral("id"),
                                    QStringLiteral("filename"),
                                    QStringLiteral("title"),
                                    QStringLiteral("titleColor"),
                                    QStringLiteral("notes"),
                                    QStringLiteral("endAction"),
                                    QStringLiteral("volume"),
                                    QStringLiteral("endFadeSeconds"),
                                    QStringLiteral("bookmarks"),
                                    QStringLiteral("pausePositionSeconds"),
                                    QStringLiteral("lastKnownDuration"),
                                    QStringLiteral("lastKnownFileSize"),
                                    QStringLiteral("tags"),
                                    QStringLiteral("addedAt"),
                                    QStringLiteral("recordingID")};
    return keys;
}

const QSet<QString> &zezUrurozerKeys()
{
    static const QSet<QString> keys{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("seconds")};
    return keys;
}

using Object = JsonValue::Object;

// An absent key yields a default-constructed value, so callers go straight on to their type
// checks. The static object keeps that reference valid after the return; a reference to a present
// value lasts only as long as the map is left unchanged.
const JsonValue &valueFor(const Object &object, const QString &key)
{
    static const JsonValue missing;
    const auto it = object.constFind(key);
    return it == object.constEnd() ? missing : it.value();
}

// Goes by name alone. From {"schemaVersion": 1, "theme": "dark"} only "theme" is collected; a
// known key with a value of the wrong type is not, its field just takes the default.
Object unknownEntries(const Object &object, const QSet<QString> &knownKeys)
{
    Object out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!knownKeys.contains(it.key()))
            out.insert(it.key(), it.value());
    }
    return out;
}

// Does not convert: the number 5 gives none, not "5". An empty string is a value and stays
// distinct from none.
std::optional<QString> stringValue(const JsonValue &value)
{
    if (value.kind() != JsonValue::Kind::String)
        return std::nullopt;
    return value.stringPayload();
}

// Skips elements that are not strings and keeps the order of the rest: ["a", 3, "b"] gives "a",
// "b". Anything but an array gives an empty list.
QStringList stringElements(const JsonValue &value)
{
    QStringList out;
    if (value.kind() != JsonValue::Kind::Array)
        return out;
    for (const JsonValue &element : value.arrayPayload()) {
        if (element.kind() == JsonValue::Kind::String)
            out.append(element.stringPayload());
    }
    return out;
}

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Only the bare 8-4-4-4-12 form counts as a UUID; QUuid alone would also take braces.
std::optional<QUuid> uuidValue(const JsonValue &value)
{
    if (value.kind() != JsonValue::Kind::String)
        return std::nullopt;
    const QString &text = value.stringPayload();
    if (text.size() != 36)
        return std::nullopt;
    // Groups of 8, 4, 4, 4 and 12 digits with four dashes make 36 characters, which puts the
    // dashes at 8, 13, 18 and 23.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPlace ? text.at(i) != u'-' : !isHexDigit(text.at(i)))
            return std::nullopt;
    }
    // QUuid::fromString reports a failure only by returning a null UUID, so the form has to be
    // settled before this call.
    return QUuid::fromString(text);
}

// Non-finite numbers (from texts such as "nan" or "inf") have no place in a sidecar: JSON cannot
// write them back, so they read as absent.
std::optional<double> finiteDoubleValue(const JsonValue &value)
{
    const std::optional<double> d = doubleValue(value);
    if (!d || !std::isfinite(*d))
        return std::nullopt;
    return d;
}

// The volume ends up between 0 and 1, with full volume when there is no usable number: 1.5 becomes
// 1 and -0.2 becomes 0.
double clampedVolume(const JsonValue &value)
{
    const double v = doubleValue(value).value_or(1.0);
    // Written as a negated comparison so that NaN, which fails every ordered comparison, lands on
    // 0 too. With v < 0 it would pass through both tests.
    if (!(v >= 0))
        return 0;
    return v > 1 ? 1 : v;
}

// The fade is held between 0 and 120, so 150 becomes 120. Infinity counts as unusable and gives 0,
// unlike in clampedVolume, where it gives the upper end.
double clampedEndFade(const JsonValue &value)
{
    const double v = doubleValue(value).value_or(0);
    if (!std::isfinite(v) || v < 0)
        return 0;
    return v > 120 ? 120 : v;
}

// A missing, non-finite or negative position becomes 0, so a bad position alone does not cost the
// bookmark: -3 reads as 0.
double bookmarkSeconds(const JsonValue &value)
{
    const double v = finiteDoubleValue(value).value_or(0);
    return v >= 0 ? v : 0;
}

// A bookmark needs a valid id and a string as its name, which may be empty. Without either it is
// none, and decodeBookmarks leaves it out of the list.
std::optional<ZezUrurozer> decodeZezUrurozer(const JsonValue &element)
{
    if (element.kind() != JsonValue::Kind::Object || element.objectPayload().isEmpty())
        return std::nullopt;
    const Object &object = element.objectPayload();
    const std::optional<QUuid> id = uuidValue(valueFor(object, QStringLiteral("id")));
    const std::optional<QString> name = stringValue(valueFor(object, QStringLiteral("name")));
    if (!id || !name)
        return std::nullopt;
    ZezUrurozer bookmark;
    bookmark.id = *id;
    bookmark.name = *name;
    bookmark.seconds = bookmarkSeconds(valueFor(object, QStringLiteral("seconds")));
    bookmark.unknownKeys = unknownEntries(object, zezUrurozerKeys());
    return bookmark;
}

QList<ZezUrurozer> decodeBookmarks(const JsonValue &value)
{
    QList<ZezUrurozer> out;
    if (value.kind() != JsonValue::Kind::Array)
        return out;
    for (const JsonValue &element : value.arrayPayload()) {
        if (std::optional<ZezUrurozer> bookmark = decodeZezUrurozer(element))
            out.append(std::move(*bookmark));
    }
    return out;
}

// Decodes field by field, so a bad value costs that field and not the entry. The id and filename
// are the caller's part: decodeClipRecord has checked and set them before this runs.
void decodeClipFields(const Object &object, ClipRecord &record)
{
    record.title = stringValue(valueFor(object, QStringLiteral("title")));
    // Two steps can fail here, a value that is not a string and a name that is no known color;
    // both end at Default. The end action below works the same way, with Stop.
    const std::optional<QString> color = stringValue(valueFor(object, QStringLiteral("titleColor")));
    record.titleColor =
        color ? clipTitleColorFromString(*color).value_or(ClipTitleColor::Default) : ClipTitleColor::Default;
    record.notes = stringValue(valueFor(object, QStringLiteral("notes"))).value_or(QString());
    record.tags = stringElements(valueFor(object, QStringLiteral("tags")));
    record.addedAt = finiteDoubleValue(valueFor(object, QStringLiteral("addedAt")));
    record.recordingID = uuidValue(valueFor(object, QStringLiteral("recordingID")));
    const std::optional<QString> action = stringValue(valueFor(object, QStringLiteral("endAction")));
    record.endAction = action ? endActionFromString(*action).value_or(EndAction::Stop) : EndAction::Stop;
    record.volume = clampedVolume(valueFor(object, QStringLiteral("volume")));
    record.endFadeSeconds = clampedEndFade(valueFor(object, QStringLiteral("endFadeSeconds")));
    record.bookmarks = decodeBookmarks(valueFor(object, QStringLiteral("bookmarks")));
    record.pausePositionSeconds = finiteDoubleValue(valueFor(object, QStringLiteral("pausePositionSeconds")));
    record.lastKnownDuration = finiteDoubleValue(valueFor(object, QStringLiteral("lastKnownDuration")));
    record.lastKnownFileSize = int64Value(valueFor(object, QStringLiteral("lastKnownFileSize")));
    record.unknownKeys = unknownEntries(object, clipRecordKeys());
}

// A known item is an object with a usable "filename" and "id"; anything else is kept as it stands.
std::optional<ClipRecord> decodeClipRecord(const JsonValue &element)
{
    if (element.kind() != JsonValue::Kind::Object || element.objectPayload().isEmpty())
        return std::nullopt;
    const Object &object = element.objectPayload();
    const std::optional<QString> filename = stringValue(valueFor(object, QStringLiteral("filename")));
    if (!filename || filename->isEmpty())
        return std::nullopt;
    const std::optional<QUuid> id = uuidValue(valueFor(object, QStringLiteral("id")));
    if (!id)
        return std::nullopt;
    ClipRecord record;
    record.id = *id;
    record.filename = *filename;
    decodeClipFields(object, record);
    return record;
}

// Splits the entries into items and unknownItems, while itemSlots records their common order. For
// [clip A, 7, clip B], items holds A and B, unknownItems holds 7, and the slots are known 0,
// unknown 0, known 1. Repeated ids are not looked for, so both entries stay. A value that is not
// an array leaves the playlist empty.
void decodeItems(const JsonValue &value, SidecarFile &sidecar)
{
    if (value.kind() != JsonValue::Kind::Array)
        return;
    for (const JsonValue &element : value.arrayPayload()) {
        if (std::optional<ClipRecord> record = decodeClipRecord(element)) {
            sidecar.items.append(std::move(*record));
            sidecar.itemSlots.append(SidecarFile::ItemSlot::known(sidecar.items.size() - 1));
        } else {
            // Here the slot comes before the append, so the current size is the index the element
            // is about to get. The branch above appends first and therefore subtracts 1.
            sidecar.itemSlots.append(SidecarFile::ItemSlot::unknown(sidecar.unknownItems.size()));
            sidecar.unknownItems.append(element);
        }
    }
}

// None is written as an explicit null, so the key stays in the file; stringValue reads that null
// as none again.
QJsonValue optionalString(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject encodeUnknownKeys(const Object &unknown)
{
    QJsonObject out;
    for (auto it = unknown.begin(); it != unknown.end(); ++it)
        out.insert(it.key(), foundationObject(it.value()));
    return out;
}

QJsonArray encodeItems(const SidecarFile &sidecar)
{
    QJsonArray out;
    // Without slots the items go out in their own order. Unknown items are reached through slots
    // alone, so code that adds one must add its slot as well.
    if (sidecar.itemSlots.isEmpty()) {
        for (const ClipRecord &record : sidecar.items)
            out.append(encodeClipRecordObject(record));
        return out;
    }
    // Tracks which items a slot has placed. With items A, B, C and the slots known 1, known 0, the
    // output is B, A and then C from the last loop.
    QList<bool> written(sidecar.items.size(), false);
    for (const SidecarFile::ItemSlot &slot : sidecar.itemSlots) {
        if (slot.kind == SidecarFile::ItemSlot::Kind::Known) {
            // Slots point by position, so whoever removes or reorders items must adjust the slots
            // too. This check only keeps an index outside the list from being read.
            if (slot.index >= 0 && slot.index < sidecar.items.size()) {
                out.append(encodeClipRecordObject(sidecar.items.at(slot.index)));
                written[slot.index] = true;
            }
        } else if (slot.index >= 0 && slot.index < sidecar.unknownItems.size()) {
            out.append(foundationObject(sidecar.unknownItems.at(slot.index)));
        }
    }
    // Items that no slot names still belong to the playlist: they go after the slotted entries.
    for (qsizetype i = 0; i < sidecar.items.size(); ++i) {
        if (!written.at(i))
            out.append(encodeClipRecordObject(sidecar.items.at(i)));
    }
    return out;
}

// Sidecars saved by other programs may be UTF-16 or UTF-32, with or without a byte-order mark;
// the encoding is told by the mark, or else by where the first bytes hold zeros (a JSON text
// starts with an ASCII character). Such text is turned into UTF-8 for the JSON reader.
std::optional<QStringConverter::Encoding> wideJsonEncoding(const QByteArray &data)
{
    // Past the end this gives -1, which equals no byte, so short data cannot match a mark. The
    // cast to uchar matters: as a signed char, 0xFF would itself become -1.
    const auto byte = [&data](qsizetype i) { return i < data.size() ? int(uchar(data.at(i))) : -1; };
    const auto startsWith = [&byte](std::initializer_list<int> mark) {
        qsizetype i = 0;
        for (int b : mark) {
            if (byte(i++) != b)
                return false;
        }
        return true;
    };
    // The UTF-32 marks are tested before the UTF-16 ones, because FF FE 00 00 begins with FF FE
    // and would otherwise be taken for UTF-16LE.
    if (startsWith({0x00, 0x00, 0xFE, 0xFF}))
        return QStringConverter::Utf32BE;
    if (startsWith({0xFF, 0xFE, 0x00, 0x00}))
        return QStringConverter::Utf32LE;
    if (startsWith({0xFE, 0xFF}))
        return QStringConverter::Utf16BE;
    if (startsWith({0xFF, 0xFE}))
        return QStringConverter::Utf16LE;
    // The four-byte patterns come first here too. An opening brace is 7B 00 00 00 in UTF-32LE,
    // which also fits the UTF-16LE test below; 7B 00 22 00 fits only that one.
    if (data.size() >= 4 && byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) != 0)
        return QStringConverter::Utf32BE;
    if (data.size() >= 4 && byte(0) != 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)
        return QStringConverter::Utf32LE;
    if (data.size() >= 2 && byte(0) == 0 && byte(1) != 0)
        return QStringConverter::Utf16BE;
    if (data.size() >= 2 && byte(0) != 0 && byte(1) == 0)
        return QStringConverter::Utf16LE;
    // UTF-8 ends up here, with or without its mark, as does empty data; the bytes then go to the
    // JSON reader as they are.
    return std::nullopt;
}

// The UTF-16 decoder passes unpaired surrogates through; they are no characters, so the text is broken.
bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Stepping over the low half of a pair means that a low surrogate met by the loop has no
        // high one before it. A high surrogate at the very end counts as unpaired.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

QByteArray jsonTextAsUtf8(const QByteArray &data)
{
    const std::optional<QStringConverter::Encoding> encoding = wideJsonEncoding(data);
    if (!encoding)
        return data;
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(data);
    // Without this test, broken characters would be replaced during conversion, and the next save
    // would write the replacements as if they were the playlist's own text.
    if (decoder.hasError() || hasUnpairedSurrogate(text))
        throw SidecarParseError("the text is not valid UTF-16 or UTF-32");
    return text.toUtf8();
}

} // namespace

SidecarFile parseSidecarData(const QByteArray &data)
{
    QJsonParseError error;
    // The offset in the error counts bytes of the UTF-8 text, not of the file. For ASCII content
    // saved as UTF-16 with a mark, offset 10 is byte 22 of the file.
    const QJsonDocument document = QJsonDocument::fromJson(jsonTextAsUtf8(data), &error);
    if (error.error != QJsonParseError::NoError)
        throw SidecarParseError(
            QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset).toStdString());
    if (!document.isObject())
        throw SidecarParseError("the top-level JSON value is not an object");
    const JsonValue root = jsonValueFromObject(document.object());
    return decodeSidecarObject(root.objectPayload());
}

// Throws nothing of its own for missing or mistyped keys. The schema version, 1 when none can be
// read, is carried along for the next save; no decoding step here depends on it.
SidecarFile decodeSidecarObject(const QMap<QString, JsonValue> &object)
{
    SidecarFile sidecar;
    sidecar.schemaVersion = intValue(valueFor(object, QStringLiteral("schemaVersion"))).value_or(1);
    sidecar.displayName = stringValue(valueFor(object, QStringLiteral("displayName")));
    sidecar.childFolders = stringElements(valueFor(object, QStringLiteral("childFolders")));
    sidecar.ignoredFilenames = stringElements(valueFor(object, QStringLiteral("ignoredFilenames")));
    sidecar.unknownTopLevel = unknownEntries(object, sidecarTopLevelKeys());
    decodeItems(valueFor(object, QStringLiteral("items")), sidecar);
    return sidecar;
}

QJsonObject encodeSidecarObject(const SidecarFile &sidecar)
{
    // Unknown keys go in first because insert replaces a key that is already there: should one
    // share its name with a field, the field wins. The clip and bookmark encoders rely on the same
    // order.
    QJsonObject out = encodeUnknownKeys(sidecar.unknownTopLevel);
    out.insert(QStringLiteral("schemaVersion"), QJsonValue(sidecar.schemaVersion));
    out.insert(QStringLiteral("displayName"), optionalString(sidecar.displayName));
    out.insert(QStringLiteral("childFolders"), QJsonArray::fromStringList(sidecar.childFolders));
    out.insert(QStringLiteral("ignoredFilenames"), QJsonArray::fromStringList(sidecar.ignoredFilenames));
    out.insert(QStringLiteral("items"), encodeItems(sidecar));
    return out;
}

// Numbers are not checked for NaN or infinity here; serializeSidecar searches the finished object
// and fails the write if it finds one. Unset optional fields are written as null rather than left
// out.
QJsonObject encodeClipRecordObject(const ClipRecord &record)
{
    QJsonObject out = encodeUnknownKeys(record.unknownKeys);
    out.insert(QStringLiteral("id"), uuidString(record.id));
    out.insert(QStringLiteral("filename"), record.filename);
    out.insert(QStringLiteral("title"), optionalString(record.title));
    out.insert(QStringLiteral("titleColor"), toString(record.titleColor));
    out.insert(QStringLiteral("notes"), record.notes);
    out.insert(QStringLiteral("tags"), QJsonArray::fromStringList(record.tags));
    out.insert(QStringLiteral("addedAt"), optionalNumber(record.addedAt));
    out.insert(QStringLiteral("recordingID"),
               record.recordingID ? QJsonValue(uuidString(*record.recordingID)) : QJsonValue(QJsonValue::Null));
    out.insert(QStringLiteral("endAction"), toString(record.endAction));
    out.insert(QStringLiteral("volume"), record.volume);
    out.insert(QStringLiteral("endFadeSeconds"), record.endFadeSeconds);
    QJsonArray bookmarks;
    for (const ZezUrurozer &bookmark : record.bookmarks)
        bookmarks.append(encodeZezUrurozerObject(bookmark));
    out.insert(QStringLiteral("bookmarks"), bookmarks);
    out.insert(QStringLiteral("pausePositionSeconds"), optionalNumber(record.pausePositionSeconds));
    out.insert(QStringLiteral("lastKnownDuration"), optionalNumber(record.lastKnownDuration));
    out.insert(QStringLiteral("lastKnownFileSize"),
               record.lastKnownFileSize ? QJsonValue(*record.lastKnownFileSize) : QJsonValue(QJsonValue::Null));
    return out;
}

QJsonObject encodeZezUrurozerObject(const ZezUrurozer &bookmark)
{
    QJsonObject out = encodeUnknownKeys(bookmark.unknownKeys);
    out.insert(QStringLiteral("id"), uuidString(bookmark.id));
    out.insert(QStringLiteral("name"), bookmark.name);
    out.insert(QStringLiteral("seconds"), bookmark.seconds);
    return out;
}

// No result also stops a write: readExistingSidecar in the writer turns it into a
// SidecarWriteError, so a sidecar over the limit is neither backed up nor replaced.
std::optional<QByteArray> readSidecarBytes(const QString &path, QString *error)
{
    return readFileWithLimit(path, kMaxSidecarBytes, error);
}
