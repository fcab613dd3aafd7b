/*
 * Turns the palette constants into what Qt widgets take: colour strings, platform fonts at a pixel
 * size and one style sheet. The sheet is a template with @name placeholders, which styleSheet()
 * fills by passing palette colours through css(). Nothing is cached: each call builds its result
 * anew, and a sheet that was already handed out does not follow a later change.
 */
#include "ui/theme.h"

#include <QFontDatabase>

namespace theme {

// Qt style sheets read the alpha of rgba() on a scale of 0 to 255, the same as QColor::alpha(), so
// the number goes in unconverted.
QString css(const QColor &c)
{
    // An opaque colour takes the short form: 0x2f, 0x7f, 0xae gives "#2f7fae". HexRgb drops the
    // alpha, so a translucent colour sent this way would turn opaque.
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    // The same colour at alpha 140 gives "rgba(47, 127, 174, 140)". Each arg() fills the lowest
    // marker still left, so the calls must follow the order of the channels.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QFont font(int pixelSize, int weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Pixels match the px sizes of the style sheet, while a point size would vary with the DPI of
    // the screen. The size must be above zero.
    f.setPixelSize(pixelSize);
    // setWeight() takes the enum, so the cast lets through weights between the named ones, such as
    // 650 between DemiBold (600) and Bold (700).
    f.setWeight(QFont::Weight(weight));
    return f;
}

QFont monospaceFont(int pixelSize)
{
    // Family and weight stay those of the platform's fixed-width font; only the size is set.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    return f;
}

// Between rules of equal specificity the later one wins, so the focus rules near the end must stay
// below the ones they override. They thicken the border and take as much off the padding, which
// keeps the control's size: settingsInput goes from 1 + 10 px to 3 + 8 px above its text, 11 px
// both times. The disabled colours are plain numbers without a placeholder: rgba(47, 127, 174,
// 140) is the accent at alpha 140, so a new accent has to be entered there by hand as well.
QString styleSheet()
{
    // Widgets pick their look through the dynamic property "kind" (and "tone" for alerts).
    QString s = QStringLiteral(R"(
QWidget#appRoot, QWidget#contentArea, QScrollArea#contentScroll, QWidget#page { background: @background; }
QWidget { color: @text; font-size: 15px; }
QToolTip { color: @text; background: @surface; border: 1px solid @border; padding: 4px 6px; font-size: 13px; }

QWidget#appBar { background: @surface; border-bottom: 1px solid @border; }
QLabel#appTitle { font-size: 17px; font-weight: 650; }
QToolButton#backButton { color: @accent; font-size: 22px; border: none; padding: 4px; background: transparent; }
QToolButton#backButton:hover { color: @accentDark; }
QToolButton[kind="appIcon"] { border: none; background: transparent; padding: 6px; }

QLabel[kind="muted"] { color: @muted; }
QLabel[kind="small"] { font-size: 13px; }
QLabel[kind="smallMuted"] { font-size: 13px; color: @muted; }
QLabel[kind="heading"] { font-size: 20px; font-weight: 650; }
QLabel[kind="strong"] { font-size: 14px; font-weight: 650; color: @warnText; }
QFrame[kind="conflict"] { background: @warnBackground; border-radius: 10px; }
QLabel[kind="cardHeading"] { font-size: 16px; font-weight: 650; }
QLabel[kind="idno"] { font-size: 12px; color: @muted; }
QLabel[kind="sectionTitle"] { font-size: 14px; color: @muted; }
QLabel[kind="kvLabel"] { font-size: 13px; font-weight: 600; color: @muted; }
QLabel[kind="pct"] { font-size: 13px; font-weight: 700; color: @accentDark; }
QLabel[kind="statNumber"] { font-size: 22px; font-weight: 700; }
QLabel[kind="statCaption"] { font-size: 12px; color: @muted; }
QLabel[kind="link"] { color: @accent; }

QLabel[kind="alert"] { border-radius: 10px; padding: 12px 14px; font-size: 14px; }
QLabel[kind="alert"][tone="err"] { background: @errorBackground; color: @errorText; }
QLabel[kind="alert"][tone="ok"] { background: @okBackground; color: @okText; }
QLabel[kind="alert"][tone="info"] { background: @infoBackground; color: @accentDark; }
QLabel[kind="alert"][tone="warn"] { background: @warnBackground; color: @warnText; }

QLabel[kind="badge"] { font-size: 11px; font-weight: 600; padding: 2px 8px; border-radius: 9px; background: @infoBackground; color: @accentDark; }
QLabel[kind="warnBadge"] { font-size: 11px; font-weight: 600; padding: 2px 8px; border-radius: 9px; background: @warnBackground; color: @warnText; margin-left: 8px; }
QLabel[kind="okBadge"] { font-size: 11px; font-weight: 600; padding: 2px 8px; border-radius: 9px; background: @okBackground; color: @okText; margin-left: 8px; }

QPushButton[kind="primary"] { background: @accent; color: white; font-size: 15px; font-weight: 600; padding: 11px 18px; border-radius: 10px; border: none; }
QPushButton[kind="primary"]:hover { background: @accentDark; }
QPushButton[kind="primary"]:disabled { background: rgba(47, 127, 174, 140); color: rgba(255, 255, 255, 200); }
QPushButton[kind="secondary"] { background: @surface; color: @text; font-size: 15px; font-weight: 600; padding: 11px 18px; border-radius: 10px; border: 1px solid @border; }
QPushButton[kind="secondary"]:hover { background: @background; }
QPushButton[kind="secondary"]:disabled { color: rgba(28, 36, 48, 140); }
QPushButton[kind="primary"][scale="small"], QPushButton[kind="secondary"][scale="small"] { padding: 7px 12px; font-size: 13px; border-radius: 8px; }
QPushButton[kind="icon"] { min-width: 36px; max-width: 36px; min-height: 36px; max-height: 36px; border-radius: 10px; border: 1px solid @border; background: @surface; font-size: 18px; padding: 0; }
QPushButton[kind="icon"]:hover { background: @background; }
QPushButton[kind="icon"]:disabled { color: rgba(28, 36, 48, 128); border-color: rgba(226, 229, 234, 128); }

QLineEdit[kind="settingsInput"] { padding: 10px 12px; border: 1px solid @border; border-radius: 10px; font-size: 15px; background: @surface; }
QLineEdit[kind="settingsInput"]:focus { border: 2px solid @accent; padding: 9px 11px; }
QLabel[kind="fieldLabel"] { font-size: 13px; font-weight: 600; }

QLineEdit[kind="formInput"], QComboBox[kind="formInput"] { padding: 5px 8px; border: 1px solid @border; border-radius: 7px; background: @surface; color: @text; font-size: 14px; }
QLineEdit[kind="formInput"]:focus, QComboBox[kind="formInput"]:focus { border-color: @accent; }
QLineEdit[kind="formInput"][invalid="true"] { border: 2px solid @errorText; padding: 4px 7px; }

QScrollArea { border: none; }

QLineEdit[kind="searchInput"] { padding: 7px 10px; border: 1px solid @border; border-radius: 9px; font-size: 14px; background: @background; color: @text; }
QLineEdit[kind="searchInput"]:focus { border-color: @accent; background: @surface; }
QPushButton[kind="chip"] { background: @surface; color: @text; font-size: 13px; font-weight: 600; padding: 5px 12px; border-radius: 15px; border: 1px solid @border; }
QPushButton[kind="chip"]:hover { background: @background; }
QPushButton[kind="chip"]:checked { background: @accent; color: white; border-color: @accent; }
QPushButton[kind="chip"]:focus { border-color: @accentDark; }
QListView#searchResults { border: none; background: @surface; outline: none; }
QListView#ficheList { border: none; background: transparent; outline: none; }
QFrame#searchPanel { background: @surface; border: 1px solid @border; border-radius: 12px; }
QLabel#searchSummary { background: @surface; }
QLabel[kind="toast"] { background: @text; color: white; border-radius: 10px; padding: 12px 16px; font-size: 14px; }

QPushButton[kind="primary"]:focus { border: 3px solid @focusRing; padding: 8px 15px; }
QPushButton[kind="secondary"]:focus { border: 3px solid @focusRing; padding: 9px 16px; }
QPushButton[kind="primary"][scale="small"]:focus { padding: 4px 9px; }
QPushButton[kind="secondary"][scale="small"]:focus { padding: 5px 10px; }
QPushButton[kind="icon"]:focus { border: 3px solid @focusRing; }
QPushButton[kind="chip"]:focus { border: 3px solid @focusRing; padding: 3px 10px; }
QLineEdit[kind="settingsInput"]:focus { border: 3px solid @focusRing; padding: 8px 10px; }
QLineEdit[kind="formInput"]:focus, QComboBox[kind="formInput"]:focus { border: 2px solid @focusRing; padding: 4px 7px; }
QLineEdit[kind="searchInput"]:focus { border: 2px solid @focusRing; padding: 6px 9px; }
QToolButton[kind="appIcon"]:focus, QToolButton#backButton:focus { border: 2px solid @focusRing; border-radius: 8px; padding: 4px; }
QToolButton#backButton:focus { padding: 2px; }
QCheckBox:focus, QRadioButton:focus { border: 2px solid @focusRing; border-radius: 6px; }
QCheckBox, QRadioButton { border: 2px solid transparent; padding: 2px; }
)");
    // Order matters where one name begins another: @accentDark must come before @accent, or the
    // shorter name would match inside the longer and leave "#2f7faeDark". A new name that extends
    // an existing one has to go ahead of it too.
    const std::pair<const char *, QColor> vars[] = {
        {"@background", background}, {"@surface", surface}, {"@border", border},
        {"@text", text}, {"@muted", muted}, {"@focusRing", focusRing}, {"@accentDark", accentDark}, {"@accent", accent},
        {"@okBackground", okBackground}, {"@okText", okText},
        {"@errorBackground", errorBackground}, {"@errorText", errorText},
        {"@infoBackground", infoBackground}, {"@warnBackground", warnBackground}, {"@warnText", warnText},
    };
    // The output of css() holds no "@", so a later pass cannot touch a colour already filled in. A
    // placeholder without an entry in the table stays in the sheet as written, where Qt cannot
    // read it as a colour.
    for (const auto &[name, colour] : vars)
        s.replace(QLatin1String(name), css(colour));
    return s;
}

} // namespace theme
