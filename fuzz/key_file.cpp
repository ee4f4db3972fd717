// The service-account key file as the add-project page reads it: the key's
// fields, then the private key parsed by the token provider. A refused file
// is "Invalid credentials"; a refused key is a CredentialError.
#include "admin/client/credential.h"
#include "core/creds.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantrel;
    const std::optional<FirebaseAdminCreds> creds = FirebaseAdminCreds::convert(fuzz::bytes(data, size));
    if (!creds) return 0;
    // Stored and read back, the record gives the same key.
    const auto again = FirebaseAdminCreds::convert(creds->bytesAsJson());
    if (!again || again->privateKey != creds->privateKey || again->bytes != creds->bytes) __builtin_trap();
    try {
        const Credential credential = Credential::cert(creds->clientEmail, creds->privateKey, creds->projectId);
        fuzz::use(credential.clientEmail());
    } catch (const CredentialError& e) {
        fuzz::use(e.message);
    }
    return 0;
}
