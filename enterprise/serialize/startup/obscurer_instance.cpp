// The process-wide obscurer: created before main with a thread-local
// storage key beside it, deleted at exit (the instance first, then the
// key). Nothing refers to this module, so it is linked as an object.
#include <memory>

#include "core/common/tls.h"
#include "enterprise/serialize/obscurer.h"

namespace {

class ObscurerHolder {
 public:
  ObscurerHolder() {
    Serialization::CreateBlowfishObscurer(instance_);
    key_ = Common::Tls::CreateKey();
    Serialization::SetProcessObscurer(instance_.get());
  }
  ~ObscurerHolder() {
    Serialization::SetProcessObscurer(nullptr);
    instance_.reset();
    Common::Tls::DeleteKey(key_);
  }
  ObscurerHolder(const ObscurerHolder&) = delete;
  ObscurerHolder& operator=(const ObscurerHolder&) = delete;

 private:
  long key_ = Common::Tls::OUT_OF_INDEXES;
  std::unique_ptr<Serialization::Obscurer> instance_;
};

ObscurerHolder g_holder;

}  // namespace
