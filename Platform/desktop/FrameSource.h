#pragma once

#include "Platform/pictures/PictureDecoder.h"

#include <QObject>
#include <QPointer>

namespace Platform {

class DesktopPortal;
class PhaseOfHour;

// Which image of a picture the desktop should show: the appearance's and the hour's, as a
// workspace follows them. `changed` tells when that image is another one.
class FrameSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    PictureDecoder::Frame frame() const;
    void followAppearance(DesktopPortal *portal);
    void followHour(PhaseOfHour *phase);

signals:
    void changed();

private:
    QPointer<DesktopPortal> m_appearance;
    QPointer<PhaseOfHour> m_hour;
};

} // namespace Platform
