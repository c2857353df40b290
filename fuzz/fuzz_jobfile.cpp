// A job file of arbitrary bytes, as the open dialog hands it to the loader:
// it loads whole or is refused, and what loads saves and loads again as the
// same job (jobcheck.h). Most inputs end at the zip archive's checks;
// fuzz_jobzip gets past them.
#include "fuzz/jobcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzzjob::Folder() + QStringLiteral("input.VXZ");
    {
        QFile f(path);
        fuzzjob::Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fuzzjob::Check(f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                       static_cast<qint64>(size));
    }
    fuzzjob::LoadSaveLoad(path);
    return 0;
}
