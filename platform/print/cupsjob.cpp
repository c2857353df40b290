// Print jobs through libcups. See cupsjob.h.
#include "platform/print/cupsjob.h"

#include <QPageLayout>
#include <QPrintEngine>
#include <QPrinter>
#include <QStringList>

#include <cups/cups.h>

#include <memory>

namespace print {
namespace {

// Qt's CUPS print engine keeps the print dialog's job options ("name",
// "value", ...) under this key of its own (PPK_CupsOptions of Qt's CUPS
// support).
const auto kCupsOptions = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);

// How long a connection to the print server may take to open.
constexpr int kConnectMs = 30000;

// Blocks until connected or until kConnectMs has passed, and gives null on failure. The caller
// owns the connection and closes it with httpClose.
http_t* Connect()
{
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr);
}

// libcups keeps only the latest error, so this has to be read before another CUPS call replaces
// it.
QString LastError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

// Replaces the value in place when the name is there already, so a later source overrides an
// earlier one without a duplicate. Names are compared byte for byte, case included.
void Put(JobOptions& options, const QByteArray& name, const QByteArray& value)
{
    for (auto& o : options) {
        if (o.first == name) {
            o.second = value;
            return;
        }
    }
    options.emplace_back(name, value);
}

}  // namespace

// The order decides who wins: the printer's own settings come first, the dialog's options override
// them, and print-scaling is put last so that it holds whatever the dialog said.
JobOptions JobOptionsOf(const QPrinter& printer)
{
    JobOptions options;
    const QPageLayout layout = printer.pageLayout();
    options.emplace_back("media", layout.pageSize().key().toUtf8());
    const int copies = printer.copyCount();
    if (copies > 1) {
        options.emplace_back("copies", QByteArray::number(copies));
        if (printer.collateCopies())
            options.emplace_back("Collate", "True");
    }
    switch (printer.duplex()) {
    case QPrinter::DuplexNone:
        options.emplace_back("sides", "one-sided");
        break;
    case QPrinter::DuplexAuto:
        // Picks the edge at the left of the page, so that the sheets turn like a book: the long
        // edge for upright A4, the short one for A4 on its side.
        options.emplace_back("sides", layout.orientation() == QPageLayout::Portrait ? "two-sided-long-edge"
                                                                                    : "two-sided-short-edge");
        break;
    case QPrinter::DuplexLongSide:
        options.emplace_back("sides", "two-sided-long-edge");
        break;
    case QPrinter::DuplexShortSide:
        options.emplace_back("sides", "two-sided-short-edge");
        break;
    }
    if (layout.orientation() == QPageLayout::Landscape)
        options.emplace_back("landscape", "");
    if (QPrintEngine* engine = printer.printEngine()) {
        const QStringList dialog = engine->property(kCupsOptions).toStringList();
        // Names and values alternate, so five strings give two pairs and the last name, having no
        // value, is left out.
        for (qsizetype i = 0; i + 1 < dialog.size(); i += 2)
            Put(options, dialog[i].toUtf8(), dialog[i + 1].toUtf8());
    }
    // The sheets are laid out to the printer's page and printable area
    // already; CUPS's PDF filter would otherwise shrink a page whose drawing
    // reaches into the margins (print-scaling "auto").
    Put(options, "print-scaling", "none");
    return options;
}

