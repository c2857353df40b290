// The tips window: one tip of TIPS.TXT at a time, non-modal, freed when closed.
#pragma once

#include <QDialog>
#include <QString>

class TTipF : public QDialog {
    Q_OBJECT
public:
    explicit TTipF(QWidget* parent = nullptr);
    ~TTipF() override;
    // The settings key the window keeps its values under.
    QString RegistryKey;
};

// True while a tips window exists.
extern bool TipWindowOpen;
