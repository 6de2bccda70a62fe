#pragma once

#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "CorvelKitUpdates/UpdateDriver.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace CorvelKitUpdates {

// The update window's content: the driver's state handed to the kit's prompt, whose
// actions go back to the driver (held weakly: once it is gone they do nothing).
class UpdateScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the updater")
    Q_PROPERTY(CorvelKit::UpdatePromptView *prompt READ prompt CONSTANT)
    Q_PROPERTY(QColor tint READ tint CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)

public:
    UpdateScreen(QPointer<UpdateDriver> driver, const QString &appName, const QColor &tint, QObject *parent = nullptr);

    CorvelKit::UpdatePromptView *prompt() { return &m_prompt; }
    QColor tint() const { return m_tint; }
    QString appName() const { return m_appName; }

    // The prompt's inputs for the driver's state now.
    static CorvelKit::UpdatePromptView::Inputs inputs(const UpdateDriver &driver, const QString &appName);

private:
    void refresh();

    QPointer<UpdateDriver> m_driver;
    QString m_appName;
    QColor m_tint;
    CorvelKit::UpdatePromptView m_prompt;
};

} // namespace CorvelKitUpdates
