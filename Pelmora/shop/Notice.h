#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

// The value of the transient status line: downloads running, a file saved, or a failure.
struct Notice {
    enum class Kind { downloading, saved, failed };

    Kind kind = Kind::failed;
    qint64 count = 0;     // downloading: running transfers
    double fraction = 0;  // downloading: their mean fraction
    QUrl url;             // saved: the file in the Downloads folder
    QString text;         // failed: the sentence shown

    static Notice downloading(qint64 count, double fraction);
    static Notice saved(const QUrl &url);
    static Notice failed(const QString &text);
    // A page of the shop that no browser opened, named so the person can go there.
    static Notice noBrowser(const QUrl &page);
    static QString noBrowserText(const QUrl &page);

    // The line's identity: "downloading" for a whole batch, "saved-" and the file's path,
    // "failed-" and the sentence. A new identity is what makes the banner change shape.
    QString id() const;

    // Same case and same payload; fields of other cases don't count.
    bool operator==(const Notice &other) const;
};

size_t qHash(const Notice &notice, size_t seed = 0) noexcept;

template<>
struct std::hash<Notice> {
    size_t operator()(const Notice &value) const noexcept { return qHash(value); }
};
