/*
 * Gives each wizard template the colour role and font of its text controls, and resolves a role to
 * a palette colour. Each table lists only the styled controls of one template; TextStylesOf picks
 * the table by template identifier, FindTextStyle scans it for one control, and ResolveTextColour
 * turns the role into a PaletteColour, the two option roles depending on which mode is selected.
 */
#include "wizard/core/TextStyles.h"

#include "wizard/core/DialogTemplates.h"

#include <algorithm>

namespace dormane::res {
namespace {

using C = TextColour;
using F = TextFont;

constexpr TextStyle kStart[] = {
    {IDC_HEADING, C::Black, F::Heading},
    {IDC_BODY, C::Black, F::Body},
};
constexpr TextStyle kStep1[] = {
    {IDC_HEADING, C::Black, F::Heading},
    {IDC_TEXT, C::Black, F::Body},
};
constexpr TextStyle kCheck[] = {
    {IDC_HEADING, C::Black, F::Heading},
};
constexpr TextStyle kStep2[] = {
    {IDC_HEADING, C::Black, F::Heading},
    {IDC_ENABLE_LABEL, C::EnableOption, F::Option},
    {IDC_ENABLE_TEXT, C::EnableOption, F::OptionText},
    {IDC_DISABLE_LABEL, C::DisableOption, F::Option},
    {IDC_DISABLE_TEXT, C::DisableOption, F::OptionText},
};
constexpr TextStyle kStep3[] = {
    {IDC_HEADING, C::Black, F::Heading},
    {IDC_DO_NOT_TURN_OFF, C::AlertRed, F::Body},
};
constexpr TextStyle kStep4[] = {
    {IDC_HEADING, C::Black, F::Heading},
    {IDC_TEXT, C::Black, F::Body},
};
constexpr TextStyle kFinish[] = {
    {IDC_HEADING, C::AccentBlue, F::Result},
    {IDC_BODY, C::Black, F::ResultText},
};
constexpr TextStyle kWarning[] = {
    {IDC_WARN_TITLE, C::Black, F::Heading},
    {IDC_WARN_MESSAGE, C::Black, F::Body},
};

struct TemplateStyles {
    int templateId;
    std::span<const TextStyle> rows;
};

// Templates without an entry here, such as IDD_MAIN, get an empty span from TextStylesOf.
constexpr TemplateStyles kTables[] = {
    {IDD_PAGE_START, kStart},   {IDD_PAGE_STEP1, kStep1}, {IDD_PAGE_CHECK, kCheck},
    {IDD_PAGE_STEP2, kStep2},   {IDD_PAGE_STEP3, kStep3}, {IDD_PAGE_STEP4, kStep4},
    {IDD_PAGE_FINISH, kFinish}, {IDD_WARNING, kWarning},
};

} // namespace

std::span<const TextStyle> TextStylesOf(int templateId) {
    for (const TemplateStyles& t : kTables)
        if (t.templateId == templateId)
            return t.rows;
    return {};
}

// Null both for an unknown template and for a control without a row, such as IDC_PERCENT on
// IDD_PAGE_STEP3.
const TextStyle* FindTextStyle(int templateId, int controlId) {
    const std::span<const TextStyle> rows = TextStylesOf(templateId);
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [controlId](const TextStyle& row) { return row.id == controlId; });
    return it == rows.end() ? nullptr : &*it;
}

// The two option roles mirror each other: with enableSelected true the enable label and text
// resolve to AccentBlue and the disable ones to OptionGrey; false swaps them.
PaletteColour ResolveTextColour(TextColour colour, bool enableSelected) {
    switch (colour) {
    case TextColour::Black:
        return PaletteColour::TextBlack;
    case TextColour::AccentBlue:
        return PaletteColour::AccentBlue;
    case TextColour::AlertRed:
        return PaletteColour::AlertRed;
    case TextColour::EnableOption:
        return enableSelected ? PaletteColour::AccentBlue : PaletteColour::OptionGrey;
    case TextColour::DisableOption:
        return enableSelected ? PaletteColour::OptionGrey : PaletteColour::AccentBlue;
    }
    // Reached only for a value outside the listed enumerators, which then falls back to TextBlack.
    return PaletteColour::TextBlack;
}

} // namespace dormane::res
