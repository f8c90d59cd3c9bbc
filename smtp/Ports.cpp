/*
 * Maps a security choice to its usual port; any value other than STARTTLS or implicit TLS gets the
 * relay port.
 */
#include "smtp/Ports.h"

#include "smtp/SmtpClient.h"

namespace smtpclt::smtp {

int DefaultPort(Security security) {
    switch (security) {
        case Security::kStartTls:
            return kSubmissionPort;
        case Security::kImplicitTls:
            return kImplicitTlsPort;
        default:
            return kRelayPort;
    }
}

}  // namespace smtpclt::smtp
