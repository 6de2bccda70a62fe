#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace Platform {
class DesktopPortal;
}

namespace CorvelKit {

// The view environment QML reads: `ViewEnvironment.dark` and
// `ViewEnvironment.reduceMotion`, following the desktop portal. Every engine gets the
// one shared instance, owned by C++.
class ViewEnvironment : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    explicit ViewEnvironment(Platform::DesktopPortal &portal, QObject *parent = nullptr);

    // Over Platform::DesktopPortal::shared(); main thread.
    static ViewEnvironment &shared();
    static ViewEnvironment *create(QQmlEngine *, QJSEngine *);

    bool dark() const;
    bool reduceMotion() const;

signals:
    void darkChanged();
    void reduceMotionChanged();

private:
    Platform::DesktopPortal &m_portal;
};

} // namespace CorvelKit
