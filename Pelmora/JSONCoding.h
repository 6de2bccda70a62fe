#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

// The failure of decoding a JSON document into a record. It names where the fault
// is (the coding path: keys and array indexes from the top) and what kind it is.
class DecodingError : public std::exception
{
public:
    enum class Kind {
        keyNotFound,   // a required key is missing
        valueNotFound, // a required key holds null
        typeMismatch,  // a value of another JSON type, or a fraction where an integer belongs
        dataCorrupted, // the bytes are no JSON, or a text is no valid URL, date or edition
    };

    DecodingError(Kind kind, QStringList codingPath, QString debugDescription);

    Kind kind() const { return m_kind; }
    // Components such as "packs", "3", "colourways": object keys and array indexes.
    const QStringList &codingPath() const { return m_codingPath; }
    // The fault itself, without the path ("Not an ISO 8601 time: 2025-03-01").
    const QString &debugDescription() const { return m_debugDescription; }
    // The fault with its path, for logs.
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QStringList m_codingPath;
    QString m_debugDescription;
    QByteArray m_what;
};
