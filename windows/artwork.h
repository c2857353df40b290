// The program's pictures, all drawn here in code: the icon strip of layout,
// template and quality icons, the backgrounds of the zoom and copy-count
// displays, the slider icons, the tab and tool-button pictures, the copy
// button's picture and the program's icon. Nothing is taken from elsewhere.
#pragma once

#include <QIcon>
#include <QImage>
#include <QRect>

class QPainter;

namespace artwork {

// 172 x 217 in cells of 43 x 43: row 0 the layout icons (plain, mirrored,
// rotated, rotated and mirrored); rows 1-4 true colour, 256 colours,
// greyscale, black and white, each with the template (and high quality),
// normal, low and free quality icons in columns 0-3.
QImage IconStrip();
// 120 x 47: background of the zoom display.
QImage ZoomBackground();
// 85 x 48: background of the copy-count display.
QImage CountBackground();
// Where text may lie on a display background of that size: inside its
// rounded frame, clear of it by a few pixels.
QRect DisplayTextArea(QSize background);
// Draws text on a display (zoom, copy count) of that background size, in
// the displays' blue bold digits, right-aligned rightInset pixels from the
// display's right edge and centred from top to bottom: as large as fits
// the text area by the font's own measure of the drawn letters, whatever
// font stands in for Arial.
void DrawDisplayText(QPainter& painter, QSize background, const QString& text, int rightInset);
// 21 wide: the five adjustment icons one below the other (133 high with
// sharpness, 117 without).
QImage SliderIcons(bool withSharpness);
// 44 x 20 tab pictures: 0 formats, 1 colour depth and quality, 2 adjustments.
QIcon TabImage(int index);
// The pictures of buttons and menu items by the component's name ("KopierenB",
// "TextS", "MarkerS", "TippExS", "LupeS", "NeuKopieS", "KopieFix", "SCM",
// "SCP", "KopienUp", "Kopiendown", menu items); a null icon for other names.
QIcon ButtonIcon(const char* componentName);
// The program's window icon.
QIcon ProgramIcon();

}  // namespace artwork
