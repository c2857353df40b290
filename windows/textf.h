// The text editor of overlay text objects.
#pragma once

#include <QDialog>

struct TOverlayObject;

class TTextF : public QDialog {
    Q_OBJECT
public:
    explicit TTextF(QWidget* parent = nullptr);

    // Shows an object's text, font, colour and alignment.
    void LoadTextObject(const TOverlayObject& object);
    // True when OK accepted a text that is not empty.
    bool Result = false;
};
