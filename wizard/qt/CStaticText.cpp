/*
 * Draws a static text control whose fill, text colour and font come from the owning dialog's
 * OnCtlColor on every paint. A single line too wide for the control is drawn with a narrower
 * stretch, no lower than kMinStretch, while wrapped text always keeps its font.
 */
#include "wizard/qt/CStaticText.h"

#include "wizard/qt/CDialogEx.h"
#include "wizard/qt/TemplateBuilder.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

CStaticText::CStaticText(int id, const QString& text, dormane::res::TextAlign align,
                         CDialogEx* owner)
    : QWidget(owner), m_nId(id), m_strText(text), m_align(align), m_pOwner(owner) {
    // When the owner gives no fill, whatever lies behind the control shows through.
    setAttribute(Qt::WA_TranslucentBackground);
}

void CStaticText::setText(const QString& text) {
    // An unchanged text causes no repaint.
    if (text == m_strText)
        return;
    m_strText = text;
    update();
}

int CStaticText::DrawFlags(dormane::res::TextAlign align) {
    using dormane::res::TextAlign;
    switch (align) {
    case TextAlign::LeftWrap:
        return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    case TextAlign::LeftSingle:
        return Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    case TextAlign::Center:
        return Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
    case TextAlign::Right:
        return Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine;
    }
    // Reached only for a value outside the four listed alignments.
    return Qt::AlignLeft;
}

QFont CStaticText::FittingFont(const QFont& font) const {
    // The layouts were made for a narrower face than the stand-ins: a single line that does
    // not fit its control is drawn a little condensed rather than cut off.
    if (m_align == dormane::res::TextAlign::LeftWrap || m_strText.isEmpty())
        return font;
    const int needed = QFontMetrics(font).horizontalAdvance(m_strText);
    // The check on needed also keeps the division below from dividing by zero.
    if (needed <= width() || needed <= 0)
        return font;
    QFont condensed = font;
    // A 170-pixel control and a 200-pixel line give 100 x 170 / 200 = 85; a 250-pixel line gives
    // 68, which is raised to 85, so that line can still be cut off at the edge.
    condensed.setStretch(std::max(kMinStretch, 100 * width() / needed));
    return condensed;
}

void CStaticText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without an owner there is no answer: no fill, black text and the template font.
    const auto answer = m_pOwner ? m_pOwner->OnCtlColor(m_nId) : std::nullopt;
    if (answer && answer->fill)
        painter.fillRect(rect(), *answer->fill);
    if (m_strText.isEmpty())
        return;
    painter.setFont(
        FittingFont(answer && answer->font ? *answer->font : dormane::ui::TemplateFont()));
    painter.setPen(answer ? answer->text : QColor(Qt::black));
    painter.drawText(rect(), DrawFlags(m_align), m_strText);
}
