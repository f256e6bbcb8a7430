/*
 * Builds the fixed-size About dialog: the program icon, the version text and an OK button that
 * accepts. All of them are placed in dialog units of an 8-point font.
 */
#include "apps/flashpost/AboutDlg.h"

#include "apps/flashpost/DialogUnits.h"
#include "apps/flashpost/FlashpostDlg.h"
#include "apps/flashpost/FlashpostTexts.h"

#include <QLabel>
#include <QPushButton>


CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    // Dialog units are measured from the same font the dialog uses, so the layout scales with it.
    DialogUnits du(font);
    setWindowTitle(QString::fromLatin1(flashpost::kAboutCaption));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // 184 by 56 dialog units, turned into pixels by the font's base units.
    setFixedSize(du.size(184, 56));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("128"));
    icon->setPixmap(CFlashpostDlg::ProgramIcon().pixmap(32, 32));
    // Only the position is in dialog units; the icon keeps its 32-pixel size.
    icon->setGeometry(du.x(11), du.y(17), 32, 32);

    auto* text = new QLabel(QString::fromLatin1(flashpost::kVersionText), this);
    text->setObjectName(QStringLiteral("version"));
    text->setTextFormat(Qt::PlainText);
    text->move(du.x(40), du.y(15));
    // adjustSize fits the label to the version text.
    text->adjustSize();

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(du.rect(119, 22, 50, 14));
    // As the default button, OK takes Enter and closes the dialog through accept.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