// Every failure returns the state with known still false; the other fields then hold only their
// defaults, such as accepting being true. The call waits for the print server.
QueueState StateOfQueue(const QString& queue)
{
    QueueState state;
    const QByteArray name = queue.toUtf8();
    char uri[HTTP_MAX_URI];
    // The name is escaped for the URI, a space becoming %20. A name too long for the buffer ends
    // here as an unknown queue.
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                         name.constData()) != HTTP_URI_STATUS_OK)
        return state;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const kWanted[] = {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs",
                                          "printer-state-message"};
    // The 4 is the number of entries in kWanted and must change with it.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kWanted);
    std::unique_ptr<http_t, decltype(&httpClose)> http(Connect(), &httpClose);
    if (!http) {
        // Only this early way out has to free the request, as cupsDoRequest() frees it itself;
        // deleting it after that call would free it twice.
        ippDelete(request);
        return state;
    }
    std::unique_ptr<ipp_t, decltype(&ippDelete)> response(cupsDoRequest(http.get(), request, "/"), &ippDelete);
    // Status codes up to this one mean success, if need be with some attributes ignored or in
    // conflict. An error, such as for a queue that does not exist, leaves known false.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        return state;
    state.known = true;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        state.stopped = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        state.accepting = ippGetBoolean(a, 0) != 0;
    // IPP_TAG_ZERO matches any value type. A lone "none" gives an empty text; "media-low" and
    // "toner-low" give "media-low, toner-low".
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_ZERO)) {
        QStringList reasons;
        for (int i = 0; i < ippGetCount(a); ++i) {
            const QString r = QString::fromUtf8(ippGetString(a, i, nullptr));
            if (!r.isEmpty() && r != QLatin1String("none"))
                reasons << r;
        }
        state.reasons = reasons.join(QStringLiteral(", "));
    }
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT))
        state.message = QString::fromUtf8(ippGetString(a, 0, nullptr)).trimmed();
    return state;
}

CupsJob::CupsJob() = default;

CupsJob::~CupsJob()
{
    // Without a job Cancel() does nothing, so this also suits an object that was never started or
    // whose start failed.
    if (!finished_)
        Cancel();
    if (http_)
        httpClose(static_cast<http_t*>(http_));
}

// Meant for one call per object, since finished_ and failed_ are not set back. After a failure
// Open() is false, and a connection that was made is kept for the destructor to close.
bool CupsJob::Start(const QString& queue, const QString& title, const JobOptions& options, QString& reason)
{
    queue_ = queue.toUtf8();
    http_ = Connect();
    if (!http_) {
        reason = QStringLiteral("The print server cannot be reached.");
        return false;
    }
    auto* http = static_cast<http_t*>(http_);
    cups_option_t* opts = nullptr;
    int count = 0;
    // cupsAddOption() copies the strings, may move the array and returns the new count, so both
    // count and opts have to be carried along until cupsFreeOptions().
    for (const auto& [name, value] : options)
        count = cupsAddOption(name.constData(), value.constData(), count, &opts);
    const QByteArray jobTitle = title.toUtf8();
    id_ = cupsCreateJob(http, queue_.constData(), jobTitle.constData(), count, opts);
    cupsFreeOptions(count, opts);
    if (id_ <= 0) {
        reason = LastError();
        return false;
    }
    // The final 1 marks this as the job's last document. HTTP_STATUS_CONTINUE means the server is
    // ready for the data that Write() sends.
    if (cupsStartDocument(http, queue_.constData(), id_, jobTitle.constData(), CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE) {
        // Read before Cancel(), whose own CUPS calls would replace the error.
        reason = LastError();
        Cancel();
        return false;
    }
    return true;
}

bool CupsJob::Write(const char* data, std::size_t size)
{
    // One failed write is final: later calls send nothing, and Finish() cancels the job.
    if (!Open() || failed_)
        return false;
    if (cupsWriteRequestData(static_cast<http_t*>(http_), data, size) != HTTP_STATUS_CONTINUE)
        failed_ = true;
    return !failed_;
}

bool CupsJob::Finish(QString& reason)
{
    if (!Open()) {
        reason = QStringLiteral("The print job is not open.");
        return false;
    }
    const ipp_status_t status = cupsFinishDocument(static_cast<http_t*>(http_), queue_.constData());
    // failed_ counts even when the server reports success, as a document with a piece missing must
    // not be printed.
    if (failed_ || status > IPP_STATUS_OK_CONFLICTING) {
        reason = LastError();
        Cancel();
        return false;
    }
    // Makes the destructor's Cancel() do nothing and Open() false, so the job is left to CUPS.
    finished_ = true;
    return true;
}

void CupsJob::Cancel()
{
    if (id_ <= 0 || finished_)
        return;
    // Set before the attempt, so the cancel is tried once, however it ends.
    finished_ = true;
    // A half-sent document: a connection of our own takes the cancel.
    std::unique_ptr<http_t, decltype(&httpClose)> http(Connect(), &httpClose);
    // The final 0 cancels the job without purging it from the server's records.
    if (http)
        cupsCancelJob2(http.get(), queue_.constData(), id_, 0);
}

}  // namespace print
