// The magnifier: a window shaped like a magnifying glass that shows the
// screen under it enlarged.
#pragma once

#include <QWidget>

class TfrmLupe : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLupe(QWidget* parent = nullptr);
    // At least 1.
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }

private:
    double zoom_ = 2.0;
};

// The one magnifier, created at start and alive until the program ends.
extern TfrmLupe* frmLupe;
