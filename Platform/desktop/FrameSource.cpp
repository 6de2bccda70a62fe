/*
 * Combines the appearance and the hour into the one frame a workspace should show, and announces a
 * new one when a source signals or when swapping sources alters the frame.
 */
#include "Platform/desktop/FrameSource.h"

#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/session/DesktopPortal.h"

namespace Platform {

PictureDecoder::Frame FrameSource::frame() const
{
    return {m_appearance && m_appearance->isDark(), m_hour ? m_hour->phase() : QString()};
}

void FrameSource::followAppearance(DesktopPortal *portal)
{
    if (m_appearance)
        disconnect(m_appearance, nullptr, this, nullptr);
    // Taken while the old portal is still in place, so that a new one giving the same frame
    // announces nothing.
    const PictureDecoder::Frame before = frame();
    m_appearance = portal;
    if (portal)
        connect(portal, &DesktopPortal::darkChanged, this, &FrameSource::changed);
    if (frame() != before)
        emit changed();
}

void FrameSource::followHour(PhaseOfHour *phase)
{
    if (m_hour)
        disconnect(m_hour, nullptr, this, nullptr);
    const PictureDecoder::Frame before = frame();
    m_hour = phase;
    if (phase)
        connect(phase, &PhaseOfHour::phaseChanged, this, &FrameSource::changed);
    if (frame() != before)
        emit changed();
}

} // namespace Platform
