// The CA bundle of the resource archive, extracted for the lifetime of the
// object so that the HTTP client can name it as its CA file.
#pragma once

#include <memory>
#include <string>

#include "enterprise/installer/resource_temp_dir/temp_resources.h"

namespace EnterpriseInstaller {

// The bundle's member name at the root of the resource archive.
extern const std::u16string kCertBundleName;

}  // namespace EnterpriseInstaller

class CertificateSet {
 public:
  // Extracts the bundle; throws Common::Error, leaving nothing behind, when
  // it cannot.
  CertificateSet();
  ~CertificateSet();
  CertificateSet(const CertificateSet&) = delete;
  CertificateSet& operator=(const CertificateSet&) = delete;

  // The extracted bundle's path, UTF-8.
  std::string GetCaPath();

 private:
  std::unique_ptr<EnterpriseInstaller::TempResources> resources_;
};
