/*
 * Fills a component from its element in a fixed order. The listed packages come first, then the id
 * finds the component's own package, whose summary and description supply texts, and that package
 * goes last. An exception on the way leaves the set partly filled.
 */
#include "linux_install/package_set/package_set.h"

#include "linux_install/error/error.h"
#include "linux_install/newt/console_text.h"

namespace {

constexpr Common::MessageId kCannotFindPackage = 1049;  // "Cannot find package %s."

}  // namespace

void PackageSet::Load(PackageManager& manager, const XmlTag& element) {
  ParseItems(*this, manager, element);
  id_ = element.getAnsiString("name", "");
  if (id_.empty()) throw InternalError(__FILE__, __LINE__, "package-set id not specified");
  display_ = Processor::String(element.getString("display", u""));
  Package* own = manager.FindByName(id_);
  if (own == nullptr) throw FatalError(ConsoleMessage(kCannotFindPackage), id_.c_str());
  if (display_.isEmpty()) own->GetSummary(display_);
  level_ = element.getUInt("level", 100);
  base_feature_ = element.getUInt("basefeature", 0) != 0;
  own->GetDescription(description_);
  Append(own);
  // Looks at direct children only, so values nested in a condition are not reached.
  for (const XmlTag* child : element.Children)
    if (child->Name == "reg-value") registry_entries_.AddFromXml(*child);
}
