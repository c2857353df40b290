// The e-mail dialog. See mailf.h.
#include "windows/mailf.h"

#include "engine/globalobjects.h"
#include "engine/jpegsaveoptions.h"
#include "engine/mailinfo.h"
#include "engine/pagepicture.h"
#include "engine/scanbitmaplist.h"
#include "engine/sharedtools.h"
#include "engine/translateform.h"
#include "platform/corvanel/corvanel.h"
#include "platform/mail/hostport.h"
#include "platform/mail/mimewriter.h"
#include "platform/sandaro/sandaro.h"
#include "platform/ui/statusbar.h"
#include "platform/ui/timer.h"
#include "platform/ui/windowlayer.h"
#include "platform/win/folders.h"
#include "platform/win/msgbox.h"
#include "platform/win/numtext.h"
#include "platform/win/registry.h"
#include "tiffconv/melvoran.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QVBoxLayout>

#include <stdlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int kRequestTimeLimitMs = 20000;
// Recipient lines read into the list at most: far more than anyone types,
// few enough that a damaged settings file cannot stall the dialog.
constexpr int kMaxHistoryLines = 1000;

// Indexed by the row of MailFileFormatC, 0 to 4. The three JPEG rows share an extension and differ
// only in quality, so this table, the items added in the constructor and the switch in CreateFiles
// must keep the same order.
const char* const kExtensions[] = {".BMP", ".JPG", ".JPG", ".JPG", ".TIF"};
// The attachment folders in the per-user folder: "mail-XXXXXX".
const QString kAttachmentFolderPrefix = QStringLiteral("mail-");

QString byLanguage(const char* en, const char* de)
{
    return LanguageFlag == 1 ? QString::fromUtf8(en) : QString::fromUtf8(de);
}

// Caption text without the accelerator and the colon, for screen readers.
QString accessibleFrom(const QLabel* label)
{
    // "&Betreff: " becomes "Betreff". Trimming comes before the colon is removed, because a
    // trailing blank would keep the pattern from finding it at the end.
    QString t = label->text();
    t.remove(u'&');
    return t.trimmed().remove(QRegularExpression(QStringLiteral(":$")));
}

// A history value name as a number 1 .. 2^31-1; 0 for anything else.
std::int32_t historyNumber(const QString& name)
{
    // Ten digits are the length of 2147483647, so the conversion below cannot overflow 64 bits.
    // Longer names count as 0 even when they only carry leading zeros.
    if (name.isEmpty() || name.size() > 10)
        return 0;
    // Checked by hand because toLongLong would also accept a sign or surrounding blanks, as in
    // "+5".
    for (const QChar c : name) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    const qint64 v = name.toLongLong();
    // Ten digits can still be too much: "9999999999" gives 0, and so does "0".
    return v >= 1 && v <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(v) : 0;
}

