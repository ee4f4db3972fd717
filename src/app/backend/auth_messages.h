#pragma once
// The account messages both backends give, so that a user sees the same text
// whichever store holds their account.

namespace vantrel::auth_messages {

inline constexpr const char* kInvalidEmail = "The email address is badly formatted.";
inline constexpr const char* kMissingEmail = "An email address must be provided.";
inline constexpr const char* kWeakPassword = "Password should be at least 6 characters";
inline constexpr const char* kEmailInUse = "The email address is already in use by another account.";
inline constexpr const char* kWrongCredentials = "The email or password is incorrect.";
inline constexpr const char* kUserNotFound
    = "There is no user record corresponding to this identifier. The user may have been deleted.";
inline constexpr const char* kNoCurrentUser = "No user is currently signed in.";
inline constexpr const char* kInvalidActionCode
    = "This code is not valid: it may be mistyped or already used. Check it against the latest e-mail, or ask "
      "for a new one.";
inline constexpr const char* kExpiredActionCode = "This code has expired. Ask for a new e-mail and use the code in it.";

} // namespace vantrel::auth_messages
