#pragma once

#include <span>

// How each page draws its texts: per template, the controls whose colour and font the page
// chooses when it answers the control-colour request. Texts not listed keep the dialog font
// of their template. One table for the Qt and the Win32 wizard; each maps the roles onto its
// own colours and font set.
namespace dormane::res {

enum class TextColour {
    Black,      // headings and body texts
    AccentBlue, // the finish heading
    AlertRed,   // the "do not turn off" line
    // Accent blue while the mode page has enable selected, option grey otherwise; the disable
    // option's texts the other way round. Decided at drawing time.
    EnableOption,
    DisableOption,
};

// The members of the font set, in its order.
enum class TextFont {
    Title,
    Button,
    Heading,
    Body,
    Step,
    StepCurrent,
    Option,
    OptionText,
    Result,
    ResultText,
};

struct TextStyle {
    int id;
    TextColour colour;
    TextFont font;
};

// The rows of a template; empty for a template without any.
std::span<const TextStyle> TextStylesOf(int templateId);
// The row of one control, or null.
const TextStyle* FindTextStyle(int templateId, int controlId);

// The colour a role has now; enableSelected only matters for the mode page's options.
enum class PaletteColour { TextBlack, AccentBlue, OptionGrey, AlertRed };
PaletteColour ResolveTextColour(TextColour colour, bool enableSelected);

// The member of a font set (the Qt or the Win32 CPageEx) that a role names.
template <class FontSet> auto& FontOf(FontSet& set, TextFont font) {
    switch (font) {
    case TextFont::Title:
        return set.m_fontTitle;
    case TextFont::Button:
        return set.m_fontButton;
    case TextFont::Heading:
        return set.m_fontHeading;
    case TextFont::Body:
        return set.m_fontBody;
    case TextFont::Step:
        return set.m_fontStep;
    case TextFont::StepCurrent:
        return set.m_fontStepCurrent;
    case TextFont::Option:
        return set.m_fontOption;
    case TextFont::OptionText:
        return set.m_fontOptionText;
    case TextFont::Result:
        return set.m_fontResult;
    case TextFont::ResultText:
        break;
    }
    return set.m_fontResultText;
}

} // namespace dormane::res