// Brings a byte count into 32 bits: 3000000000 becomes 2147483647 instead of wrapping to a
// negative number. The result is at least 0, so it can never be mistaken for the -1 that marks
// TotalSize as unknown.
std::int32_t clampedSize(qint64 bytes)
{
    return static_cast<std::int32_t>(std::clamp<qint64>(bytes, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Creates the controls, lays them out, connects them and calls FormCreate last, since that reads
// captions and fills controls that must exist by then. The widgets have Qt parents and are deleted
// with the dialog.
TMailF::TMailF(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MailF"));
    setWindowTitle(QStringLiteral("Tessolan 2000 - e-mail versenden"));
    // The smallest size at which every control still shows.
    setMinimumSize(640, 480);
    resize(640, 480);

    InfoP = ui::Named(this, new QWidget(this), "InfoP");
    EmpfaengerL = ui::Named(this, new QLabel(QStringLiteral("Empfänger:"), InfoP), "EmpfaengerL");
    EmpfaengerE = ui::Named(this, new QComboBox(InfoP), "EmpfaengerE");
    EmpfaengerE->setEditable(true);
    // Pressing Enter must not add the typed line to the list: storeHistory takes a line found
    // there as already stored and would not save it.
    EmpfaengerE->setInsertPolicy(QComboBox::NoInsert);
    EmpfaengerE->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    MEmpfaengerL = ui::Named(this, new QLabel(QStringLiteral("Bei mehreren Empfängern mit ; trennen "), InfoP), "MEmpfaengerL");
    BetreffL = ui::Named(this, new QLabel(QStringLiteral("Betreff:"), InfoP), "BetreffL");
    BetreffE = ui::Named(this, new QLineEdit(InfoP), "BetreffE");
    Mailtext = ui::Named(this, new QPlainTextEdit(this), "Mailtext");
    Mailtext->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    OptionenP = ui::Named(this, new QWidget(this), "OptionenP");
    DateiformatL = ui::Named(this, new QLabel(QStringLiteral("Verwendetes Dateiformat:"), OptionenP), "DateiformatL");
    MailFileFormatC = ui::Named(this, new QComboBox(OptionenP), "MailFileFormatC");
    // The row number is the format number used by CreateFiles; new formats have to be added there
    // and in kExtensions too.
    MailFileFormatC->addItems({QStringLiteral("BMP - Datei"), QStringLiteral("JPEG - Datei - minimale Größe"),
                               QStringLiteral("JPEG - Datei - mittlere Qualität"),
                               QStringLiteral("JPEG - Datei - gute Qualität"), QStringLiteral("TIF - Datei")});
    GesamtgroesseL = ui::Named(this, new QLabel(QStringLiteral("Gesamtgröße der e-mail:"), OptionenP), "GesamtgroesseL");
    GesamtL = ui::Named(this, new QLabel(OptionenP), "GesamtL");
    AktuelleDateiL = ui::Named(this, new QLabel(QStringLiteral("Aktuelle Bilddatei:"), OptionenP), "AktuelleDateiL");
    AktuellL = ui::Named(this, new QLabel(OptionenP), "AktuellL");
    AttachMemo = ui::Named(this, new QPlainTextEdit(this), "AttachMemo");
    // Stays hidden and serves as the list of attachment paths, one per line: CreateFiles fills it
    // and runSend splits it again.
    AttachMemo->setVisible(false);
    SendenB = ui::Named(this, new QPushButton(QStringLiteral("&Senden"), OptionenP), "SendenB");
    SendenB->setDefault(true);
    SendenB->setAutoDefault(true);
    AbbruchB = ui::Named(this, new QPushButton(QStringLiteral("&Abbruch"), OptionenP), "AbbruchB");
    AbbruchB->setAutoDefault(false);
    StatusBar = ui::Named(this, new ui::StatusBar(this), "StatusBar");
    StatusBar->addPanel(160);
    StatusBar->addPanel(160);
    StatusBar->addPanel(120);
    StatusBar->addPanel(50);
    // Panel 0 tells that a request was completed, panel 1 names the current step, and panel 2
    // holds the progress bar painted by StatusBarDrawPanel, which checks for this index.
    StatusBar->setPanelStyle(2, ui::PanelStyle::OwnerDraw);
    SmtpClient = ui::Named(this, new mail::SmtpClient(this), "SmtpClient");
    SmtpClient->setPort(QStringLiteral("smtp"));
    Pop3 = ui::Named(this, new mail::Pop3Client(this), "Pop3");
    Pop3->setPort(QStringLiteral("pop3"));
    RequestAbortT = ui::Named(this, new ui::Timer(this), "RequestAbortT");
    RequestAbortT->setInterval(kRequestTimeLimitMs);
    RequestAbortT->setEnabled(false);

    // The fields end 30 pixels before the panel's right edge; the hint
    // below the recipients lines up with the fields' right edge.
    auto* info = new QGridLayout(InfoP);
    info->setContentsMargins(8, 8, 30, 4);
    info->addWidget(EmpfaengerL, 0, 0);
    info->addWidget(EmpfaengerE, 0, 1);
    info->addWidget(MEmpfaengerL, 1, 1, Qt::AlignRight);
    info->addWidget(BetreffL, 2, 0);
    info->addWidget(BetreffE, 2, 1);
    info->setColumnStretch(1, 1);
    EmpfaengerL->setBuddy(EmpfaengerE);
    BetreffL->setBuddy(BetreffE);
    DateiformatL->setBuddy(MailFileFormatC);

    auto* options = new QGridLayout(OptionenP);
    options->setContentsMargins(8, 4, 8, 4);
    options->addWidget(DateiformatL, 0, 0);
    options->addWidget(MailFileFormatC, 0, 1);
    options->addWidget(GesamtgroesseL, 1, 0);
    options->addWidget(GesamtL, 1, 1);
    options->addWidget(AktuelleDateiL, 2, 0);
    options->addWidget(AktuellL, 2, 1);
    options->setColumnStretch(2, 1);
    options->addWidget(SendenB, 0, 3);
    options->addWidget(AbbruchB, 1, 3);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    form->addWidget(InfoP);
    form->addWidget(Mailtext, 1);
    form->addWidget(OptionenP);
    form->addWidget(StatusBar);

    setTabOrder(EmpfaengerE, BetreffE);
    setTabOrder(BetreffE, Mailtext);
    setTabOrder(Mailtext, MailFileFormatC);
    setTabOrder(MailFileFormatC, SendenB);
    setTabOrder(SendenB, AbbruchB);
    // Otherwise Tab would be typed into the text and the tab order set above would end here.
    Mailtext->setTabChangesFocus(true);

    ui::OnChanged(MailFileFormatC, [this] { CreateFiles(); });
    ui::OnClicked(SendenB, [this] { MailSenden(); });
    ui::OnClicked(AbbruchB, [this] { AbbruchBClick(); });
    RequestAbortT->setOnTimer([this] { RequestAbortTTimer(); });
    StatusBar->setOnDrawPanel([this](ui::StatusBar& bar, int index, const QRect& r, QPainter& p) {
        ui::RunGuarded([&] { StatusBarDrawPanel(bar, index, r, p); });
    });
    connect(SmtpClient, &mail::SmtpClient::requestDone, this, [this](mail::SmtpRequest r, int e) {
        ui::RunGuarded([&] { SmtpClientRequestDone(r, e); });
    });
    connect(Pop3, &mail::Pop3Client::requestDone, this, [this](mail::Pop3Request r, int e) {
        ui::RunGuarded([&] { Pop3RequestDone(r, e); });
    });
    connect(SmtpClient, &mail::SmtpClient::display, this,
            [this](const QString& text) { ui::RunGuarded([&] { SmtpClientDisplay(text); }); });
    // While the message goes out, the time limit counts from the last bytes
    // the server took: a large page on a slow line is no time-out. What the
    // server sends never restarts it.
    connect(SmtpClient, &mail::SmtpClient::messageProgress, this, [this] {
        // transferring_ is true only around requestMail in runSend, so progress reported at
        // another time cannot prolong the wait for a different request.
        if (transferring_ && waitingOn_ == SmtpClient) {
            RequestAbortT->setEnabled(false);
            RequestAbortT->setEnabled(true);
        }
    });
    // The client pulls the body line by line, counting from 1, until the callback returns false.
    SmtpClient->setOnGetData([this](int n, QString& line) { return SmtpClientGetData(n, line); });

    FormCreate();
}

TMailF::~TMailF()
{
    ui::RunGuarded([this] { FormDestroy(); });
}

void TMailF::FormCreate()
{
    // Translation comes before the accessible names, because these are taken from the captions and
    // would otherwise stay German.
    if (LanguageFlag == 1)
        TranslateForm(this, kLanguageFileName);
    EmpfaengerE->setAccessibleName(accessibleFrom(EmpfaengerL));
    BetreffE->setAccessibleName(accessibleFrom(BetreffL));
    MailFileFormatC->setAccessibleName(accessibleFrom(DateiformatL));
    GesamtL->setAccessibleName(accessibleFrom(GesamtgroesseL));
    AktuellL->setAccessibleName(accessibleFrom(AktuelleDateiL));
    Mailtext->setAccessibleName(byLanguage("Text of the e-mail", "Text der e-mail"));
    StatusBar->setAccessibleName(QStringLiteral("Status"));

    // The recipient history, in the order the settings list it. Values
    // that are not text are passed over.
    EmpfaengerE->clear();
    const win::RegistryKey history(kMailHistoryKey);
    int read = 0;
    for (const QString& name : history.valueNames()) {
        if (read >= kMaxHistoryLines)
            break;
        if (const std::optional<QString> line = history.readString(name)) {
            EmpfaengerE->addItem(*line);
            ++read;
        }
    }
    // Qt selects the first item added to an empty combo box. Without this the oldest listed
    // recipient would stand in the field as if the user had chosen it.
    EmpfaengerE->setCurrentIndex(-1);
    EmpfaengerE->setEditText(QString());

    Sending = false;
    // A change of the format row calls CreateFiles, which returns at once while Creating is set.
    // So opening the dialog writes no files; they are made at the first format change or when
    // sending.
    Creating = true;
    AttachmentsMade = false;
    // -1 means that no attachment files have been made; ShowSizes then estimates the total from
    // the pictures in memory.
    TotalSize = -1;
    MailFileFormatC->setCurrentIndex(0);
    Creating = false;
    ShowSizes();
}

// Runs from the destructor's body, while the child widgets still exist: removeFolder clears
// AttachMemo. The connections are stopped first, so that no transfer is under way when the
// attachment files go.
void TMailF::FormDestroy()
{
    SmtpClient->abort();
    Pop3->abort();
    removeFolder();
}

int TMailF::RemoveAbandonedAttachmentFolders()
{
    // The folder and the prefix must be the same as in makeFolder, or leftovers would not be
    // found.
    return win::RemoveAbandonedWorkFolders(win::UserFolderPath(), kAttachmentFolderPrefix);
}

bool TMailF::makeFolder()
{
    // One folder serves the dialog through several format changes and attempts; a new one is
    // created only when there is none yet or the present one cannot be kept usable.
    if (folder_.isValid() && folder_.ensure())
        return true;
    return folder_.create(win::UserFolderPath(), kAttachmentFolderPrefix);
}

void TMailF::removeFolder()
{
    if (!folder_.isValid())
        return;
    // The path list and the flag go together with the files. A later send then finds
    // AttachmentsMade false and writes the pages anew instead of attaching files that are gone.
    folder_.remove();
    AttachMemo->clear();
    AttachmentsMade = false;
}

// Writes each page as a file in the chosen format. The former result is dropped first and
// AttachmentsMade is set only at the very end, so every early return leaves the state "not made"
// and runSend will try again.
bool TMailF::CreateFiles()
{
    if (Creating)
        return false;
    AttachmentsMade = false;
    TotalSize = -1;
    AttachMemo->clear();
    if (!makeFolder()) {
        win::MessageBox(this,
                        byLanguage("No folder for the attachments can be made.",
                                "Für die Anhänge kann kein Ordner angelegt werden."),
                        QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
        ShowSizes();
        return false;
    }
    // Files of an earlier format choice are not this mail's.
    QDir dir(folder_.path());
    // Switching from BMP to TIF would otherwise leave 1.BMP beside 1.TIF. The owner file is part
    // of the work folder itself and is kept.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name != win::WorkFolder::OwnerFileName())
            dir.remove(name);

    // A combo box without a selection reports -1, which becomes 0 (BMP) here; the result always
    // fits kExtensions.
    const int format = std::clamp(MailFileFormatC->currentIndex(), 0, 4);
    const std::size_t count = ScanBitmapList ? ScanBitmapList->Pictures.size() : 0;
    qint64 total = 0;
    QStringList written;
    // Entry 0 of Pictures is not sent: four entries give the files 1 to 3. Without pages the loop
    // does not run and the call succeeds with an empty list.
    for (std::size_t n = 1; n < count; ++n) {
        // The number follows the folder path directly, so the path has to end with a separator.
        // Page 2 as TIF becomes "2.TIF" in that folder.
        const QString path = folder_.path() + QString::number(n) + QLatin1String(kExtensions[format]);
        const TDibHandle source = ScanBitmapList->Pictures[n]->SourceDib;
        switch (format) {
        case 0:
            WriteDIB(path, source);
            break;
        case 1:
        case 2:
        case 3:
            // JpegSaveOptions is a shared global, so all three fields used here are set before
            // each conversion instead of relying on earlier values.
            JpegSaveOptions.Version = ConvertJPGGetVersion();
            // Rows 1, 2 and 3 give the qualities 25, 50 and 75.
            JpegSaveOptions.Quality = format == 1 ? 25 : format == 2 ? 50 : 75;
            JpegSaveOptions.flag = 0;
            ConvertDIBtoJPGEx(path, source, &JpegSaveOptions);
            break;
        default:
            // Asks the compression for every page; Abort writes nothing.
            ConvertDIBtoTIF(QFile::encodeName(path).constData(), source);
            break;
        }
        const QFileInfo file(path);
        // The presence of the file decides, whichever writer ran, and this also catches a
        // cancelled compression prompt. If page 3 of 5 is missing, files 1 and 2 are deleted and
        // the message names page 3, so a mail never goes out with only some of its pages.
        if (!file.isFile()) {
            for (const QString& w : written)
                QFile::remove(w);
            win::MessageBox(this,
                            byLanguage("The picture of page %1 cannot be written as an attachment.",
                                    "Das Bild von Seite %1 kann nicht als Anhang geschrieben werden.")
                                .arg(n),
                            QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
            ShowSizes();
            return false;
        }
        total += file.size();
        written.append(path);
    }
    TotalSize = clampedSize(total);
    AttachMemo->setPlainText(written.join(u'\n'));
    AttachmentsMade = true;
    ShowSizes();
    return true;
}

void TMailF::ShowSizes()
{
    std::int32_t total = TotalSize;
    const TScanBitmapList* job = ScanBitmapList;
    if (total == -1) {
        // Before the files are made: the pages' picture blocks.
        qint64 estimate = 0;
        // Starts at 1 like CreateFiles, so the estimate covers the same pages. A page without a
        // picture adds nothing.
        for (std::size_t n = 1; job && n < job->Pictures.size(); ++n) {
            if (const TDibHandle h = job->Pictures[n]->SourceDib)
                estimate += static_cast<qint64>(GlobalSize(h));
        }
        total = clampedSize(estimate);
    }
    GesamtL->setText(SizeToText(total));
    qint64 current = 0;
    // The sign is tested before the cast, since a negative Current would turn into a huge unsigned
    // index. Outside the list the size shown is 0.
    if (job && job->Current >= 0 && static_cast<std::size_t>(job->Current) < job->Pictures.size()) {
        if (const TDibHandle h = job->Pictures[static_cast<std::size_t>(job->Current)]->SourceDib)
            current = static_cast<qint64>(GlobalSize(h));
    }
    AktuellL->setText(SizeToText(clampedSize(current)));
}

// The configured address wins; if it is blank, the mail account name is used, provided it is
// itself an address. An empty result makes runSend stop with a message.
QString TMailF::senderAddress() const
{
    if (!MailInfo)
        return {};
    const QString address = MailInfo->MailAdresse.trimmed();
    if (!address.isEmpty())
        return address;
    const QString user = MailInfo->MailName.trimmed();
    return mail::IsAddress(user) ? user : QString();
}

void TMailF::setStep(const QString& text)
{
    StatusBar->setPanelText(1, text);
}

// runSend handles events while it waits, so clicks arrive in the middle of this method. The format
// choice is disabled as well, because changing it would rewrite the attachments during the
// transfer.
void TMailF::MailSenden()
{
    if (Sending)
        return;
    SendenB->setEnabled(false);
    MailFileFormatC->setEnabled(false);
    cancelled_ = false;
    const bool sent = runSend();
    // Reset however the attempt ended. With waitingOn_ empty, late completions are ignored, and
    // with Sending false the repaint leaves out the progress bar.
    Sending = false;
    transferring_ = false;
    waitingOn_ = nullptr;
    RequestAbortT->setEnabled(false);
    StatusBar->update();
    if (sent) {
        storeHistory();
        removeFolder();
        // The user can cancel during the farewell, when the server already has the message.
        // runSend still returns true, but the dialog has been closed by reject and must not be
        // accepted afterwards.
        if (!cancelled_)
            accept();
        return;
    }
    // After a cancel the dialog is already closed, so its controls stay disabled.
    if (!cancelled_) {
        // Everything typed stays; the user may correct it and send again.
        SendenB->setEnabled(true);
        MailFileFormatC->setEnabled(true);
    }
}

// Carries one attempt from the attachments to the farewell and returns true once the server has
// taken the message. Each request is awaited by single, and the first failure ends the attempt.
bool TMailF::runSend()
{
    // Files from an earlier failed attempt are used again; they are written only if missing or
    // outdated by a format change.
    if (!AttachmentsMade && !CreateFiles())
        return false;

    // A farewell of an earlier, failed attempt may still be under way: it
    // goes, and its completion is delivered before anything new starts.
    SmtpClient->abort();
    Pop3->abort();
    // Without a wait flag processEvents returns when nothing is pending, so the limit of 100
    // rounds keeps a client that stays busy from holding up the send forever.
    for (int i = 0; i < 100 && (SmtpClient->isBusy() || Pop3->isBusy()); ++i)
        QCoreApplication::processEvents();

    const QString sender = senderAddress();
    if (sender.isEmpty()) {
        win::MessageBox(this,
                        byLanguage("No e-mail address is set up to send from. Please enter your e-mail address in "
                                "the settings.",
                                "Es ist keine e-mail-Adresse zum Senden eingerichtet. Bitte tragen Sie Ihre "
                                "e-mail-Adresse in den Einstellungen ein."),
                        QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
        return false;
    }

    // Recipients as typed, separated by ";"; the client leaves empty ones out.
    QStringList recipients;
    QString text = EmpfaengerE->currentText();
    // Takes the text before the first ";" and then removes it with the separator. "a; b" gives "a"
    // and, after the loop, "b"; "a;" gives "a" and an empty entry.
    for (qsizetype p = text.indexOf(u';'); p >= 0; p = text.indexOf(u';')) {
        recipients.append(text.left(p).trimmed());
        text.remove(0, p + 1);
    }
    recipients.append(text.trimmed());
    SmtpClient->setRecipients(recipients);
    SmtpClient->setSenderName(MailInfo ? MailInfo->MailBenutzername : QString());
    SmtpClient->setSubject(BetreffE->text());
    SmtpClient->setSender(sender);
    SmtpClient->setSignOn(QSysInfo::machineHostName());
    SmtpClient->setHost(MailInfo ? MailInfo->MailOut : QString());
    SmtpClient->setPort(QStringLiteral("smtp"));
    SmtpClient->setAttachments(AttachMemo->toPlainText().split(u'\n', Qt::SkipEmptyParts));

    DisplayCount = 0;
    // Zero lets showFailure open one message box in this attempt.
    FirstError = 0;
    Sending = true;
    ProgressPosition = 1;
    ProgressStep = 5;

    const bool allowPlain = MailInfo && MailInfo->MailAllowPlain;
    SmtpClient->setAllowPlain(allowPlain);
    Pop3->setAllowPlain(allowPlain);
    // Looked up now, not at start: only a send needs it.
    if (MailInfo)
        MailInfo->LoadPassword();
    // With a password, a complete POP3 session comes before SMTP: servers working by "POP before
    // SMTP" accept mail only after such a sign-in. Without one, sending starts directly with SMTP.
    if (MailInfo && !MailInfo->MailPassword.isEmpty()) {
        Pop3->setHost(MailInfo->MailIn);
        Pop3->setUserName(MailInfo->MailName);
        Pop3->setPassWord(MailInfo->MailPassword);
        Pop3->setPort(QStringLiteral("pop3"));
        setStep(QStringLiteral("POP3 Verbindung herstellen..."));
        if (!single(*Pop3, &mail::Pop3Client::requestConnect))
            return false;
        setStep(QStringLiteral("POP3 Benutzer anmelden..."));
        if (!single(*Pop3, &mail::Pop3Client::requestUser))
            return false;
        setStep(QStringLiteral("POP3 Passwort senden..."));
        // The || chain stops at the first request that fails, so later ones are not sent.
        if (!single(*Pop3, &mail::Pop3Client::requestPass) || !single(*Pop3, &mail::Pop3Client::requestStat) ||
            !single(*Pop3, &mail::Pop3Client::requestQuit))
            return false;
    }

    setStep(QStringLiteral("SMTP Verbindung aufbauen..."));
    if (!single(*SmtpClient, &mail::SmtpClient::requestConnect) ||
        !single(*SmtpClient, &mail::SmtpClient::requestHelo))
        return false;
    setStep(QStringLiteral("Datenübertragung..."));
    transferring_ = true;
    const bool taken = single(*SmtpClient, &mail::SmtpClient::requestMail);
    transferring_ = false;
    if (!taken)
        return false;
    // The server has the message: how the farewell goes changes nothing.
    setStep(QStringLiteral("Verbindung beenden..."));
    // showFailure speaks only while FirstError is 0. Any other value silences it, so a failed
    // farewell shows no error for a mail that was delivered.
    FirstError = std::numeric_limits<std::uint16_t>::max();
    single(*SmtpClient, &mail::SmtpClient::requestQuit);
    return true;
}

// Starts one request and blocks until it is answered. The flags and waitingOn_ are set before the
// call, because a completion arriving during the call would otherwise be ignored or wiped out, and
// the wait would run into the time limit.
template <class Client>
bool TMailF::single(Client& client, bool (Client::*request)())
{
    ResetRequest(false);
    lastError_ = 0;
    timedOut_ = false;
    waitingOn_ = &client;
    const bool accepted = (client.*request)();
    return waitForRequest(client, accepted);
}

bool TMailF::waitForRequest(mail::MailConnection& client, bool accepted)
{
    // A refused request brings no completion, so there is nothing to wait for.
    if (!accepted) {
        waitingOn_ = nullptr;
        showFailure(mail::kErrorProtocol, client.errorText());
        return false;
    }
    // The time limit counts from here, for the first request too.
    RequestAbortT->setEnabled(false);
    RequestAbortT->setEnabled(true);
    // Sleeps between events instead of spinning. The time limit is an event too, so a silent
    // server cannot keep the loop going. A completion, the time limit or a cancel ends it.
    while (!RequestDone && !Abort)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    waitingOn_ = nullptr;
    // Tested before the time-out, since a cancel also leaves RequestDone false but must not bring
    // up a message.
    if (cancelled_)
        return false;
    if (!RequestDone) {
        // Nothing further goes to a client that is still busy.
        client.abort();
        RequestAbortT->setEnabled(false);
        // Rounds up to whole seconds: 20000 ms gives 20, and 1500 ms would give 2.
        const int seconds = (RequestAbortT->interval() + 999) / 1000;
        showFailure(mail::kErrorAborted,
                    byLanguage("The mail server did not answer within %1 seconds. The e-mail was not sent.",
                            "Der Mailserver hat nicht innerhalb von %1 Sekunden geantwortet. Die e-mail wurde "
                            "nicht gesendet.")
                        .arg(seconds));
        return false;
    }
    if (lastError_ == mail::kErrorNotEncrypted) {
        showFailure(static_cast<std::uint16_t>(lastError_),
                    byLanguage("The mail server %1 offers no encrypted connection. The password and the e-mail are "
                               "not sent unencrypted.\n\nIf you must use this server, you can allow unencrypted "
                               "connections in the e-mail settings.",
                               "Der Mailserver %1 bietet keine verschlüsselte Verbindung an. Kennwort und e-mail "
                               "werden nicht unverschlüsselt gesendet.\n\nWenn Sie diesen Server verwenden müssen, "
                               "können Sie unverschlüsselte Verbindungen in den e-mail-Einstellungen erlauben.")
                        .arg(client.host().trimmed()));
        return false;
    }
    if (lastError_ != 0) {
        // Capped because the code is kept in 16 bits: 70000 would wrap to 4464, and 65536 to 0,
        // which means no error.
        showFailure(static_cast<std::uint16_t>(std::min(lastError_, 65535)), client.errorText());
        // A polite end where the connection still stands.
        if (client.isConnected() && !client.isBusy()) {
            // This farewell is not awaited. waitingOn_ is already empty, so its completion is
            // ignored, and the next attempt aborts whatever is left of it.
            if (auto* smtp = qobject_cast<mail::SmtpClient*>(&client))
                smtp->requestQuit();
            else if (auto* pop = qobject_cast<mail::Pop3Client*>(&client))
                pop->requestQuit();
        }
        return false;
    }
    return true;
}

void TMailF::showFailure(std::uint16_t code, const QString& text)
{
    if (FirstError != 0)
        return;
    // Set before the box opens, so a further failure meanwhile adds no second one. Code 0 is
    // stored as 1, because 0 stands for "nothing shown yet".
    FirstError = code == 0 ? 1 : code;
    win::MessageBox(this, text, QStringLiteral("Tessolan 2000"), win::MB_OK | win::MB_ICONEXCLAMATION);
}

void TMailF::storeHistory()
{
    const QString line = EmpfaengerE->currentText();
    // The whole line is kept as typed, several recipients included. MatchFixedString ignores case,
    // so a line differing only in capitals is not stored again.
    if (EmpfaengerE->findText(line, Qt::MatchFixedString) >= 0)
        return;
    const win::RegistryKey history(kMailHistoryKey);
    std::int32_t largest = 0;
    for (const QString& name : history.valueNames())
        largest = std::max(largest, historyNumber(name));
    // The new name is one above the largest number in use: with 1, 2 and 7 present it is 8. At the
    // top of the range the line is not stored, as adding 1 would overflow.
    if (largest == std::numeric_limits<std::int32_t>::max())
        return;
    history.writeString(QString::number(largest + 1), line);
}

void TMailF::AbbruchBClick()
{
    if (Sending) {
        // ResetRequest clears Abort, so it has to come before the next line. Abort then ends the
        // loop in waitForRequest, and cancelled_ makes it return without a message.
        ResetRequest(false);
        Abort = true;
        cancelled_ = true;
        SmtpClient->abort();
        Pop3->abort();
    }
    // The base class is called by name; this class's own reject leads back here and would recurse
    // without end.
    QDialog::reject();
}

// Escape and closing the window arrive here in Qt, so they stop a running send just as the button
// does.
void TMailF::reject()
{
    AbbruchBClick();
}

// Clears Abort in both cases. With done set it also restarts the time limit, which gives the next
// step a full interval.
void TMailF::ResetRequest(bool done)
{
    RequestDone = done;
    Abort = false;
    if (done) {
        RequestAbortT->setEnabled(false);
        RequestAbortT->setEnabled(true);
    }
}

void TMailF::RequestAbortTTimer()
{
    // With no request outstanding the timer switches itself off. Otherwise only Abort is set, and
    // waitForRequest recognises the time-out by RequestDone still being false.
    if (!waitingOn_) {
        RequestAbortT->setEnabled(false);
        return;
    }
    timedOut_ = true;
    Abort = true;
}

void TMailF::SmtpClientRequestDone(mail::SmtpRequest, int error)
{
    // A completion of an unawaited farewell or of an aborted request is dropped here; it would
    // otherwise be taken as the answer to the request now waited for.
    if (waitingOn_ != SmtpClient)
        return;
    ResetRequest(true);
    lastError_ = error;
    StatusBar->setPanelText(0, QStringLiteral("Anfrage durchgeführt..."));
}

void TMailF::Pop3RequestDone(mail::Pop3Request, int error)
{
    // While the SMTP part runs, waitingOn_ points to the other client, so a late POP3 completion
    // cannot end that wait.
    if (waitingOn_ != Pop3)
        return;
    ResetRequest(true);
    lastError_ = error;
    StatusBar->setPanelText(0, QStringLiteral("Anfrage durchgeführt..."));
}

bool TMailF::SmtpClientGetData(int lineNumber, QString& line)
{
    // Whole lines: the mail layer keeps lines of any length intact.
    if (lineNumber == 1) {
        const QString text = Mailtext->toPlainText();
        bodyLines_ = text.isEmpty() ? QStringList() : text.split(u'\n');
    }
    // False ends the body: three lines are delivered for the numbers 1 to 3, and 4 stops.
    if (lineNumber < 1 || lineNumber > bodyLines_.size())
        return false;
    line = bodyLines_[lineNumber - 1];
    return true;
}

void TMailF::SmtpClientDisplay(const QString&)
{
    // Moves the bar on the 1st, 21st, 41st text and so on, as DisplayCount starts at 0 for each
    // attempt.
    if (DisplayCount % 20 == 0)
        AdvanceProgress();
    ++DisplayCount;
}

void TMailF::AdvanceProgress()
{
    // Runs back and forth: from 1 in steps of 5 up to 101, where the step turns negative, then
    // down through 96 and 1 to -4, where it turns again. The next step always leads back inside,
    // so it does not turn twice in a row.
    ProgressPosition += ProgressStep;
    if (ProgressPosition >= 100 || ProgressPosition < 0)
        ProgressStep = -ProgressStep;
    StatusBar->update();
}

void TMailF::StatusBarDrawPanel(ui::StatusBar&, int index, const QRect& rect, QPainter& painter)
{
    if (!Sending || index != 2)
        return;
    // ProgressPosition is taken as a percentage of the panel: 120 pixels at position 41 give 49.2,
    // so 49.
    const std::optional<std::int32_t> width = win::NearestInt32(rect.width() / 100.0 * ProgressPosition);
    if (!width)
        return;
    // A QRect made from two points includes both corners, hence the -1: a width of 49 ends at left
    // + 48.
    painter.fillRect(QRect(QPoint(rect.left(), rect.top()), QPoint(rect.left() + *width - 1, rect.bottom())),
                     QColor(128, 128, 128));
}
