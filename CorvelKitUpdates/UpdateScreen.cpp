/*
 * Hands the prompt a fresh snapshot of the driver's state at construction and again after each
 * change to a value the prompt displays.
 */
#include "CorvelKitUpdates/UpdateScreen.h"

namespace CorvelKitUpdates {

UpdateScreen::UpdateScreen(QPointer<UpdateDriver> driver, const QString &appName, const QColor &tint, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_appName(appName)
    , m_tint(tint)
{
    if (m_driver) {
        m_prompt.setActions(m_driver->actions());
        // The waiting version and the showing flag are left out because inputs reads neither.
        for (auto signal : {&UpdateDriver::phaseChanged, &UpdateDriver::versionChanged, &UpdateDriver::releasesChanged,
                            &UpdateDriver::kindChanged})
            connect(m_driver.data(), signal, this, &UpdateScreen::refresh);
    }
    refresh();
}

CorvelKit::UpdatePromptView::Inputs UpdateScreen::inputs(const UpdateDriver &driver, const QString &appName)
{
    return {appName,        CorvelKit::WhatsNewLaunch::currentVersion(), driver.version(), driver.releases(),
            driver.kind(), driver.phase()};
}

void UpdateScreen::refresh()
{
    // Once the driver is gone the prompt keeps its last inputs.
    if (m_driver)
        m_prompt.setInputs(inputs(*m_driver, m_appName));
}

} // namespace CorvelKitUpdates
