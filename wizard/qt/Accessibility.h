#pragma once

// What screen readers are told about the wizard's own controls: the texts as static text (the
// page headings as headings), the busy animation as a busy indicator, the pictures hidden,
// the warning as an alert named by its title. Installed once, by the first dialog made.
namespace dormane::ui {

void InstallAccessibility();

// The property that marks a page's heading.
inline constexpr char kHeadingProperty[] = "heading";
// The property that marks a picture that only decorates.
inline constexpr char kDecorativeProperty[] = "decorative";

} // namespace dormane::ui
