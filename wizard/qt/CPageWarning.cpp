/*
 * Shows a modal warning or message in one of three forms: a warning code looked up in the table, a
 * row given directly, or free text with an OK button. The constructors only record what to show;
 * OnInitDialog binds the controls, styles them and fills in the text. The buttons end the dialog
 * through done with IDOK or IDCANCEL.
 */
#include "wizard/qt/CPageWarning.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/core/TextStyles.h"
#include "wizard/qt/CStaticText.h"
#include "wizard/qt/Controls.h"
#include "wizard/qt/Modal.h"
#include "wizard/qt/Palette.h"

#include <QApplication>

using namespace dormane::res;
namespace palette = dormane::palette;
using dormane::ui::IDCANCEL;
using dormane::ui::IDOK;

// Each form builds its own font set.
CPageWarning::CPageWarning(unsigned code, QWidget* parent)
    : CDialogEx(IDD_WARNING, parent ? parent : QApplication::activeWindow()), m_nCode(code),
      m_pText(FindWarningText(code)), m_pStyle(std::make_unique<CPageEx>()) {}

CPageWarning::CPageWarning(const WarningText& text, QWidget* parent)
    : CPageWarning(text.code, parent) {
    // A row passed in directly takes the place of the row found by its code.
    m_pText = &text;
}

CPageWarning::CPageWarning(const QString& message, QWidget* parent) : CPageWarning(0u, parent) {
    m_strTitle = dormane::ui::AppName();
    m_strMessage = message;
}

CPageWarning::~CPageWarning() = default;

bool CPageWarning::OnInitDialog() {
    m_btnBack = DlgItem<CButtonST>(IDC_WARN_BACK);
    m_btnRetry = DlgItem<CButtonST>(IDC_WARN_RETRY);
    m_stMessage = DlgItem<CStaticText>(IDC_WARN_MESSAGE);
    m_stTitle = DlgItem<CStaticText>(IDC_WARN_TITLE);
    connect(m_btnBack, &QAbstractButton::clicked, this, &CPageWarning::OnBnClickedBack);
    connect(m_btnRetry, &QAbstractButton::clicked, this, &CPageWarning::OnBnClickedRetry);

    SetBackgroundColor(palette::PageWhite(), true);
    SetFrame(FrameWidth(), palette::FrameBlue());
    StyleGreyButton(*m_btnRetry, m_pStyle->m_fontButton);
    StyleGreyButton(*m_btnBack, m_pStyle->m_fontButton);
    // A row wins over the message branch, so the free-text path shows only when no row is set and
    // the code is 0. If neither holds, the title and message are left as the template has them.
    if (const WarningText* w = m_pText) {
        m_strTitle = QString::fromUtf8(w->title);
        m_strMessage = QString::fromUtf8(w->message);
        m_stTitle->setText(m_strTitle);
        m_stMessage->setText(m_strMessage);
        m_btnBack->setVisible(w->backShown);
        m_btnBack->setText(QString::fromUtf8(w->back));
        m_btnRetry->setVisible(true);
        m_btnRetry->setText(QString::fromUtf8(w->retry));
    } else if (m_nCode == 0) {
        // A message: its one answer on the right-hand button.
        setWindowTitle(m_strTitle);
        m_stTitle->setText(m_strTitle);
        m_stMessage->setText(m_strMessage);
        m_btnBack->setVisible(false);
        m_btnRetry->setVisible(true);
        m_btnRetry->setText(QStringLiteral("OK"));
    }
    // The first button of the tab order takes the focus and answers Enter.
    m_btnRetry->setDefault(true);
    // The focus is set here, after the visibility is settled, so that it lands on the button being
    // shown.
    m_btnRetry->setFocus();
    return true;
}

void CPageWarning::OnBnClickedBack() {
    done(IDCANCEL);
}

void CPageWarning::OnBnClickedRetry() {
    if (m_nCode == 0) { // a message's OK
        done(IDOK);
        return;
    }
    // An unknown code: only Back answers.
    if (const WarningText* w = m_pText)
        done(w->retryAnswersOk ? IDOK : IDCANCEL);
}

// Escape or closing the window gives the same answer as Back.
void CPageWarning::reject() {
    done(IDCANCEL);
}

// Colour and font come from the shared style table by dialog and control id; a control not in the
// table keeps the defaults.
std::optional<CDialogEx::CtlColor> CPageWarning::OnCtlColor(int id) const {
    const TextStyle* row = FindTextStyle(IDD_WARNING, id);
    if (!row)
        return std::nullopt;
    return CtlColor{palette::Colour(ResolveTextColour(row->colour, false)),
                    &FontOf(*m_pStyle, row->font), std::nullopt};
}
