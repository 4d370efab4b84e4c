// Fixed settings of the cloud service the installer registers with: where
// the account server lives when the command line names none, the web origin
// the account server expects of its callers, and what the OAuth 2.0
// authorization server knows this installer by.
#pragma once

namespace Msp {

// The account server of an account registration without --tarn.
inline constexpr const char* kDefaultAccountServer = "https://cloud.corvane.example";

// The "Origin" header of every account server request: the account
// service's own web site.
inline constexpr const char* kAccountServiceOrigin = "https://account.corvane.example";

// The installer's public OAuth 2.0 client identifier.
inline constexpr const char* kOAuthClientId = "4f6a2c1e-93b7-4d0a-8e55-2b1c7d9e3a60";

// The service's domain inside the scope URN "urn:<domain>:tenant-id::<role>".
inline constexpr const char* kScopeDomain = "corvane.example";

}  // namespace Msp
