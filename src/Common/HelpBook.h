#pragma once

#include <QString>
#include <QStringList>

namespace sorvi {

// The help book: one HTML page per anchor under <resources>/help/<language>/,
// English always present. Pages open in the user's browser.
inline constexpr auto HelpHomeAnchor = "home";

// Every anchor the book has, home first.
const QStringList& helpBookAnchors();

// The concrete UI language code: the stored "languageCode" resolved against
// the shipping localisations that best match the user's preferred languages.
QString appLanguageCode();

// The shipping localisations that best match the user's preferred languages
// (one code; "en" when none matches).
QStringList preferredLocalizations();

// Case-, diacritic- and width-insensitive form of a text, trimmed; equal
// folded texts compare equal, and containment survives folding.
QString foldedForSearch(const QString& text);

// The trimmed "CFBundleHelpBookName"; empty when absent or not a text.
QString helpBookName();

// The page of an anchor in the UI language, else in English; empty when the
// book has no such page.
QString helpPagePath(const QString& anchor);

// Opens the book at the anchor ("home" when blank after trimming); an anchor
// the book lacks opens "home". Main thread.
void openHelpAnchor(const QString& anchor);

// Opens the first page whose text contains the search text, else "home"; a
// blank text opens "home". Main thread.
void searchHelpBook(const QString& text);

} // namespace sorvi
