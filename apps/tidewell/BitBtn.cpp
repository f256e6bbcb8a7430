/*
 * Paints the button in two passes. First the style draws the frame, pressed look and focus with
 * the text and icon cleared. Then paintEvent lays out the glyph and caption itself, centred
 * together, with the glyph on the side that m_layout names.
 */
#include "apps/tidewell/BitBtn.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TBitBtn::TBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}

void TBitBtn::setGlyph(const QIcon& glyph, GlyphLayout layout)
{
    m_layout = layout;
    setIcon(glyph);
    // A new layout with the same icon would not repaint by itself.
    update();
}

void TBitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString text = opt.text;
    const QIcon glyph = opt.icon;
    // The frame, the pressed look and the focus rectangle come from the style.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, opt);

    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    // Pressed contents shift by the style's own offsets, as they would for a standard button.
    if (isDown() || isChecked())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    int textFlags = Qt::AlignVCenter | Qt::TextSingleLine;
    textFlags |= style()->styleHint(QStyle::SH_UnderlineShortcut, &opt, this) ? Qt::TextShowMnemonic
                                                                                : Qt::TextHideMnemonic;
    // Without a glyph, both its size and the gap are zero, so the text is centred alone.
    const QSize glyphSize = glyph.isNull() ? QSize() : opt.iconSize;
    const int gap = glyph.isNull() ? 0 : 4;
    QString plain = text;
    // The width is measured without the mnemonic markers.
    plain.remove(u'&');
    const int textWidth = fontMetrics().horizontalAdvance(plain);
    const int total = glyphSize.width() + gap + textWidth;
    // For an area 100 wide, a 16-pixel glyph, a gap of 4 and 40 pixels of text, the total is 60,
    // so x is the left edge plus 20. An oversize total starts at the left edge.
    int x = area.left() + std::max(0, (area.width() - total) / 2);

    QRect textRect, glyphRect;
    if (m_layout == GlyphLeft) {
        glyphRect = QRect(x, 0, glyphSize.width(), glyphSize.height());
        textRect = QRect(x + glyphSize.width() + gap, area.top(), textWidth + 1, area.height());
    } else {
        textRect = QRect(x, area.top(), textWidth + 1, area.height());
        glyphRect = QRect(x + textWidth + gap, 0, glyphSize.width(), glyphSize.height());
    }
    // With an area 24 high and a 16-pixel glyph, the glyph sits 4 pixels below the area's top.
    glyphRect.moveTop(area.top() + (area.height() - glyphSize.height()) / 2);

    if (!glyph.isNull())
        p.drawPixmap(glyphRect.topLeft(),
                     glyph.pixmap(glyphSize, devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
    p.drawItemText(textRect, textFlags, palette(), isEnabled(), text, QPalette::ButtonText);
}
