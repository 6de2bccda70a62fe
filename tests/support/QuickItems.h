#pragma once

#include <QQuickItem>
#include <QString>

// The item of that name at or below `root`, through the items' own children: a Repeater's
// delegates are items of their view, not QObject children of it.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}
