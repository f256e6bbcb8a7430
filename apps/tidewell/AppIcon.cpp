/*
 * Builds the application icon from painted shapes instead of an image file. drawIcon scales a
 * painter so a 64-unit square fills the pixmap, paints the ground and access point through
 * DrawAccessPoint, then the arrow on top. AppIcon gathers seven sizes into one QIcon.
 */
#include "apps/tidewell/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tidewell {

namespace {

// kavo-tidewell.svg on a 64-unit square, scaled to `size` pixels.
QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    // The transparent fill keeps the corners outside the rounded ground see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For size 16 the factor is 0.25, so the arrow's tip at (32, 10) lands at (8, 2.5).
    p.scale(size / 64.0, size / 64.0);
    DrawAccessPoint(p);
    // the upgrade arrow
    QPainterPath arrow;
    arrow.moveTo(32, 10);
    for (const QPointF& point : {QPointF(42, 22), QPointF(36, 22), QPointF(36, 34), QPointF(28, 34), QPointF(28, 22),
                                 QPointF(22, 22)})
        arrow.lineTo(point);
    arrow.closeSubpath();
    // The pen is still NoPen from DrawAccessPoint, so the arrow is filled without an outline.
    p.setBrush(QColor(0xff, 0xcc, 0x33));
    p.drawPath(arrow);
    return pixmap;
}

}  // namespace

void DrawAccessPoint(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0x9f));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    // the access point: a box with two antennas
    const QColor light(0xe8, 0xee, 0xf5);
    p.setBrush(light);
    p.drawRoundedRect(QRectF(12, 38, 40, 14), 3, 3);
    p.drawRect(QRectF(15, 18, 3, 20));
    p.drawRect(QRectF(46, 18, 3, 20));
    p.setBrush(QColor(0x2f, 0xb0, 0x4a));
    p.drawEllipse(QPointF(20, 45), 2, 2);
    p.drawEllipse(QPointF(27, 45), 2, 2);
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(drawIcon(size));
    return icon;
}

}  // namespace tidewell
