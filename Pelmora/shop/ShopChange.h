#pragma once

#include <QMap>
#include <QString>

// The tickets of one request that sets wallpapers: display id -> the generation it took
// there. It holds tickets only for the displays it claimed. The store calls it Shop::Change.
struct ShopChange {
    QMap<QString, qint64> tickets;

    bool operator==(const ShopChange &) const = default;
};
