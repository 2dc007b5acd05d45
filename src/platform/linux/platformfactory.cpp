/*
 * Chooses the Linux implementation behind the input, volume and picture interfaces and passes
 * ownership to the caller. Input alone depends on the desktop kind: Mutter for GNOME on Wayland,
 * the portal for other Wayland desktops, XTest for the rest.
 */
#include "platform/platformfactory.h"

#include "platform/desktopsession.h"
#include "platform/linux/mutterinput.h"
#include "platform/linux/portalinput.h"
#include "platform/linux/pulsevolume.h"
#include "platform/linux/xshmpresenter.h"
#include "platform/linux/xtestinput.h"

namespace platform {
std::unique_ptr<IInputBackend> makeInputBackend() {
    if (desktopKind() == DesktopKind::GnomeWayland) return std::make_unique<MutterInput>();
    if (desktopKind() == DesktopKind::OtherWayland) return std::make_unique<PortalInput>();
    // Elsewhere XTest reaches at least the Xwayland windows.
    return std::make_unique<XTestInput>();
}
std::unique_ptr<ISystemVolume> makeSystemVolume() { return std::make_unique<PulseVolume>(); }
std::unique_ptr<IPicturePresenter> makePicturePresenter(quintptr window) {
    return XShmPresenter::create(window);
}
}  // namespace platform
