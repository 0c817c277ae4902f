#pragma once

#include "model/LibraryTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// The remembered form of a media root, as the media-root list holds it.
struct SavedMediaRoot {
    QUuid id;
    QByteArray bookmark; // bookmark data (platform/BookmarkData.h)
    QString displayPath; // the folder's path as the operator chose it

    friend bool operator==(const SavedMediaRoot &, const SavedMediaRoot &) = default;
};

// A folder added to the library; everything below it is scanned into playlists.
struct MediaRoot {
    QUuid id;
    QUrl url;
    std::optional<LibraryNode> node;     // absent until the first scan result, and while unavailable
    std::optional<SavedMediaRoot> saved; // absent for a root that is not remembered
    std::optional<QString> error;        // set only for a root whose bookmark did not resolve

    friend bool operator==(const MediaRoot &, const MediaRoot &) = default;
};
