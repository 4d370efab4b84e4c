// Sizes in bytes, KB, MB, GB and TB.
#include <unicode/locid.h>

#include <algorithm>

#include "core/common/message_catalog.h"
#include "core/common/safe_assert.h"
#include "processor/factories.h"
#include "processor/format/size_format.h"

namespace Processor {

namespace {

constexpr const char* kModule = "processor/format/form_szi";
// Catalogue entries of " bytes", " KB", " MB", " GB" and " TB".
constexpr Common::MessageId kUnitMessages[DSU__SIZE] = {636, 638, 639, 637, 640};
// Style names in a placeholder, indexed by unit like the message table above; they are fixed and
// do not follow the interface language.
constexpr const char16_t* kUnitStyles[DSU__SIZE] = {u"bytes", u"KB", u"MB", u"GB", u"TB"};

struct UnitTexts {
  const char16_t* name[DSU__SIZE];  // the catalogue's own texts
  String text[DSU__SIZE];   // as the catalogue has them
  String upper[DSU__SIZE];  // trimmed and upper-cased, for parsing
};

// Read at the first use by any size format; a later language change does
// not reach them.
const UnitTexts& Units() {
  // Initialisation of a local static runs once even when several threads arrive together, and the
  // result is constant afterwards.
  static const UnitTexts units = [] {
    UnitTexts made;
    for (int32_t u = 0; u < DSU__SIZE; ++u) {
      made.name[u] = Common::GetMessageTextW(kUnitMessages[u]);
      made.text[u] = String(made.name[u]);
      made.upper[u] = made.text[u];
      made.upper[u].trim();
      // Parse upper-cases its input with the same root locale; the two must agree or units would
      // stop matching. A user locale could differ, as Turkish does for the letter i.
      made.upper[u].toUpper(icu::Locale::getRoot());
    }
    return made;
  }();
  return units;
}

// A bad index is reported and then tolerated: callers go on without scaling or without a unit
// text.
bool ValidUnit(int32_t unit) {
  if (unit >= 0 && unit < DSU__SIZE) return true;
  (void)Common::SafeAssertFailed("tmpDsu < DSU__SIZE", kModule, 60);
  return false;
}

bool ValidDecimals(int32_t decimals) {
  if (decimals >= 0 && decimals < DISK_SIZE_FORMAT_COUNT) return true;
  (void)Common::SafeAssertFailed("tmpIndex < DISK_SIZE_FORMAT_COUNT", kModule, 75);
  return false;
}

}  // namespace

// This and the two accessors below do not check the index, which must lie from 0 to DSU__SIZE - 1.
const String& SizeUnitText(int32_t unit) { return Units().text[unit]; }

const char16_t* SizeUnitName(int32_t unit) { return Units().name[unit]; }

const String& SizeUnitUpper(int32_t unit) { return Units().upper[unit]; }

SizeFormat::~SizeFormat() = default;

SizeFormatImpl::SizeFormatImpl() : parser_(std::make_unique<NumberFormatICU>()) {
  for (int32_t d = 0; d < DISK_SIZE_FORMAT_COUNT; ++d) {
    // One format per number of decimals, so that formatting picks an entry and does not have to
    // alter a shared one.
    formats_[d] = std::make_unique<NumberFormatICU>();
    formats_[d]->SetMaxFractionDigits(d);
  }
  double multiplier = 1;
  for (int32_t u = 0; u < DSU__SIZE; ++u) {
    multipliers_[u] = multiplier;
    // The limit is 999, not 1023, so that at most three digits stand before the decimal separator:
    // 1000 bytes already move on to KB and show as 0.977.
    thresholds_[u] = 999 * multiplier;
    multiplier *= 1024;
  }
}

SizeFormatImpl::~SizeFormatImpl() = default;

// Climbs while the size exceeds the unit's limit: 2048 is above 999 but not above 999 * 1024, so
// it stays at KB. The last unit has no limit, and `smallest_unit` can only raise the result.
int32_t SizeFormatImpl::ChooseUnit(double size, int32_t smallest_unit) const {
  int32_t unit = 0;
  while (unit < DSU__SIZE - 1 && size > thresholds_[unit]) ++unit;
  unit = std::max(unit, smallest_unit);
  (void)ValidUnit(unit);
  return unit;
}

int32_t SizeFormatImpl::ChooseDecimals(double size, int32_t unit, int32_t largest) const {
  if (unit == kSizeUnitAuto) unit = ChooseUnit(size, 0);
  const double value = ValidUnit(unit) ? size / multipliers_[unit] : size;
  // Keeps about four significant digits: 1.525 gets three decimals, 15.25 two, 152.5 one, and from
  // 1000 on none. These are upper limits, as the formats do not add trailing zeros.
  const int32_t decimals = value >= 1000 ? 0 : value >= 100 ? 1 : value >= 10 ? 2 : 3;
  return std::min(decimals, largest);
}

int32_t SizeFormatImpl::Format(String& destination, double size, int32_t unit, int32_t decimals) const {
  if (unit == kSizeUnitAuto) unit = ChooseUnit(size, 0);
  // Automatic decimals do not exceed 3, so a cap of 1000 means no cap.
  if (decimals == kSizeDecimalsAuto) decimals = ChooseDecimals(size, unit, 1000);
  // Each argument is checked on its own: a bad unit writes the unscaled number without a unit, and
  // bad decimals leave the unit text alone.
  const bool unit_valid = ValidUnit(unit);
  const bool decimals_valid = ValidDecimals(decimals);
  destination.remove();
  if (decimals_valid) {
    const double value = unit_valid ? size / multipliers_[unit] : size;
    formats_[decimals]->Format(destination, Variant::Double(value), 0);
  }
  // The catalogue text brings its own leading space, so none is added: 1536 becomes 1.5 and then "
  // KB".
  if (unit_valid) destination.append(Units().text[unit]);
  return destination.length();
}

int32_t SizeFormatImpl::Format(char16_t* buffer, int32_t capacity, double size, int32_t unit,
                               int32_t decimals) const {
  String text;
  Format(text, size, unit, decimals);
  return CopyToBuffer(text, buffer, capacity, true);
}

double SizeFormatImpl::Parse(const icu::UnicodeString& source, int32_t* consumed, int32_t default_unit) const {
  String upper(source);
  upper.toUpper(icu::Locale::getRoot());
  int32_t position = 0;
  const double number = parser_->Parse(upper, &position);
  auto done = [&](double result, int32_t count) {
    if (consumed != nullptr) *consumed = count;
    return result;
  };
  // A zero needs no unit, so it returns at once and a unit behind it is not consumed: "0 KB"
  // consumes 1.
  if (number == 0 || position == 0) return done(number, position);
  while (position < upper.length() && upper.charAt(position) == u' ') ++position;

  const UnitTexts& units = Units();
  int32_t unit = -1;
  for (int32_t u = DSU__SIZE - 1; u >= 0; --u) {
    const String& name = units.upper[u];
    // Compares just as many units as the name has, so whatever follows the name is left unread.
    if (!name.isEmpty() && upper.compare(position, name.length(), name) == 0) {
      unit = u;
      position += name.length();
      break;
    }
  }
  if (unit < 0) {
    // Without a unit or a default the size is ambiguous; a consumed count of 0 marks the failure
    // although a number was read.
    if (default_unit == kSizeUnitAuto) return done(0, 0);
    unit = default_unit;
  }
  const double multiplier = ValidUnit(unit) ? multipliers_[unit] : 1;
  // "1.5 KB" gives 1.5 * 1024 = 1536 with 6 units consumed; a bare "3" with default unit 2 gives 3
  // * 1048576 = 3145728.
  return done(number * multiplier, position);
}

SubformatSize::SubformatSize() : format_(CreateSizeFormat()) {}

SubformatSize::~SubformatSize() = default;

int32_t SubformatSize::Format(const Variant& argument, String& output, const Segments& segments) {
  const double size = argument.AsDouble();
  // A style that matches no name exactly, such as "kb", keeps the automatic choice.
  int32_t unit = kSizeUnitAuto;
  for (int32_t u = 0; u < DSU__SIZE; ++u) {
    if (segments[SEGMENT_STYLE] == icu::UnicodeString(kUnitStyles[u])) unit = u;
  }
  // A separate string is needed because the size format clears its destination, which would erase
  // the message built so far.
  String text;
  format_->Format(text, size, unit, kSizeDecimalsAuto);
  output.append(text);
  return output.length();
}

}  // namespace Processor
