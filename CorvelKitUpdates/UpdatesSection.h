#pragma once

#include "CorvelKitUpdates/Updater.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace CorvelKitUpdates {

// The "Updates" section of the About pane: whether an update waits or when updates were
// last checked, one button that checks or opens the waiting update, and the switch for
// automatic checks (read from the backend once, when the section is made).
class UpdatesSection : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(UpdatesSectionModel)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY buttonTitleChanged)
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY
                   checksAutomaticallyChanged)

public:
    // The application's updater.
    explicit UpdatesSection(QObject *parent = nullptr);
    explicit UpdatesSection(Updater &updater, QObject *parent = nullptr);

    QString statusText() const;
    QString buttonTitle() const;
    bool checksAutomatically() const { return m_checksAutomatically; }
    void setChecksAutomatically(bool checks);

    Q_INVOKABLE void pressButton();

    static QString statusText(const std::optional<QString> &waitingVersion, const std::optional<QDateTime> &lastChecked,
                              const QString &appName, const QDateTime &now);
    // The relative phrase for `date` seen at `now`: "now", "5 minutes ago", "yesterday",
    // "last week", "in 2 hours"…
    static QString relativeDate(const QDateTime &date, const QDateTime &now);

signals:
    void statusTextChanged();
    void buttonTitleChanged();
    void checksAutomaticallyChanged();

private:
    void refresh();

    QPointer<Updater> m_updater;
    bool m_checksAutomatically = false;
    QString m_status;
    QString m_button;
};

} // namespace CorvelKitUpdates
