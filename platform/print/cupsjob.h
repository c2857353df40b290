// Print jobs handed to CUPS with libcups, and what CUPS says of a queue.
//
// A document is streamed into its job as it is written (no spool file of
// ours); the job takes the options Qt's own CUPS support gives a QPrinter
// set up the same way (paper, copies, collation, sides, orientation, and
// the options of the print dialog), so that what lands on paper does not
// depend on who wrote the document.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

class QPrinter;

namespace print {

using JobOptions = std::vector<std::pair<QByteArray, QByteArray>>;

// The job options for a document printed on printer (a CUPS queue).
JobOptions JobOptionsOf(const QPrinter& printer);

// A queue's state as CUPS reports it.
struct QueueState {
    bool known = false;      // CUPS answered for this queue
    bool stopped = false;    // printer-state 5: jobs wait until it is started
    bool accepting = true;   // printer-is-accepting-jobs
    QString reasons;         // printer-state-reasons other than "none"
    QString message;         // printer-state-message
};
QueueState StateOfQueue(const QString& queue);

class CupsJob {
public:
    CupsJob();
    ~CupsJob();  // a job not finished is cancelled
    CupsJob(const CupsJob&) = delete;
    CupsJob& operator=(const CupsJob&) = delete;

    // Creates the job and opens its one PDF document. False with CUPS's
    // reason when the queue refused it.
    bool Start(const QString& queue, const QString& title, const JobOptions& options, QString& reason);
    bool Write(const char* data, std::size_t size);
    // Closes the document; the job then belongs to CUPS. False with the reason.
    bool Finish(QString& reason);
    void Cancel();
    int Id() const { return id_; }
    bool Open() const { return http_ != nullptr && id_ > 0 && !finished_; }

private:
    void* http_ = nullptr;  // http_t of libcups, a connection of this job's own
    QByteArray queue_;
    int id_ = 0;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace print
