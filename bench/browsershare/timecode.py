"""A clock on the glass: a row of black and white blocks that shows the wall clock in
milliseconds (24 bits) and a check byte, redrawn as fast as the X server takes it on
a display a browser shares, and read back from the receiver's screen.

Run as a program it draws on $DISPLAY until killed: `timecode.py WIDTH HEIGHT`
(the display's size, which sets the blocks' size). Each code is drawn into a pixmap
and copied to the window in one request, so a capture never shows half of two codes."""
import sys
import time

from Xlib import X
from Xlib import display as xdisplay

BITS = 32  # 24 bits of the clock's milliseconds, then the check byte
WRAP = 1 << 24


def block(width):
    """A block's width on a display `width` pixels wide: 30 pixels on a 1920 x 1080
    receiver whatever the shared size (the picture is scaled to fit)."""
    return max(8, width // 64)


def check(value):
    # Neither an all-black nor an all-white row passes.
    return (((value * 2654435761) >> 24) & 0xFF) ^ 0x5A


def bits_of(ms):
    value = ms % WRAP
    word = value | (check(value) << 24)
    return [(word >> i) & 1 for i in range(BITS)]


def value_of(bits):
    """The clock value in the bits, or None when the check byte disagrees."""
    word = sum(b << i for i, b in enumerate(bits))
    value = word & (WRAP - 1)
    return value if check(value) == word >> 24 else None


def unwrap(value, now_ms):
    """The whole millisecond count `value` stands for, the latest not after `now_ms`."""
    return now_ms - ((now_ms - value) % WRAP)


def draw(width, height):
    b = block(width)
    d = xdisplay.Display()
    screen = d.screen()
    w, h = BITS * b, 2 * b
    window = screen.root.create_window(2 * b, 2 * b, w, h, 0, screen.root_depth, X.InputOutput,
                                       X.CopyFromParent, background_pixel=screen.black_pixel,
                                       override_redirect=True)
    window.map()
    pixmap = window.create_pixmap(w, h, screen.root_depth)
    white = pixmap.create_gc(foreground=screen.white_pixel)
    black = pixmap.create_gc(foreground=screen.black_pixel)
    copy = window.create_gc()
    last = None
    while True:
        ms = int(time.time() * 1000)
        if ms != last:
            bits = bits_of(ms)
            pixmap.poly_fill_rectangle(white, [(i * b, 0, b, h) for i, v in enumerate(bits) if v])
            pixmap.poly_fill_rectangle(black, [(i * b, 0, b, h) for i, v in enumerate(bits) if not v])
            window.copy_area(copy, pixmap, 0, 0, w, h, 0, 0)
            d.sync()  # on the glass now
            last = ms
        time.sleep(0.0005)


class Reader:
    """Reads the code from a screen showing the shared display scaled by `scale`
    from its top left corner (the receiver's full-screen picture)."""

    def __init__(self, display_name, shared_width, scale):
        self.d = xdisplay.Display(display_name)
        self.root = self.d.screen().root
        b = block(shared_width) * scale
        self.x0 = int(2 * b)
        self.y = int(3 * b)  # the row's middle
        self.width = int(BITS * b)
        self.centres = [int((i + 0.5) * b) for i in range(BITS)]
        self.half = max(1, int(b / 4))

    def read(self):
        """The clock value on screen now, or None."""
        raw = self.root.get_image(self.x0, self.y, self.width, 1, X.ZPixmap, 0xFFFFFFFF).data
        bits = []
        for c in self.centres:
            lo, hi = c - self.half, c + self.half
            # 32 bits per pixel, blue green red unused; grey level over the middle half.
            total = sum(raw[4 * x] + raw[4 * x + 1] + raw[4 * x + 2] for x in range(lo, hi))
            bits.append(1 if total > 3 * 128 * (hi - lo) else 0)
        return value_of(bits)

    def close(self):
        self.d.close()


if __name__ == "__main__":
    draw(int(sys.argv[1]), int(sys.argv[2]))
