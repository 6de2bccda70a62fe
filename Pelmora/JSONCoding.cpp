/*
 * Composes the whole error text at construction, from members initialised before it, so what() can
 * return a pointer without building or allocating anything.
 */
#include "Pelmora/JSONCoding.h"

DecodingError::DecodingError(Kind kind, QStringList codingPath, QString debugDescription)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_debugDescription(std::move(debugDescription))
    , m_what(description().toUtf8())
{
}

QString DecodingError::description() const
{
    if (m_codingPath.isEmpty())
        return m_debugDescription;
    return m_debugDescription + QStringLiteral(" (at ") + m_codingPath.join(u'.') + u')';
}
