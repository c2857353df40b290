// The Source Manager's windows. See dialogs.h.
#include "platform/twaindsm/dialogs.h"

#include "platform/twaindsm/sanethread.h"
#include "platform/twaindsm/source.h"
#include "platform/win/modal.h"
#include "platform/win/uilanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace twaindsm {

// Returns the chosen row, which equals the index into names because the list is filled in that
// order and never sorted.
std::optional<int> RunSelectDialog(QWidget* parent, const std::vector<std::string>& names, int preselected)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("TwainSelectSource"));
    dialog.setWindowTitle(win::UiText("Quelle wählen", "Select Source"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(win::UiText("Quellen:", "Sources:"), &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("SourceList"));
    for (const std::string& n : names)
        list->addItem(QString::fromStdString(n));
    // With three names, 0 to 2 preselect a row; -1 or 3 is passed over, so a caller may hand in -1
    // for no preference.
    if (preselected >= 0 && preselected < list->count())
        list->setCurrentRow(preselected);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* select = buttons->addButton(win::UiText("Auswählen", "Select"), QDialogButtonBox::AcceptRole);
    select->setObjectName(QStringLiteral("SelectButton"));
    QPushButton* cancel = buttons->addButton(win::UiText("Abbrechen", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // Select and a double click both end in accept. The row is still checked, since an accepted
    // dialog without a current row counts as cancelled.
    if (win::ShowModal(dialog) != QDialog::Accepted || list->currentRow() < 0)
        return std::nullopt;
    return list->currentRow();
}

std::optional<Credentials> RunAuthorizeDialog(QWidget* parent, const std::string& resource)
{
    // SANE's network backend adds "$MD5$" and a challenge to the resource.
    std::string shown = resource;
    // A resource "net:host$MD5$1234" is shown as "net:host". Only the shown copy is cut; resource
    // itself stays whole.
    if (const auto md5 = shown.find("$MD5$"); md5 != std::string::npos)
        shown.resize(md5);
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("TwainAuthorize"));
    dialog.setWindowTitle(win::UiText("Anmeldung am Scanner", "Scanner Log-in"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(&dialog);
    text->setTextFormat(Qt::PlainText);  // the name comes from the network
    text->setText(win::UiText("Der Scanner „%1“ verlangt eine Anmeldung.", "The scanner “%1” asks you to log in.")
                      .arg(QString::fromStdString(shown)));
    layout->addWidget(text);
    auto* form = new QFormLayout;
    auto* user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("UserName"));
    user->setMaxLength(SANE_MAX_USERNAME_LEN - 1);
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    password->setMaxLength(SANE_MAX_PASSWORD_LEN - 1);
    form->addRow(QStringLiteral("Name:"), user);
    form->addRow(win::UiText("Kennwort:", "Password:"), password);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(win::UiText("Abbrechen", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (win::ShowModal(dialog) != QDialog::Accepted)
        return std::nullopt;
    // The texts are copied out while the dialog still exists. Emptying the field afterwards leaves
    // the copy in c untouched.
    Credentials c{user->text().toStdString(), password->text().toStdString()};
    password->clear();
    return c;
}

// Shows the window and returns at once, without a loop of its own. The caller must keep events
// running while it works, or the Cancel button gets no clicks.
ProgressWindow::ProgressWindow(QWidget* parent, std::function<void()> onCancel)
    : dialog_(new QDialog(parent))
{
    dialog_->setObjectName(QStringLiteral("TwainProgress"));
    dialog_->setWindowTitle(win::UiText("Scannen", "Scan"));
    dialog_->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(dialog_);
    layout->addWidget(new QLabel(win::UiText("Die Vorlage wird gescannt...", "Scanning the original..."), dialog_));
    auto* bar = new QProgressBar(dialog_);
    // An equal minimum and maximum of 0 makes Qt draw a busy bar, as no page progress is known
    // here.
    bar->setRange(0, 0);
    layout->addWidget(bar);
    auto* cancel = new QPushButton(win::UiText("Abbrechen", "Cancel"), dialog_);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(cancel);
    // The flag is shared with the click handler because it must outlive this constructor.
    auto once = std::make_shared<bool>(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog_, [once, onCancel, cancel] {
        if (*once)
            return;
        *once = true;
        // The flag is set and the button disabled before the callback runs, so a click handled
        // inside onCancel cannot start it a second time. The window itself stays until the
        // destructor.
        cancel->setEnabled(false);
        onCancel();
    });
    dialog_->show();
}

// The child widgets and the click connection go with the dialog, so no later click can reach
// onCancel.
ProgressWindow::~ProgressWindow() { delete dialog_; }

namespace {

// The settings window of a source, built from the device's option list. A user's change goes to
// the device through setNumber, setText or a button press, and refresh then reads the controls'
// values back. Controls remember option names rather than OptionDesc pointers and look the option
// up at each use. Once source_ is null, the handlers do nothing.
class SourceDialog : public QDialog {
public:
    SourceDialog(Source& source, QWidget* parent)
        : QDialog(parent)
        , source_(&source)
    {
        setObjectName(QStringLiteral("TwainSourceUI"));
        setWindowTitle(QString::fromLatin1(source.identity().ProductName));
        auto* outer = new QVBoxLayout(this);
        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        auto* page = new QWidget(scroll);
        auto* form = new QFormLayout(page);
        for (const OptionDesc& o : source.device().options()) {
            QWidget* w = makeControl(o, page);
            // makeControl gives null for a group, so no widget is left over. The title is escaped
            // because it stands inside bold markup.
            if (o.type == SANE_TYPE_GROUP) {
                auto* head = new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromStdString(o.title).toHtmlEscaped()), page);
                form->addRow(head);
                continue;
            }
            if (!w)
                continue;
            w->setObjectName(QStringLiteral("opt_") + QString::fromStdString(o.name));
            w->setToolTip(QString::fromStdString(o.title));
            form->addRow(QString::fromStdString(o.title), w);
            // Inactive options are kept too: they may become active after another option changes,
            // and refresh then enables them.
            controls_.push_back({o.name, w});
        }
        scroll->setWidget(page);
        outer->addWidget(scroll);
        auto* buttons = new QDialogButtonBox(this);
        QPushButton* scan = buttons->addButton(win::UiText("Scannen", "Scan"), QDialogButtonBox::AcceptRole);
        scan->setObjectName(QStringLiteral("ScanButton"));
        QPushButton* close = buttons->addButton(win::UiText("Schließen", "Close"), QDialogButtonBox::RejectRole);
        close->setObjectName(QStringLiteral("CloseButton"));
        outer->addWidget(buttons);
        // Scan is not tied to accept, so asking for a transfer does not close the dialog by
        // itself.
        connect(scan, &QPushButton::clicked, this, [this] {
            if (source_)
                source_->requestTransfer();
        });
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        // Listening to rejected rather than to the button also catches Escape and the window's own
        // close box.
        connect(this, &QDialog::rejected, this, [this] {
            if (source_)
                source_->requestClose();
        });
        // makeControl sets no current values; this first pass fetches them from the device.
        refresh();
    }

    // The source is done with the dialog, which lives on until its event
    // loop deletes it: from now on its controls reach nothing.
    void detach()
    {
        source_ = nullptr;
        setEnabled(false);
    }

private:
    // Null when the dialog is detached or the device has no such option. A non-null result
    // therefore proves that source_ is set, which the callers rely on when they dereference it.
    const OptionDesc* option(const std::string& name) const
    {
        return source_ ? source_->device().find(name.c_str()) : nullptr;
    }

    QWidget* makeControl(const OptionDesc& o, QWidget* page)
    {
        const std::string name = o.name;
        // SANE gives sizes in bytes, so one 4-byte word is a scalar. A table of 256 words has size
        // 1024 and falls through to the null at the end.
        const bool scalar = o.size <= static_cast<SANE_Int>(sizeof(SANE_Word));
        if (o.type == SANE_TYPE_BOOL && scalar) {
            auto* box = new QCheckBox(page);
            connect(box, &QCheckBox::toggled, this, [this, name](bool on) { setNumber(name, on ? 1 : 0); });
            return box;
        }
        if ((o.type == SANE_TYPE_INT || o.type == SANE_TYPE_FIXED) && scalar) {
            if (!o.words.empty()) {
                auto* combo = new QComboBox(page);
                // The number travels as item data, since the label has only six significant
                // digits: 1234567 would read 1.23457e+06.
                for (double w : o.words)
                    combo->addItem(QString::number(w), w);
                connect(combo, &QComboBox::activated, this,
                        [this, name, combo](int i) { setNumber(name, combo->itemData(i).toDouble()); });
                return combo;
            }
            auto* spin = new QDoubleSpinBox(page);
            spin->setDecimals(o.type == SANE_TYPE_FIXED ? 2 : 0);
            // Without this, typing 300 would send 3, 30 and 300 to the device; now the value goes
            // out on Enter, on leaving the field or on a step.
            spin->setKeyboardTracking(false);
            if (o.constraint == SANE_CONSTRAINT_RANGE)
                spin->setRange(o.min, o.max);
            else
                spin->setRange(-1e9, 1e9);
            // The quantum sets only the step of the arrows. A typed value goes to the device as it
            // is, and refresh shows what the device made of it.
            if (o.quant > 0)
                spin->setSingleStep(o.quant);
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this, name](double v) { setNumber(name, v); });
            return spin;
        }
        if (o.type == SANE_TYPE_STRING) {
            if (!o.strings.empty()) {
                auto* combo = new QComboBox(page);
                for (const std::string& s : o.strings)
                    combo->addItem(QString::fromStdString(s));
                connect(combo, &QComboBox::textActivated, this,
                        [this, name](const QString& t) { setText(name, t.toStdString()); });
                return combo;
            }
            auto* edit = new QLineEdit(page);
            // Sent on Enter or when the focus leaves, not with each key.
            connect(edit, &QLineEdit::editingFinished, this,
                    [this, name, edit] { setText(name, edit->text().toStdString()); });
            return edit;
        }
        if (o.type == SANE_TYPE_BUTTON) {
            auto* button = new QPushButton(QString::fromStdString(o.title), page);
            connect(button, &QPushButton::clicked, this, [this, name] {
                if (const OptionDesc* d = option(name))
                    source_->device().pressButton(*d);
                refresh();
            });
            return button;
        }
        return nullptr;  // arrays (gamma tables) are left to the driver's defaults
    }

    void setNumber(const std::string& name, double v)
    {
        // The SetResult is not looked at: the refresh below reads the device again, so a rounded
        // value appears in the control.
        if (const OptionDesc* d = option(name))
            source_->device().setNumber(*d, v);
        refresh();
    }

    void setText(const std::string& name, const std::string& v)
    {
        if (const OptionDesc* d = option(name))
            source_->device().setText(*d, v);
        refresh();
    }

    // The driver may change other options with one; show what it holds now.
    void refresh()
    {
        if (!source_)
            return;
        Device& device = source_->device();
        for (const auto& [name, w] : controls_) {
            const OptionDesc* d = option(name);
            // Setting a value would otherwise emit toggled or valueChanged, which writes to the
            // device and calls refresh again from within this loop.
            const QSignalBlocker block(w);
            // Must come before the skip below, so that an option which has just become inactive is
            // greyed out. Its control keeps the last value shown.
            w->setEnabled(d && d->settable());
            if (!d || !d->active())
                continue;
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                box->setChecked(device.number(*d).value_or(0) != 0);
            } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
                // If the device cannot be read, the spin box keeps its number, whereas a check box
                // is cleared.
                spin->setValue(device.number(*d).value_or(spin->value()));
            } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // Both kinds of list use a combo box; the option's type tells whether to match by
                // text or by item data. A number not in the list gives index -1, which shows no
                // entry.
                if (d->type == SANE_TYPE_STRING)
                    combo->setCurrentText(QString::fromStdString(device.text(*d).value_or("")));
                else
                    combo->setCurrentIndex(combo->findData(device.number(*d).value_or(0)));
            } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                edit->setText(QString::fromStdString(device.text(*d).value_or("")));
            }
        }
    }

    // Not owned; null after detach.
    Source* source_;
    // Option name and its control, in option order. The widgets belong to their Qt parent.
    std::vector<std::pair<std::string, QWidget*>> controls_;
};

}  // namespace

// The dialog is returned without being shown; a given parent owns it.
QDialog* CreateSourceDialog(Source& source, QWidget* parent) { return new SourceDialog(source, parent); }

// SourceDialog is known only in this file, hence the plain QDialog pointer and the cast. Null or
// another kind of dialog is ignored. Call it before the Source goes away, as the dialog holds a
// bare pointer to it.
void DetachSourceDialog(QDialog* dialog)
{
    if (auto* d = dynamic_cast<SourceDialog*>(dialog))
        d->detach();
}

}  // namespace twaindsm
