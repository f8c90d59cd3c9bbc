#include "cli/ExitStatus.h"

#include "app/InlineImages.h"
#include "app/OAuthTokenSource.h"
#include "app/SecretCommand.h"
#include "cli/AccountsFile.h"
#include "cli/UsageError.h"
#include "mime/EmailAddress.h"
#include "net/ClientCertificate.h"
#include "platform/Error.h"
#include "platform/FileStream.h"
#include "platform/TextUtils.h"
#include "smtp/Failure.h"
#include "smtp/SmtpCommand.h"

namespace smtpclt::cli {

using app::SecretCommandError;
using mime::AddressError;
using platform::ConversionError;
using platform::FileOpenError;
using smtp::CommandArgumentError;

namespace exit_status {
namespace {

template <class E>
bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

// An image to embed that is missing is a file that cannot be opened, as an
// attachment's; the other faults of the HTML's images are the command line's.
bool IsMissingImage(const std::exception& e) {
    const auto* image = dynamic_cast<const app::InlineImageError*>(&e);
    return image && image->kind() == app::InlineImageError::Kind::kMissingImage;
}

struct Row {
    bool (*matches)(const std::exception&);
    int status;
};

// The program's own failures, before the session's; first matching row wins.
const Row kTable[] = {
    {Is<AccountsError>, kConfig},
    {Is<SecretCommandError>, kNoPerm},  // no password or token, so no
                                        // login
    // A refresh token refused: only a new one helps. No token endpoint: no login.
    {Is<app::OAuthGrantError>, kNoPerm},
    {Is<app::OAuthEndpointError>, kUnavailable},
    {Is<UsageError>, kUsage},
    {Is<net::ClientCertificateError>, kUsage},  // the user's files, found before connecting
    {Is<ConversionError>, kUsage},
    {Is<AddressError>, kUsage},
    {Is<CommandArgumentError>, kUsage},
    {Is<FileOpenError>, kNoInput},
    {IsMissingImage, kNoInput},
    {Is<app::InlineImageError>, kUsage},
};

}  // namespace

int For(const std::exception& failure) {
    for (const Row& row : kTable)
        if (row.matches(failure)) return row.status;
    return app::exit_status::ForFailure(smtp::Classify(failure));
}

int For(std::exception_ptr failure) {
    if (!failure) return kSent;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return For(e);
    } catch (...) {
        return kIoError;
    }
}

}  // namespace exit_status

}  // namespace smtpclt::cli
