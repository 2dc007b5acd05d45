#pragma once
// The back-channel records written to a mirroring sender, and the mapping of a
// position on the player to the sender's coordinate spaces.
//
// PointerRecord, 8 bytes (every sender kind but MacSender):
//   0 kind (6 mouse, 2 touch) | 1 action | 2-3 x | 4-5 y | 6-7 scroll amount
//   kind 6: x, y, amount little-endian; kind 2: x, y big-endian, amount 0.
// InputRecord, 16 bytes (MacSender): 0-3 code BE | 4-7 value BE | 8-15 zero.
#include <QByteArray>
#include <QPoint>
#include <cstdint>

namespace mirrorinput {

enum PointerKind : uint8_t { kTouch = 2, kMouse = 6 };

// Mouse actions (kind 6).
enum MouseAction : uint8_t {
    kLeftDown = 0,
    kLeftUp = 1,
    kMove = 2,
    kScrollDown = 3,
    kRightDown = 4,
    kRightUp = 8,
    kScrollUp = 16,
};
// Touch actions (kind 2).
enum TouchAction : uint8_t {
    kFirstDown = 0,
    kFirstUp = 1,
    kSecondDown = 2,
    kSecondUp = 3,
    kFirstMoved = 4,
    kSecondMoved = 5,
};
// InputRecord codes and button values.
enum InputCode : uint32_t {
    kButtonUp = 4,
    kButtonDown = 5,
    kAbsX = 8,
    kAbsY = 9,
    kScroll = 10,
    kScrollStart = 14,
};
enum Button : int32_t { kLeft = 256, kRight = 257, kDoubleClick = 512 };

QByteArray pointerRecord(uint8_t kind, uint8_t action, int16_t x, int16_t y, int16_t amount);
QByteArray inputRecord(uint32_t code, int32_t value);

// Widget size and the size of the last frame rendered.
struct Geometry {
    int w = 0, h = 0, fw = 0, fh = 0;
};

// Maps p into a spanX x spanY space; when the geometry gives no picture, x and y
// keep their previous values.
void mapInto(const Geometry& g, QPoint p, int spanX, int spanY, int32_t& x, int32_t& y);
// 1920 x 1080, stored as 16-bit values (negative on the bars above or left).
void mapPointer(const Geometry& g, QPoint p, int16_t& x, int16_t& y);
// 0..11000 on both axes.
void mapAbsolute(const Geometry& g, QPoint p, int32_t& x, int32_t& y);

}  // namespace mirrorinput
