#include "enterprise/installer/resource_temp_dir/certificate_set.h"

#include "core/common/utf8_codec.h"

namespace EnterpriseInstaller {

const std::u16string kCertBundleName = u"cert_bundle.pem";

}  // namespace EnterpriseInstaller

CertificateSet::CertificateSet() : resources_(std::make_unique<EnterpriseInstaller::TempResources>()) {
  // Should the extraction throw, the member's destructor removes the
  // directory before the error leaves.
  resources_->ExtractFile(EnterpriseInstaller::kCertBundleName);
}

CertificateSet::~CertificateSet() = default;

std::string CertificateSet::GetCaPath() {
  const std::u16string path = resources_->GetPath() + EnterpriseInstaller::kCertBundleName;
  std::string utf8;
  Common::Utf16ToUtf8(path.c_str(), static_cast<std::ptrdiff_t>(path.size()), utf8);
  return utf8;
}
