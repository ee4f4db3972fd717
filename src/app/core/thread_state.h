#pragma once

namespace vantrel {

// Frees what OpenSSL keeps for the calling thread (its random generators and
// error queue); the next call that needs them makes them again. A worker
// thread calls it when a job ends: OpenSSL would otherwise free that state
// only as the thread exits, which for a pool thread can be after the program
// has already torn OpenSSL down at exit, and the state is then lost.
void releaseThreadCryptoState();

} // namespace vantrel
