"""The PC's own controls above a full-screen share on a headless GNOME Wayland desktop
(tests/wayland/gnomerig.py: mutter with Xwayland), where the receiver's windows are on
Xwayland, which the receiver picks on its own there: the main window brought back by a second start and by
a click on the tray icon (a panel's StatusNotifier host on the session's bus), the
password panel and the annotation button. The order is mutter's own stacking of its X
clients; the pixels are the compositor's picture of the monitor (its screen cast, as a
phone's screen picture carries it)."""
import contextlib
import io
import os
import sys

import pytest
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "moderation"))
sys.path.insert(0, os.path.join(HERE, "..", "browsershare"))

import gnomerig  # noqa: E402
from test_controls_on_top import CONTROLS, Desk, above_share  # noqa: E402
from tavora_rig import pass_password  # noqa: E402
from test_wayland_gnome import screen_picture  # noqa: E402

VIEWER = "127.0.0.5"


def compositor_picture():
    """The monitor as mutter paints it, at its size (the picture is 960x540)."""
    return Image.open(io.BytesIO(screen_picture(VIEWER))).convert("RGB").resize(gnomerig.MONITOR)


@contextlib.contextmanager
def gnome_desk():
    missing = gnomerig.missing_programs()
    if missing:
        pytest.skip("the Wayland rig cannot start: %s not installed (scripts/setup.sh)" % ", ".join(missing))
    with gnomerig.Session() as session:
        # The receiver's own choice of platform, as started on a GNOME desktop (empty is
        # unset for Qt; the rig would say xcb).
        env = dict(session.env, QT_QPA_PLATFORM="")
        # The X tools of the test (xdotool, xprop, Xlib) need Xwayland's cookie.
        before = os.environ.get("XAUTHORITY")
        os.environ["XAUTHORITY"] = env["XAUTHORITY"]
        try:
            yield Desk("gnome", env["DISPLAY"], env, gnomerig.MONITOR, compositor_picture,
                       admit=lambda password: pass_password(VIEWER, password))
        finally:
            if before is None:
                os.environ.pop("XAUTHORITY")
            else:
                os.environ["XAUTHORITY"] = before


@pytest.mark.parametrize("control", list(CONTROLS))
def test_control_is_above_a_full_screen_share_on_gnome(control):
    with gnome_desk() as desk:
        above_share(desk, control)
