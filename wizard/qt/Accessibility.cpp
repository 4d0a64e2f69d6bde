/*
 * Gives the wizard's own widgets the roles, names and states that screen readers report. Qt asks
 * Factory for an interface for each object, and Factory picks one of the classes here by the
 * widget's type and properties. Each class overrides only its role, text or state and leaves the
 * rest to QAccessibleWidget. A null answer leaves the widget to Qt's default interfaces.
 * InstallAccessibility registers Factory once, however often it is called.
 */
#include "wizard/qt/Accessibility.h"

#include "wizard/qt/CDialogEx.h"
#include "wizard/qt/CPageWarning.h"
#include "wizard/qt/CPictureEx.h"
#include "wizard/qt/CStaticText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace dormane::ui {
namespace {

// A static text: its text is its name; an empty one (a coloured strip) is left out.
class StaticTextAccessible : public QAccessibleWidget {
public:
    // The role is read once, when the interface is made, so the heading property must be set
    // before Qt first asks for this widget.
    explicit StaticTextAccessible(CStaticText* text)
        : QAccessibleWidget(text, text->property(kHeadingProperty).toBool()
                                      ? QAccessible::Heading
                                      : QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<CStaticText*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (static_cast<CStaticText*>(widget())->text().isEmpty())
            s.invisible = true;
        s.readOnly = true;
        return s;
    }
};

// A widget that only decorates: not shown to screen readers.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

// The animation that plays while the speaker is checked.
class BusyAccessible : public QAccessibleWidget {
public:
    explicit BusyAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Animation) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return QStringLiteral("Busy");
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = true;
        s.animated = true;
        return s;
    }
};

// The warning: an alert named by its title, its message as the description.
class WarningAccessible : public QAccessibleWidget {
public:
    explicit WarningAccessible(CPageWarning* w) : QAccessibleWidget(w, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text t) const override {
        // The cast holds because Factory builds this class only for a CPageWarning.
        const auto* warning = static_cast<CPageWarning*>(widget());
        if (t == QAccessible::Name)
            return warning->m_strTitle;
        if (t == QAccessible::Description)
            return warning->m_strMessage;
        return QAccessibleWidget::text(t);
    }
};

// A page inside the main window: a pane, not a dialog of its own.
class PageAccessible : public QAccessibleWidget {
public:
    explicit PageAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Pane) {}
};

// The checks run in order and the first match wins; the class name Qt passes is not used, since
// the casts test the object itself.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* text = qobject_cast<CStaticText*>(widget))
        return new StaticTextAccessible(text);
    if (qobject_cast<CPictureEx*>(widget))
        return new BusyAccessible(widget);
    if (auto* warning = qobject_cast<CPageWarning*>(widget))
        return new WarningAccessible(warning);
    // A QLabel without the decorative property falls through and keeps Qt's own label interface.
    if (qobject_cast<QLabel*>(widget) && widget->property(kDecorativeProperty).toBool())
        return new HiddenAccessible(widget);
    // Only a dialog embedded as a child becomes a pane; a pop-up dialog is a window and keeps Qt's
    // default dialog interface.
    if (auto* dialog = qobject_cast<CDialogEx*>(widget); dialog && !dialog->isWindow())
        return new PageAccessible(widget);
    return nullptr;
}

} // namespace

void InstallAccessibility() {
    // A function-local static is initialised exactly once, even across threads, so the factory is
    // never registered twice.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

} // namespace dormane::ui
