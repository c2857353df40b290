// The benchmarks hand their jobs to a CUPS queue held (job-hold-until
// indefinite), so that the queue's own PDF writer does not load the machine
// while they measure; the held jobs are cancelled again. Nobody else holds
// jobs on the queues of this machine.
#pragma once

#include <QString>

#include <cups/cups.h>

namespace benchcups {

inline void CancelHeldJobs(const QString& queue)
{
    const QByteArray name = queue.toUtf8();
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, name.constData(), 0, CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < n; ++i)
        if (jobs[i].state == IPP_JSTATE_HELD)
            cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), jobs[i].id, 0);
    cupsFreeJobs(n, jobs);
}

}  // namespace benchcups
