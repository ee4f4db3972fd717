/*
 * Ends the calling thread's OpenSSL state through the library's own call.
 */
#include "core/thread_state.h"

#include <openssl/crypto.h>

namespace vantrel {

void releaseThreadCryptoState()
{
    OPENSSL_thread_stop();
}

} // namespace vantrel
