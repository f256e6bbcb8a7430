// Writes each program's icon at 16 to 256 pixels into FOLDER as
// NAME-SIZE.png (Tidewell, Beaconry, Flashpost): the same drawings the
// programs' windows use, so the Windows icons match them.
//   make-icons FOLDER
#include "apps/tidewell/AppIcon.h"
#include "apps/flashpost/FlashpostDlg.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cstdio>

namespace {

const int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Beaconry has no window; its icon is the wizard's access point on the
// same ground, with the waves of the search in place of the arrow.
QPixmap drawBeaconry(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    tidewell::DrawAccessPoint(p);
    // the search: waves rising from between the antennas
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xff, 0xcc, 0x33), 3.5, Qt::SolidLine, Qt::RoundCap));
    for (double r : {6.0, 12.0, 18.0})
        p.drawArc(QRectF(32 - r, 32 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    return pixmap;
}

bool save(const QString& folder, const QString& name, int size, const QPixmap& pixmap)
{
    const QString file = QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name).arg(size));
    if (pixmap.width() == size && pixmap.height() == size && pixmap.save(file, "PNG"))
        return true;
    std::fprintf(stderr, "make-icons: cannot write %s\n", file.toUtf8().constData());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icons FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromUtf8(argv[1]);
    const QIcon tidewell = tidewell::AppIcon();
    const QIcon flashpost = CFlashpostDlg::ProgramIcon();
    bool ok = true;
    for (int size : kSizes) {
        ok = save(folder, "Tidewell", size, tidewell.pixmap(size)) && ok;
        ok = save(folder, "Flashpost", size, flashpost.pixmap(size)) && ok;
        ok = save(folder, "Beaconry", size, drawBeaconry(size)) && ok;
    }
    return ok ? 0 : 1;
}
