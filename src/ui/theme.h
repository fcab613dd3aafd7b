#pragma once
// The visual theme: every colour and size of the interface, and the one generated style sheet.
#include <QColor>
#include <QFont>
#include <QString>

namespace theme {

inline const QColor background{0xf4, 0xf5, 0xf7};
inline const QColor surface{0xff, 0xff, 0xff};
inline const QColor border{0xe2, 0xe5, 0xea};
inline const QColor text{0x1c, 0x24, 0x30};
inline const QColor muted{0x6b, 0x76, 0x86};
inline const QColor accent{0x2f, 0x7f, 0xae};
inline const QColor accentDark{0x24, 0x62, 0x87};
// The keyboard focus ring: at least 3:1 against white, the page and the accent of a primary
// button, so the focused control stands out on every background (2 px thick at least).
inline const QColor focusRing{0x1c, 0x24, 0x30};
inline const QColor okBackground{0xe3, 0xf5, 0xec};
inline const QColor okText{0x1d, 0x6b, 0x48};
inline const QColor errorBackground{0xfd, 0xec, 0xea};
inline const QColor errorText{0x8a, 0x24, 0x17};
inline const QColor infoBackground{0xea, 0xf2, 0xf7};
inline const QColor warnBackground{0xfd, 0xf3, 0xe1};
inline const QColor warnText{0x7a, 0x4b, 0x00};
inline const QColor shadow{0x14, 0x1e, 0x2d};
inline const QColor foldLine{0xe8, 0xea, 0xee};
inline const QColor foldGlyph{0xa7, 0xaf, 0xbb};

constexpr int cardRadius = 12;
constexpr int cardPadding = 16;
constexpr int cardGap = 12;
constexpr int pageMaxWidth = 1000;
constexpr int pagePadding = 16;
constexpr int pageBottomPadding = 24;
constexpr int narrowWidth = 540;     // at or below: one-column layouts

// "#rrggbb" or "rgba(r, g, b, a)" for style sheets.
QString css(const QColor &c);

// The application style sheet, generated from the values above.
QString styleSheet();

// Standard interface font of the platform at a pixel size and weight.
QFont font(int pixelSize, int weight = 400);
QFont monospaceFont(int pixelSize);

} // namespace theme
