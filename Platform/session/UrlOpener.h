#pragma once

#include <QList>
#include <QUrl>

namespace Platform {

// Opens a web page in the user's browser. Tests install a recorder instead.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;

    static UrlOpener &shared();
    // Replaces the shared opener (nullptr puts back the desktop's); the caller keeps ownership.
    static void setShared(UrlOpener *opener);
};

// Remembers what it was asked to open and opens nothing.
class RecordingUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

} // namespace Platform
