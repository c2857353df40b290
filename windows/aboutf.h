// The about box: the version, the maker's notice, a link to the maker's web
// page, and a hidden switch on the first line that shows the main window's
// debug sheet.
#pragma once

#include <QDialog>

#include <cstdint>

class QGroupBox;
class QLabel;
class QPushButton;

class TAboutF : public QDialog {
    Q_OBJECT
public:
    explicit TAboutF(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* VersionL = nullptr;
    QPushButton* WeiterB = nullptr;

    void WeiterBClick();
    void Label5Click();
    void Label1DblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();

    std::int32_t doubleClicks_ = 0;
};
