// What the engine's own forms share: a fixed client area, the font the forms
// were laid out with ("MS Sans Serif", 11 pixels high) and centring on the
// desktop. Control places are given in pixels of that client area.
#pragma once

class QString;
class QWidget;

namespace platform {

void SetFormClientArea(QWidget& form, int width, int height);
// The width a window needs for `title` to show whole in its title bar: the
// title in the application's font made bold (as title bars draw it), with a
// fifth more for a window manager's larger font, and the room a title bar
// takes for a window's icon and its minimise, maximise and close buttons.
int TitleBarWidth(const QWidget& form, const QString& title);
// Centres `form` on the primary screen's available area.
void CenterOnDesktop(QWidget& form);

}  // namespace platform
