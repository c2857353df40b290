// Runs one request of a mail client and waits for its completion.
#pragma once

#include "tests/platform/mail/mailpeers.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace mailpeers {

inline constexpr int kRefused = -1;
inline constexpr int kNoCompletion = -2;

template <class Client, class Request>
class ClientRunner {
public:
    explicit ClientRunner(Client& client) : client_(client)
    {
        QObject::connect(&client, &Client::requestDone, &client, [this](Request r, int error) {
            ++completions;
            last = r;
            lastError = error;
        });
        QObject::connect(&client, &Client::display, &client, [this](const QString& line) { shown.append(line); });
    }

    // The request's error code, kRefused when the client did not take it,
    // kNoCompletion when none came within ms.
    int run(bool (Client::*request)(), int ms = 15000)
    {
        const int before = completions;
        if (!(client_.*request)())
            return kRefused;
        if (!WaitFor([&] { return completions > before; }, ms))
            return kNoCompletion;
        return lastError;
    }

    int completions = 0;
    std::optional<Request> last;
    int lastError = 0;
    QStringList shown;

private:
    Client& client_;
};

}  // namespace mailpeers
