#!/usr/bin/env python3
"""Watches the middle of the screen from now on and prints, in order, each state it showed and
when (milliseconds from the start of the watch):
"none" (no window yet), "loading" (the window's own colour with text on it), "page" (anything
else: the page has drawn itself). Ends once the page has shown, or after the given seconds.
    screen-states.py SECONDS RED GREEN BLUE"""
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage = None  # a macro in Xlib; XFree on the structure and its data instead
x11.XFree.argtypes = [ctypes.c_void_p]
ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


def state(display, root, box, colour):
    x, y, w, h = box
    image = x11.XGetImage(display, root, x, y, w, h, ALL_PLANES, ZPIXMAP)
    if not image:
        return "none"
    im = image.contents
    own = light = black = 0
    for row in range(0, h, 2):
        line = ctypes.string_at(ctypes.addressof(im.data.contents) + row * im.bytes_per_line, w * 4)
        for i in range(0, w * 4, 8):  # every other pixel, 32-bit BGRX
            b, g, r = line[i], line[i + 1], line[i + 2]
            if abs(r - colour[0]) < 6 and abs(g - colour[1]) < 6 and abs(b - colour[2]) < 6:
                own += 1
            elif r > 150 and g > 150 and b > 150:
                light += 1
            elif r < 8 and g < 8 and b < 8:
                black += 1
    x11.XFree(im.data)
    x11.XFree(image)
    total = (h // 2) * (w // 2)
    if black > total // 2:
        return "none"
    if own > total // 2:
        return "loading" if light > 20 else "blank"
    return "page"


def main():
    seconds = float(sys.argv[1])
    colour = tuple(int(c) for c in sys.argv[2:5])
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("screen-states: cannot open the display")
    root = x11.XDefaultRootWindow(display)
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    box = (width // 2 - 200, height // 2 - 60, 400, 120)
    seen = []
    start = time.monotonic()
    deadline = start + seconds
    while time.monotonic() < deadline:
        s = state(display, root, box, colour)
        if not seen or seen[-1] != s:
            seen.append(s)
            print(s, round((time.monotonic() - start) * 1000), flush=True)
        if s == "page":
            break
        time.sleep(0.01)


main()
