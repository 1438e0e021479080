// What the engine's own forms share: a fixed client area, the font the forms
// were laid out with ("MS Sans Serif", 11 pixels high) and centring on the
// desktop. Control places are given in pixels of that client area.
#pragma once

class QWidget;

namespace platform {

void SetFormClientArea(QWidget& form, int width, int height);
// Centres `form` on the primary screen's available area.
void CenterOnDesktop(QWidget& form);

}  // namespace platform
