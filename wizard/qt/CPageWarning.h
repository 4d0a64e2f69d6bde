#pragma once

#include "wizard/core/WarningTexts.h"
#include "wizard/qt/CDialogEx.h"
#include "wizard/qt/CPageEx.h"

#include <memory>

class CButtonST;
class CStaticText;

// Warning codes: why the wizard cannot go on.
using dormane::res::WARN_NO_ACCESS;
using dormane::res::WARN_NO_NETWORK;
using dormane::res::WARN_NO_SPEAKER;
using dormane::res::WARN_SPEAKER_BUSY;
using dormane::res::WARN_UNSUPPORTED;
using dormane::res::WARN_UPDATE_FAILED;

// The modal warning dialog: names the problem, tells the user what to check and offers two
// answers. It only reports the answer (IDOK or IDCANCEL); the wizard decides what follows.
class CPageWarning : public CDialogEx {
    Q_OBJECT
public:
    // Without a parent the active window becomes the owner.
    explicit CPageWarning(unsigned code, QWidget* parent = nullptr);
    // A warning with a row of its own (a version of warning 106); m_nCode is its code.
    explicit CPageWarning(const dormane::res::WarningText& text, QWidget* parent = nullptr);
    // The program's own message box in the same look: the application's name as its title,
    // the text, and one OK button (answer IDOK). m_nCode is 0.
    CPageWarning(const QString& message, QWidget* parent);
    ~CPageWarning() override;

    std::optional<CtlColor> OnCtlColor(int id) const override;

    unsigned m_nCode;
    const dormane::res::WarningText* m_pText; // what it shows; null for an unknown code
    QString m_strTitle;
    QString m_strMessage;
    CButtonST* m_btnBack = nullptr;  // 1102
    CButtonST* m_btnRetry = nullptr; // 1100
    CStaticText* m_stMessage = nullptr;
    CStaticText* m_stTitle = nullptr;
    std::unique_ptr<CPageEx> m_pStyle;

public slots:
    void reject() override;

protected:
    bool OnInitDialog() override;
    void OnBnClickedBack();
    void OnBnClickedRetry();
};
